/*
 * Assembles test streams in memory. Each builder call appends to its object's one byte vector and
 * returns the object, so the order of chained calls is the order on the wire. Frame calls build on
 * the smaller steps, which tests can also call directly to form irregular streams.
 */
#include "frames_stream.h"

namespace frames {

// Seeds 255 apart give the same bytes, because seed * 7 is reduced modulo 255.
Uint8 PatternByte(Uint32 seed, size_t i)
{
    // Never 0xFF, so that pattern bytes cannot form a JPEG marker by accident.
    return static_cast<Uint8>((i * 131 + seed * 7 + (i >> 9)) % 0xFF);
}

std::vector<Uint8> Pattern(Uint32 seed, size_t length)
{
    std::vector<Uint8> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = PatternByte(seed, i);
    return bytes;
}

bool HoldsPattern(const Uint8 *bytes, Uint32 seed, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != PatternByte(seed, i))
            return false;
    }
    return true;
}

MarkerStream &MarkerStream::Units(const std::vector<Uint8> &bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    // Padding counts from this call's bytes alone: 1000 bytes get 24 more, while 1024 or none get
    // none.
    m_bytes.resize(m_bytes.size() + (kUnit - bytes.size() % kUnit) % kUnit, 0xEE);
    return *this;
}

MarkerStream &MarkerStream::Close(const Marker &marker)
{
    std::vector<Uint8> unit(kUnit, 0);
    const Uint8 head[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA};
    for (size_t i = 0; i < sizeof(head); ++i)
        unit[i] = head[i];
    unit[11] = marker.kind;
    // The counter and last-unit length go high byte first, the timestamp low byte first.
    unit[14] = static_cast<Uint8>(marker.counter >> 8);
    unit[15] = static_cast<Uint8>(marker.counter);
    for (int i = 0; i < 8; ++i)
        unit[16 + i] = static_cast<Uint8>(marker.time >> (8 * i));
    unit[510] = static_cast<Uint8>(marker.lastUnit >> 8);
    unit[511] = static_cast<Uint8>(marker.lastUnit);
    return Raw(unit);
}

MarkerStream &MarkerStream::Frame(size_t length, Uint16 counter, Uint32 seed, Uint8 kind, Uint64 time)
{
    Units(Pattern(seed, length));
    // A length of 1000 gives 488; 1024 gives 0, a full last unit.
    return Close({counter, kind, time, static_cast<Uint16>(length % kUnit)});
}

MarkerStream &MarkerStream::Raw(const std::vector<Uint8> &bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

UvcStream &UvcStream::SubPacket(Uint8 fid, bool eof, const std::vector<Uint8> &payload, Uint8 lead)
{
    std::vector<Uint8> header(kSubHeader, 0);
    header[0] = lead;
    header[1] = static_cast<Uint8>((fid & 1) | (eof ? 2 : 0));
    m_bytes.insert(m_bytes.end(), header.begin(), header.end());
    m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    return *this;
}

UvcStream &UvcStream::Frame(Uint8 fid, const std::vector<Uint8> &bytes)
{
    size_t done = 0;
    // The body runs once even for an empty frame, giving a lone header with the end bit. 20000
    // bytes split into 16368 and 3632.
    do {
        const size_t n = bytes.size() - done < kSubPayload ? bytes.size() - done : kSubPayload;
        SubPacket(fid, done + n == bytes.size(),
                  std::vector<Uint8>(bytes.begin() + static_cast<long>(done),
                                     bytes.begin() + static_cast<long>(done + n)));
        done += n;
    } while (done < bytes.size());
    return *this;
}

std::vector<Uint8> JpegBytes(size_t length, Uint32 seed)
{
    std::vector<Uint8> bytes = Pattern(seed, length);
    // Needs a length of at least 4, or the two markers overlap.
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[length - 2] = 0xFF;
    bytes[length - 1] = 0xD9;
    return bytes;
}

} // namespace frames
