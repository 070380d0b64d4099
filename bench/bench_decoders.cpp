// Throughput of the two stream decoders on 1920 x 1080 RAW16 frames in 128 KiB transfers, next to a plain
// memcpy of the same transfers into a frame-sized buffer. Each decoder should reach 0.9 of BM_Memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "frames_access.h"
#include "frames_stream.h"

namespace {

constexpr Uint32 kWidth = 1920;
constexpr Uint32 kHeight = 1080;
constexpr Uint8 kPixelBytes = 2;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * kPixelBytes;
constexpr size_t kTransfer = 128 * 1024;

// One frame's stream cut into transfers as the board sends it: full transfers and a short last one.
std::vector<std::vector<Uint8>> Transfers(const std::vector<Uint8> &stream)
{
    std::vector<std::vector<Uint8>> transfers;
    for (size_t from = 0; from < stream.size(); from += kTransfer) {
        const size_t to = std::min(from + kTransfer, stream.size());
        transfers.emplace_back(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
    }
    return transfers;
}

size_t TotalBytes(const std::vector<std::vector<Uint8>> &transfers)
{
    size_t total = 0;
    for (const std::vector<Uint8> &t : transfers)
        total += t.size();
    return total;
}

// Every case runs over two frames, more than the last-level cache holds, so that no case reads its
// source from cache.
const std::vector<std::vector<Uint8>> &MarkerFrames()
{
    static const std::vector<std::vector<Uint8>> transfers = [] {
        std::vector<std::vector<Uint8>> both = Transfers(frames::MarkerStream().Frame(kFrameBytes, 1, 1).Bytes());
        const std::vector<std::vector<Uint8>> second =
            Transfers(frames::MarkerStream().Frame(kFrameBytes, 2, 2).Bytes());
        both.insert(both.end(), second.begin(), second.end());
        return both;
    }();
    return transfers;
}

// The frame ID toggles from the first frame to the second.
const std::vector<std::vector<Uint8>> &UvcFrames()
{
    static const std::vector<std::vector<Uint8>> transfers = [] {
        std::vector<std::vector<Uint8>> both =
            Transfers(frames::UvcStream().Frame(1, frames::Pattern(1, kFrameBytes)).Bytes());
        const std::vector<std::vector<Uint8>> second =
            Transfers(frames::UvcStream().Frame(0, frames::Pattern(2, kFrameBytes)).Bytes());
        both.insert(both.end(), second.begin(), second.end());
        return both;
    }();
    return transfers;
}

// The board's counter sits in the marker at the end of a frame's last transfer.
void SetCounter(std::vector<Uint8> &last, Uint16 counter)
{
    last[last.size() - 512 + 14] = static_cast<Uint8>(counter >> 8);
    last[last.size() - 512 + 15] = static_cast<Uint8>(counter);
}

void BM_Memcpy(benchmark::State &state)
{
    const std::vector<std::vector<Uint8>> &transfers = MarkerFrames();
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(transfers)));
}

void BM_DecodeMarker(benchmark::State &state)
{
    std::vector<std::vector<Uint8>> transfers = MarkerFrames();
    std::vector<Uint8> &firstEnd = transfers[transfers.size() / 2 - 1];
    std::vector<Uint8> &secondEnd = transfers.back();
    KxUsbCameraLib cam;
    if (KxTestAccess::Configure(cam, {kWidth, kHeight, kPixelBytes, FORMAT_MODE_RAW}) != USB_CAMERA_NO_ERROR) {
        state.SkipWithError("no frame buffers");
        return;
    }
    Uint16 counter = 0;
    Uint32 frames = 0;
    for (auto _ : state) {
        SetCounter(firstEnd, ++counter);
        SetCounter(secondEnd, ++counter);
        for (std::vector<Uint8> &t : transfers)
            frames += KxTestAccess::Marker(cam, t.data(), t.size()).finished;
        cam.flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(transfers)));
    state.counters["frames"] = frames;
}

void BM_DecodeUVC(benchmark::State &state)
{
    std::vector<std::vector<Uint8>> transfers = UvcFrames();
    KxUsbCameraLib cam;
    if (KxTestAccess::Configure(cam, {kWidth, kHeight, kPixelBytes, FORMAT_MODE_RAW}) != USB_CAMERA_NO_ERROR) {
        state.SkipWithError("no frame buffers");
        return;
    }
    Uint32 frames = 0;
    for (auto _ : state) {
        for (std::vector<Uint8> &t : transfers)
            frames += KxTestAccess::Uvc(cam, t.data(), t.size()).finished;
        cam.flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(transfers)));
    state.counters["frames"] = frames;
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMarker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUVC)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
