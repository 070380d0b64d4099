// Throughput of the two stream decoders on 1920 x 1080 RAW16 frames in 128 KiB transfers, next to a plain
// memcpy of the same transfers into frame-sized buffers. Each decoder should reach 0.9 of BM_Memcpy.
//
// Every case runs twice: "warm" over two frames, which the last-level cache of most machines holds, and
// "cold" over as many frames as take twice the machine's last-level cache, so that no transfer is still in
// cache when it is read again. The frame count of the cold case is printed with the results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frames_access.h"
#include "frames_stream.h"

namespace {

constexpr Uint32 kWidth = 1920;
constexpr Uint32 kHeight = 1080;
constexpr Uint8 kPixelBytes = 2;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * kPixelBytes;
constexpr size_t kTransfer = 128 * 1024;
constexpr size_t kWarmFrames = 2;
// Used where the machine does not say how large its caches are.
constexpr size_t kAssumedCacheBytes = 64u << 20;

// The largest cache of cpu0 that sysfs lists (the last level), in bytes.
size_t LastLevelCacheBytes()
{
    size_t largest = 0;
    for (int index = 0; index < 8; ++index) {
        std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
        size_t value = 0;
        std::string unit;
        if (!(in >> value))
            continue;
        in >> unit; // sysfs writes the size as "36608K"
        const size_t bytes = unit == "M" ? value << 20 : unit == "K" ? value << 10 : value;
        largest = std::max(largest, bytes);
    }
    return largest != 0 ? largest : kAssumedCacheBytes;
}

// An even count, so that the UVC-style stream's frame ID alternates across the repetitions too.
size_t ColdFrames()
{
    const size_t frames = 2 * LastLevelCacheBytes() / kFrameBytes + 1;
    return frames + frames % 2;
}

size_t FramesOf(const benchmark::State &state) { return static_cast<size_t>(state.range(0)); }

// A stream of frames cut into transfers as the board sends them (full transfers and a short last one per
// frame), and the index of each frame's last transfer.
struct FrameSet {
    std::vector<std::vector<Uint8>> transfers;
    std::vector<size_t> lastOf;
    size_t bytes = 0;

    void append(const std::vector<Uint8> &stream)
    {
        for (size_t from = 0; from < stream.size(); from += kTransfer) {
            const size_t to = std::min(from + kTransfer, stream.size());
            transfers.emplace_back(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
            bytes += to - from;
        }
        lastOf.push_back(transfers.size() - 1);
    }
};

FrameSet MarkerFrames(size_t frames)
{
    FrameSet set;
    for (size_t f = 0; f < frames; ++f)
        set.append(frames::MarkerStream().Frame(kFrameBytes, static_cast<Uint16>(f + 1), static_cast<Uint32>(f + 1)).Bytes());
    return set;
}

// The frame ID toggles from each frame to the next.
FrameSet UvcFrames(size_t frames)
{
    FrameSet set;
    for (size_t f = 0; f < frames; ++f)
        set.append(frames::UvcStream()
                       .Frame(static_cast<Uint8>(1 - f % 2), frames::Pattern(static_cast<Uint32>(f + 1), kFrameBytes))
                       .Bytes());
    return set;
}

// The board's counter sits in the marker at the end of a frame's last transfer.
void SetCounter(std::vector<Uint8> &last, Uint16 counter)
{
    last[last.size() - 512 + 14] = static_cast<Uint8>(counter >> 8);
    last[last.size() - 512 + 15] = static_cast<Uint8>(counter);
}

void BM_Memcpy(benchmark::State &state)
{
    const FrameSet set = MarkerFrames(FramesOf(state));
    const std::vector<std::vector<Uint8>> &transfers = set.transfers;
    // Six frame buffers in turn, as the decoders fill the FIFO's slots.
    std::vector<std::vector<Uint8>> slots(PELLIX_FIFO_SLOTS, std::vector<Uint8>(kFrameBytes + kTransfer));
    size_t slot = 0;
    for (auto _ : state) {
        size_t offset = 0;
        for (const std::vector<Uint8> &t : transfers) {
            if (offset + t.size() > kFrameBytes + kTransfer) {
                slot = (slot + 1) % slots.size();
                offset = 0;
            }
            memcpy(slots[slot].data() + offset, t.data(), t.size());
            offset += t.size();
        }
        benchmark::DoNotOptimize(slots[slot].data());
        benchmark::ClobberMemory();
        slot = (slot + 1) % slots.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
}

void BM_DecodeMarker(benchmark::State &state)
{
    FrameSet set = MarkerFrames(FramesOf(state));
    KxUsbCameraLib cam;
    if (KxFramesTestAccess::Configure(cam, {kWidth, kHeight, kPixelBytes, FORMAT_MODE_RAW}) != USB_CAMERA_NO_ERROR) {
        state.SkipWithError("no frame buffers");
        return;
    }
    Uint16 counter = 0;
    Uint32 frames = 0;
    for (auto _ : state) {
        for (size_t last : set.lastOf)
            SetCounter(set.transfers[last], ++counter);
        for (std::vector<Uint8> &t : set.transfers)
            frames += KxFramesTestAccess::Marker(cam, t.data(), t.size()).finished;
        cam.flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
    state.counters["frames"] = frames;
}

void BM_DecodeUVC(benchmark::State &state)
{
    FrameSet set = UvcFrames(FramesOf(state));
    KxUsbCameraLib cam;
    if (KxFramesTestAccess::Configure(cam, {kWidth, kHeight, kPixelBytes, FORMAT_MODE_RAW}) != USB_CAMERA_NO_ERROR) {
        state.SkipWithError("no frame buffers");
        return;
    }
    Uint32 frames = 0;
    for (auto _ : state) {
        for (std::vector<Uint8> &t : set.transfers)
            frames += KxFramesTestAccess::Uvc(cam, t.data(), t.size()).finished;
        cam.flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.bytes));
    state.counters["frames"] = frames;
}

} // namespace

// Each case warm (two frames) and cold (frames over twice the last-level cache); the argument is the count.
void WarmAndCold(benchmark::internal::Benchmark *b)
{
    b->Arg(static_cast<int64_t>(kWarmFrames))->Arg(static_cast<int64_t>(ColdFrames()))->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Memcpy)->Apply(WarmAndCold);
BENCHMARK(BM_DecodeMarker)->Apply(WarmAndCold);
BENCHMARK(BM_DecodeUVC)->Apply(WarmAndCold);

int main(int argc, char **argv)
{
    printf("last-level cache %zu KiB: warm case %zu frames (%zu KiB), cold case %zu frames (%zu KiB)\n",
           LastLevelCacheBytes() >> 10, kWarmFrames, kWarmFrames * kFrameBytes >> 10, ColdFrames(),
           ColdFrames() * kFrameBytes >> 10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
