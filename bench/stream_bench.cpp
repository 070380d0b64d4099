// End-to-end streaming cost: the camera object's capture + read + del through the real libusb on virtual
// boards, beside a bare libusb loop on the same kind of board (32 bulk transfers of the same size on 0x82
// that only resubmit). Rounds of the two alternate within one run so that both see the same machine load.
//
// Run under umockdev-wrapper:  umockdev-wrapper build/bench/stream_bench [--rounds N] [--seconds S] [--case TEXT]
//
// Per case one line: frames/s of both, CPU ms per frame of both (the whole process: the virtual board's
// worker, which fills the transfers, is the same in both), their ratios (the median of the rounds' ratios,
// each an SDK round against the bare round beside it), frames the SDK lost (sent by the
// board between two delivered ones), the bytes the SDK memcpy'd into its frame buffers per delivered byte, and
// the memory the stream made resident (RSS after the stream has run less RSS before beginCapture, largest over
// the rounds) against the six frame slots' minimum (6 x frame bytes per board). The last lines are the smallest
// SDK/bare frames/s ratio, the largest SDK/bare CPU-per-frame ratio and the largest RSS ratio. Each line ends
// with the bulk transfers submitted per frame by both sides (on the emulated bus a transfer costs far more
// processor time than on hardware).
#include <dlfcn.h>
#include <libusb.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KxUsbCameraLib.h"
#include "board_cfg.h"
#include "frames_access.h"
#include "virtual_board.h"

namespace {

constexpr int kTransfers = PELLIX_TRANSFER_COUNT;
constexpr Uint32 kTransferLevelBytes = 2048;

struct Case {
    const char *name;
    const char *board; // a board description as the virtual board's runner takes it
    int boards;
    Uint32 transferLevel;
};

// The emulated bus spends about a millisecond of processor time on every transfer, so it cannot carry a
// USB 3 link's 400 MB/s in transfers of 256 KiB: unpaced, a USB 3 case would measure the emulation's own
// speed, which swings with the machine. The USB 3 cases are paced at 100 MB/s a board (the UVC-style cases
// with small transfers at 20 MB/s), so that frames/s shows whether the SDK keeps up with its link.
const Case kCases[] = {
    {"usb2 320x240 raw16", "usb2,width=320,height=240,bytes=2,format=raw", 1, 0},
    {"usb2 640x480 raw8", "usb2,width=640,height=480,bytes=1,format=raw", 1, 0},
    {"usb2 640x480 raw16", "usb2,width=640,height=480,bytes=2,format=raw", 1, 0},
    {"usb3 marker 640x480 raw8", "usb3-marker,width=640,height=480,bytes=1,format=raw,rate=100000000", 1, 128},
    {"usb3 marker 640x480 raw16", "usb3-marker,width=640,height=480,bytes=2,format=raw,rate=100000000", 1, 128},
    {"usb3 marker 1920x1080 raw16", "usb3-marker,width=1920,height=1080,bytes=2,format=raw,rate=100000000", 1, 128},
    {"usb3 uvc 1920x1080 yuv", "usb3,width=1920,height=1080,bytes=2,format=yuv,rate=100000000", 1, 128},
    // Transfers of whole payloads (one 16 KiB payload, four of them) beside the usual sixteen, at one pace.
    {"usb3 uvc 1920x1080 yuv 1 payload", "usb3,width=1920,height=1080,bytes=2,format=yuv,rate=20000000", 1, 8},
    {"usb3 uvc 1920x1080 yuv 4 payloads", "usb3,width=1920,height=1080,bytes=2,format=yuv,rate=20000000", 1, 32},
    {"usb3 uvc 1920x1080 yuv 16 payloads", "usb3,width=1920,height=1080,bytes=2,format=yuv,rate=20000000", 1, 128},
    {"two usb3 marker 1920x1080 raw16", "usb3-marker,width=1920,height=1080,bytes=2,format=raw,rate=100000000", 2,
     128},
    {"four usb3 marker 1920x1080 raw16", "usb3-marker,width=1920,height=1080,bytes=2,format=raw,rate=100000000", 4,
     128},
};

double Seconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What one side did within the measured window of a round.
struct Tally {
    double wallS = 0;
    double cpuS = 0;
    double frames = 0;        // SDK: delivered; bare: sent by the boards
    double lost = 0;          // SDK only, over the whole round: frames the board sent between delivered ones
    double copiedBytes = 0;   // SDK only
    double deliveredBytes = 0;
    double rssBytes = 0;      // SDK only: resident memory the stream added, the largest of the rounds
    double transfers = 0;     // bulk transfers submitted

    void add(const Tally &o)
    {
        wallS += o.wallS;
        cpuS += o.cpuS;
        frames += o.frames;
        lost += o.lost;
        copiedBytes += o.copiedBytes;
        deliveredBytes += o.deliveredBytes;
        rssBytes = std::max(rssBytes, o.rssBytes);
        transfers += o.transfers;
    }
    double fps() const { return wallS > 0 ? frames / wallS : 0; }
    double cpuMsPerFrame() const { return frames > 0 ? cpuS * 1e3 / frames : 0; }
    double transfersPerFrame() const { return frames > 0 ? transfers / frames : 0; }
};

// Every bulk transfer the process submits, the SDK's and the bare loop's, passes through here.
std::atomic<Uint64> g_u64Submitted{0};

} // namespace

extern "C" int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer *transfer)
{
    using Submit = int(LIBUSB_CALL *)(struct libusb_transfer *);
    static const Submit real = reinterpret_cast<Submit>(dlsym(RTLD_NEXT, "libusb_submit_transfer"));
    g_u64Submitted.fetch_add(1, std::memory_order_relaxed);
    return real(transfer);
}

namespace {

Uint64 SentBy(const std::vector<vboard::Board *> &boards)
{
    Uint64 n = 0;
    for (const vboard::Board *b : boards)
        n += b->framesSent();
    return n;
}

// Waits out the start of the streams, then measures `seconds`; `delivered` counts what the side delivers.
template <typename Delivered> Tally Measure(double seconds, Delivered delivered)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double got0 = delivered();
    const Uint64 u64Submitted0 = g_u64Submitted.load(std::memory_order_relaxed);
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Tally t;
    t.cpuS = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    t.wallS = Seconds(CLOCK_MONOTONIC) - wall0;
    t.frames = delivered() - got0;
    t.transfers = static_cast<double>(g_u64Submitted.load(std::memory_order_relaxed) - u64Submitted0);
    return t;
}

double ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// ---- the SDK side: one camera object and one capturing thread per board

struct SdkCamera {
    KxUsbCameraLib cam;
    const vboard::BoardConfig *board = nullptr;
    std::thread thread;
    std::atomic<Uint64> frames{0};
    // Published by the capturing thread after each read: bytes delivered and bytes the camera copied.
    std::atomic<Uint64> bytes{0};
    std::atomic<Uint64> copied{0};
    Uint32 next = 0; // the board's number of the frame expected next
    Uint64 lost = 0; // frames skipped between delivered ones
};

constexpr Uint32 kNumberSearch = 64;
constexpr Uint32 kNumberBytes = 16;

// The board's number of a delivered frame, looked for from `from` on; `from` + kNumberSearch if none.
Uint32 NumberOf(const vboard::BoardConfig &board, const PellixOutData &frame, Uint32 from)
{
    Uint32 n = from;
    for (; n < from + kNumberSearch; ++n) {
        bool same = frame.stImagePara.u32Size >= kNumberBytes;
        for (Uint32 i = 0; i < kNumberBytes && same; ++i)
            same = frame.pu8ImageData[i] == vboard::frameByte(board, n, i);
        if (same)
            break;
    }
    return n;
}

void CaptureLoop(SdkCamera &c, const std::atomic<bool> &stop)
{
    while (!stop.load(std::memory_order_relaxed)) {
        c.cam.capture();
        PellixOutData *pstFrame = nullptr;
        while (c.cam.read(pstFrame) == USB_CAMERA_NO_ERROR) {
            c.bytes.fetch_add(pstFrame->stImagePara.u32Size, std::memory_order_relaxed);
            const Uint32 number = NumberOf(*c.board, *pstFrame, c.next);
            if (c.frames.load(std::memory_order_relaxed) > 0)
                c.lost += number - c.next;
            c.next = number + 1;
            c.frames.fetch_add(1, std::memory_order_relaxed);
            c.cam.del();
        }
        c.copied.store(KxFramesTestAccess::SlotBytesCopied(c.cam), std::memory_order_relaxed);
    }
}

// The boards in the order that open by index counts them: libusb's device list, boards of the vendor id.
std::vector<vboard::Board *> InOpenOrder(const std::vector<vboard::Board *> &boards)
{
    std::vector<vboard::Board *> ordered;
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    for (ssize_t i = 0; i < n; ++i) {
        for (vboard::Board *b : boards) {
            if (libusb_get_bus_number(list[i]) == b->busNumber() &&
                libusb_get_device_address(list[i]) == b->deviceAddress())
                ordered.push_back(b);
        }
    }
    libusb_free_device_list(list, 1);
    return ordered;
}

bool SdkRound(const Case &c, const std::vector<vboard::Board *> &attached, double seconds, Tally &out)
{
    const std::vector<vboard::Board *> boards = InOpenOrder(attached);
    std::vector<std::unique_ptr<SdkCamera>> cams;
    for (size_t i = 0; i < boards.size(); ++i) {
        cams.push_back(std::make_unique<SdkCamera>());
        cams.back()->board = &boards[i]->config();
        cams.back()->next = boards[i]->nextFrameNumber();
        PellixCfg cfg = CfgFor(boards[i]->config(), c.transferLevel);
        cfg.u16Vid = boards[i]->config().vid;
        if (cams.back()->cam.open(&cfg, static_cast<Uint32>(i)) != USB_CAMERA_NO_ERROR) {
            fprintf(stderr, "%s: camera %zu does not open\n", c.name, i);
            return false;
        }
    }
    std::atomic<bool> stop{false};
    const double rss0 = ResidentBytes();
    for (auto &cam : cams) {
        if (cam->cam.beginCapture() != USB_CAMERA_NO_ERROR) {
            fprintf(stderr, "%s: capture does not begin\n", c.name);
            return false;
        }
        SdkCamera *p = cam.get();
        cam->thread = std::thread([p, &stop] { CaptureLoop(*p, stop); });
    }
    // Bytes delivered and copied are counted over the measured window, as the frames are: the lambda runs at
    // its start and at its end.
    double copied[2] = {0, 0};
    double bytes[2] = {0, 0};
    int call = 0;
    out = Measure(seconds, [&] {
        double n = 0;
        copied[call] = bytes[call] = 0;
        for (auto &cam : cams) {
            n += static_cast<double>(cam->frames.load(std::memory_order_relaxed));
            copied[call] += static_cast<double>(cam->copied.load(std::memory_order_relaxed));
            bytes[call] += static_cast<double>(cam->bytes.load(std::memory_order_relaxed));
        }
        call = 1;
        return n;
    });
    out.copiedBytes = copied[1] - copied[0];
    out.deliveredBytes = bytes[1] - bytes[0];
    out.rssBytes = ResidentBytes() - rss0;
    stop = true;
    for (size_t i = 0; i < cams.size(); ++i) {
        cams[i]->thread.join();
        cams[i]->cam.endCapture();
        out.lost += static_cast<double>(cams[i]->lost);
        cams[i]->cam.close();
    }
    return true;
}

// ---- the bare side: per board a libusb context of its own, 32 transfers and a thread handling events

struct BareLoop {
    libusb_context *ctx = nullptr;
    libusb_device_handle *handle = nullptr;
    libusb_transfer *transfers[kTransfers] = {};
    std::vector<std::vector<unsigned char>> buffers;
    std::atomic<bool> stop{false};
    // Changed by the callbacks, which run on whichever thread handles this context's events: the loop's own
    // thread, or the one sending a control request.
    std::atomic<int> inFlight{0};
    std::thread thread;
};

void LIBUSB_CALL BareCallback(libusb_transfer *t)
{
    BareLoop &loop = *static_cast<BareLoop *>(t->user_data);
    if (loop.stop.load(std::memory_order_relaxed) || t->status == LIBUSB_TRANSFER_CANCELLED ||
        libusb_submit_transfer(t) != LIBUSB_SUCCESS)
        --loop.inFlight;
}

int WriteCpld(libusb_device_handle *h, unsigned char value)
{
    return libusb_control_transfer(h, 0x40, 0xD7, PELLIX_CPLD_ADDR << 8, 3 << 8, &value, 1, 1000);
}

bool BareStart(BareLoop &loop, const vboard::Board &board, int transferBytes)
{
    if (libusb_init(&loop.ctx) != LIBUSB_SUCCESS)
        return false;
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(loop.ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) == board.busNumber() &&
            libusb_get_device_address(list[i]) == board.deviceAddress() &&
            libusb_open(list[i], &loop.handle) != LIBUSB_SUCCESS)
            loop.handle = nullptr;
    }
    libusb_free_device_list(list, 1);
    if (loop.handle == nullptr || libusb_claim_interface(loop.handle, 0) != LIBUSB_SUCCESS)
        return false;
    loop.buffers.assign(kTransfers, std::vector<unsigned char>(static_cast<size_t>(transferBytes)));
    for (int i = 0; i < kTransfers; ++i) {
        loop.transfers[i] = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(loop.transfers[i], loop.handle, 0x82, loop.buffers[static_cast<size_t>(i)].data(),
                                  transferBytes, BareCallback, &loop, 5000);
        if (libusb_submit_transfer(loop.transfers[i]) == LIBUSB_SUCCESS)
            ++loop.inFlight;
    }
    if (board.config().speedMbps >= 5000)
        libusb_control_transfer(loop.handle, 0x40, 0xA1, 0, 0, nullptr, 0, 1000);
    WriteCpld(loop.handle, 0xC0);
    WriteCpld(loop.handle, 0x40);
    WriteCpld(loop.handle, 0x00);
    loop.thread = std::thread([&loop] {
        while (loop.inFlight > 0) {
            struct timeval tv = {0, 100000};
            libusb_handle_events_timeout_completed(loop.ctx, &tv, nullptr);
        }
    });
    return true;
}

void BareStop(BareLoop &loop, const vboard::Board &board)
{
    if (loop.handle != nullptr) {
        if (board.config().speedMbps >= 5000)
            libusb_control_transfer(loop.handle, 0x40, 0xA2, 0, 0, nullptr, 0, 1000);
        WriteCpld(loop.handle, 0xC0);
    }
    loop.stop = true;
    for (libusb_transfer *t : loop.transfers) {
        if (t != nullptr)
            libusb_cancel_transfer(t);
    }
    if (loop.thread.joinable())
        loop.thread.join();
    for (libusb_transfer *&t : loop.transfers) {
        libusb_free_transfer(t);
        t = nullptr;
    }
    if (loop.handle != nullptr) {
        libusb_release_interface(loop.handle, 0);
        libusb_close(loop.handle);
    }
    if (loop.ctx != nullptr)
        libusb_exit(loop.ctx);
}

bool BareRound(const Case &c, const std::vector<vboard::Board *> &boards, double seconds, Tally &out)
{
    const int transferBytes =
        static_cast<int>((c.transferLevel != 0 ? c.transferLevel : 64) * kTransferLevelBytes);
    std::vector<std::unique_ptr<BareLoop>> loops;
    bool ok = true;
    for (vboard::Board *b : boards) {
        loops.push_back(std::make_unique<BareLoop>());
        ok = ok && BareStart(*loops.back(), *b, transferBytes);
    }
    if (ok)
        out = Measure(seconds, [&] { return static_cast<double>(SentBy(boards)); });
    for (size_t i = 0; i < loops.size(); ++i)
        BareStop(*loops[i], *boards[i]);
    if (!ok) {
        fprintf(stderr, "%s: bare loop does not start\n", c.name);
        return false;
    }
    return true;
}

struct Options {
    int rounds = 6;
    double seconds = 1.0;
    std::string only;
};

Options Parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            o.rounds = std::max(1, atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--seconds") == 0)
            o.seconds = std::max(0.1, atof(argv[i + 1]));
        else if (strcmp(argv[i], "--case") == 0)
            o.only = argv[i + 1];
    }
    return o;
}

// The middle of the values (the mean of the two middle ones for an even count): one round that the machine
// slowed does not move it.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double LoadAverage()
{
    double load = -1;
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &load) != 1)
            load = -1;
        fclose(f);
    }
    return load;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Parse(argc, argv);
    // Every buffer from 64 KiB on gets pages of its own and gives them back when freed, so that the resident
    // memory a round shows is its own and not pages a round before left in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    printf("load average at start: %.2f\n", LoadAverage());
    double streamMin = 1e9;
    double cpuMax = 0;
    double rssMax = 0;
    for (const Case &c : kCases) {
        if (!opt.only.empty() && std::string(c.name).find(opt.only) == std::string::npos)
            continue;
        vboard::BoardConfig cfg;
        if (!vboard::BoardConfig::parse(c.board, cfg))
            return 2;
        Tally sdk, bare;
        std::vector<double> fpsRatios, cpuRatios; // SDK/bare of each pair of rounds
        {
            vboard::Bus bus;
            if (!bus.valid()) {
                fprintf(stderr, "the virtual board needs umockdev-wrapper\n");
                return 2;
            }
            std::vector<vboard::Board *> boards;
            for (int i = 0; i < c.boards; ++i) {
                cfg.serial = "VB0000000000000" + std::to_string(i + 1);
                boards.push_back(&bus.attach(cfg));
            }
            // The camera objects and the bare loops take their own references to libusb; this one keeps the
            // default context alive across the rounds, so that every round finds the same bus.
            libusb_init(nullptr);
            fpsRatios.clear();
            cpuRatios.clear();
            for (int r = 0; r < opt.rounds; ++r) {
                Tally s, b;
                const bool sdkFirst = r % 2 == 0;
                bool ok = sdkFirst ? SdkRound(c, boards, opt.seconds, s) && BareRound(c, boards, opt.seconds, b)
                                   : BareRound(c, boards, opt.seconds, b) && SdkRound(c, boards, opt.seconds, s);
                if (!ok)
                    return 1;
                sdk.add(s);
                bare.add(b);
                fpsRatios.push_back(b.fps() > 0 ? s.fps() / b.fps() : 0);
                cpuRatios.push_back(b.cpuMsPerFrame() > 0 ? s.cpuMsPerFrame() / b.cpuMsPerFrame() : 0);
            }
            libusb_exit(nullptr);
        }
        const double fpsRatio = Median(fpsRatios);
        const double cpuRatio = Median(cpuRatios);
        const double slotsBytes = 6.0 * cfg.frameBytes() * c.boards;
        const double rssRatio = sdk.rssBytes / slotsBytes;
        streamMin = std::min(streamMin, fpsRatio);
        cpuMax = std::max(cpuMax, cpuRatio);
        rssMax = std::max(rssMax, rssRatio);
        printf("%-34s fps sdk %7.1f bare %7.1f ratio %.2f | cpu ms/frame sdk %6.2f bare %6.2f ratio %.2f | "
               "lost %.0f | copied %.3f B/B | rss +%.1f MB, %.2f x six slots | transfers/frame sdk %.2f bare %.2f\n",
               c.name, sdk.fps(), bare.fps(), fpsRatio, sdk.cpuMsPerFrame(), bare.cpuMsPerFrame(), cpuRatio,
               sdk.lost, sdk.deliveredBytes > 0 ? sdk.copiedBytes / sdk.deliveredBytes : 0.0, sdk.rssBytes / 1e6,
               rssRatio, sdk.transfersPerFrame(), bare.transfersPerFrame());
        fflush(stdout);
    }
    printf("load average at end: %.2f\n", LoadAverage());
    printf("stream ratio min: %.2f\n", streamMin);
    printf("cpu ratio max: %.2f\n", cpuMax);
    printf("rss ratio max: %.2f\n", rssMax);
    return 0;
}
