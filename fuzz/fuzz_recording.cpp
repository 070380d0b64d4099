// Arbitrary recordings through the virtual board's replay reader: a file pair is refused, or every frame
// it then hands out lies inside the SER file's bytes with a length the frame holds, and its times and
// description can be read.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "replay.h"
#include "virtual_board.h"

namespace {

void Le(std::vector<uint8_t> &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A recording as the recorder writes it, sized by the input: format, size, samples, frames and records.
void Build(fuzz::Input &in, std::vector<uint8_t> &ser, std::vector<uint8_t> &meta)
{
    const uint32_t format = in.Take(1) % 7, width = 1 + in.Take(1), height = 1 + in.Take(1) % 32;
    const uint32_t pixelBytes = 1 + in.Take(1) % 2, frames = in.Take(1) % 6, records = in.Take(1) % 6;
    const bool twoBytes = format == vboard::FORMAT_RGB || format == vboard::FORMAT_YUV;
    const bool doubled = twoBytes || format == vboard::FORMAT_RAW_D || format == vboard::FORMAT_MON_D;
    const uint32_t samples = twoBytes ? 1 : pixelBytes;
    const uint32_t frameBytes = width * (doubled ? 2 : 1) * height * samples;
    ser.assign({'L', 'U', 'C', 'A', 'M', '-', 'R', 'E', 'C', 'O', 'R', 'D', 'E', 'R'});
    for (uint32_t v : {0u, 0u, 1u, width * (doubled ? 2 : 1), height, 8 * samples, frames})
        Le(ser, v, 4);
    ser.resize(vboard::Replay::SER_HEADER + size_t{frames} * frameBytes, 0x5A);
    meta.assign({'P', 'X', 'F', 'R', 'A', 'M', 'E', 'S'});
    for (uint32_t v : {1u, 40u, 4u, format, width, height, pixelBytes, frameBytes})
        Le(meta, v, 4);
    Le(meta, 0x3E1D, 2);
    Le(meta, 0x3E1D, 2);
    Le(meta, 480, 4);
    Le(meta, 2, 4);
    meta.resize(meta.size() + 16 + 4, ' ');
    for (uint32_t r = 0; r < records; ++r) {
        Le(meta, r, 8);
        Le(meta, 0, 8);
        Le(meta, r, 8);
        Le(meta, uint64_t{r} * in.Take(2) * 1000, 8);
        Le(meta, in.Take(3), 4);
        Le(meta, 0, 4);
    }
}

std::unique_ptr<uint8_t[]> Copy(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

} // namespace

// Input layout: a first byte, even for two files as they are (the SER file's length in 4 bytes, big-endian,
// taken modulo what follows; the SER file; then the frames file), odd for a recording as the recorder
// writes it (sized by the next bytes, see Build) with patches after it: (file, offset, byte) triples, each
// setting one byte. Either way each file goes into a buffer of exactly its size, so that a read past it is
// ASan's to see.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    std::vector<uint8_t> serFile, metaFile;
    if (in.Take(1) % 2 == 0) {
        const size_t rest = size < 5 ? 0 : size - 5;
        size_t serBytes = rest == 0 ? 0 : in.Take(4) % (rest + 1);
        size_t metaBytes = rest - serBytes;
        const uint8_t *at = in.Rest(serBytes);
        serFile.assign(at, at + serBytes);
        at = in.Rest(metaBytes);
        metaFile.assign(at, at + metaBytes);
    } else {
        Build(in, serFile, metaFile);
        while (!in.Done()) {
            std::vector<uint8_t> &file = in.Take(1) % 2 == 0 ? serFile : metaFile;
            const size_t offset = in.Take(2);
            const uint8_t value = static_cast<uint8_t>(in.Take(1));
            if (offset < file.size())
                file[offset] = value;
        }
    }
    const size_t serBytes = serFile.size(), metaBytes = metaFile.size();
    const std::unique_ptr<uint8_t[]> ser = Copy(serFile.data(), serBytes), meta = Copy(metaFile.data(), metaBytes);

    std::string error;
    const std::shared_ptr<const vboard::Replay> replay =
        vboard::Replay::read(ser.get(), serBytes, meta.get(), metaBytes, "fuzz.ser", error);
    if (replay == nullptr) {
        if (error.empty())
            fuzz::Violated("a refused recording without a reason");
        return 0;
    }
    if (replay->frames() == 0 || replay->frameBytes() == 0)
        fuzz::Violated("a taken recording without a frame");
    if (vboard::Replay::SER_HEADER + replay->frames() * uint64_t{replay->frameBytes()} > serBytes)
        fuzz::Violated("frames beyond the SER file");
    volatile uint8_t sink = 0;
    std::vector<uint8_t> frame(replay->frameBytes());
    for (size_t i = 0; i < replay->frames(); ++i) {
        if (!replay->readFrame(i, frame.data(), error))
            fuzz::Violated("a frame of lent bytes that cannot be read");
        sink = sink ^ frame[0] ^ frame[replay->frameBytes() - 1];
        if (replay->length(i) > replay->frameBytes())
            fuzz::Violated("a frame's length beyond its bytes");
        sink = sink ^ static_cast<uint8_t>(replay->offsetNs(i));
    }
    sink = sink ^ static_cast<uint8_t>(replay->loopGapNs());
    vboard::BoardConfig cfg;
    replay->describe(cfg);
    if (uint64_t{cfg.width} * cfg.height == 0 || cfg.width > 65535 || cfg.height > 65535)
        fuzz::Violated("a described frame size out of range");
    return 0;
}
