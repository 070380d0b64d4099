// Builders of the two bulk stream formats, byte by byte, for the decoder and FIFO tests. Frame bytes follow
// a pattern keyed by a seed, so a test can tell which frame a slot holds and whether its bytes are intact.
#ifndef PELLIX_TEST_FRAMES_STREAM_H
#define PELLIX_TEST_FRAMES_STREAM_H

#include <cstddef>
#include <vector>

#include "common.h"

namespace frames {

constexpr size_t kUnit = 512;
constexpr size_t kSubPacket = 16384;
constexpr size_t kSubHeader = 16;
constexpr size_t kSubPayload = kSubPacket - kSubHeader;

// Byte i of the frame whose pattern is keyed by seed.
Uint8 PatternByte(Uint32 seed, size_t i);
std::vector<Uint8> Pattern(Uint32 seed, size_t length);
// True when bytes[0, length) are the pattern of seed.
bool HoldsPattern(const Uint8 *bytes, Uint32 seed, size_t length);

// What a marker unit says about the frame it closes.
struct Marker {
    Uint16 counter = 0;
    Uint8 kind = 0;      // 0 image frame, anything else statistics
    Uint64 time = 0;     // board timestamp
    Uint16 lastUnit = 0; // valid bytes of the last data unit, 0 for all 512
};

// A marker stream: frame bytes in 512-byte units, the last one padded, each frame closed by its marker.
class MarkerStream {
public:
    // Appends raw frame bytes (padded with 0xEE to whole units) and nothing else.
    MarkerStream &Units(const std::vector<Uint8> &bytes);
    MarkerStream &Close(const Marker &marker);
    // A whole frame of the given length: its pattern bytes, then a marker with the matching last-unit length.
    MarkerStream &Frame(size_t length, Uint16 counter, Uint32 seed, Uint8 kind = 0, Uint64 time = 0);
    // Bytes appended as they are, without padding (for partial trailing units).
    MarkerStream &Raw(const std::vector<Uint8> &bytes);
    const std::vector<Uint8> &Bytes() const { return m_bytes; }

private:
    std::vector<Uint8> m_bytes;
};

// A UVC-style stream: sub-packets of a 16-byte header (0x0C, FID/EOF bits) and up to 16368 payload bytes.
// The decoder steps 16384 bytes from one sub-packet to the next, so only a transfer's last sub-packet may
// be short: a test ends the transfer after one.
class UvcStream {
public:
    UvcStream &SubPacket(Uint8 fid, bool eof, const std::vector<Uint8> &payload, Uint8 lead = 0x0C);
    // A whole frame: its bytes in full sub-packets, the end-of-frame bit on the last.
    UvcStream &Frame(Uint8 fid, const std::vector<Uint8> &bytes);
    const std::vector<Uint8> &Bytes() const { return m_bytes; }

private:
    std::vector<Uint8> m_bytes;
};

// A JPEG-like frame of the given length: FF D8, pattern bytes, FF D9 at the very end.
std::vector<Uint8> JpegBytes(size_t length, Uint32 seed);

} // namespace frames

#endif // PELLIX_TEST_FRAMES_STREAM_H
