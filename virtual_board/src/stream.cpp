/*
 * Lays frames out as a byte stream and cuts it at whatever URB sizes the caller asks for. Begin
 * fixes the frame's total size and, for the marker stream, its closing unit; fill then advances
 * m_pos through that total. The Emit methods work out each byte from its position alone, so a
 * frame, a header or a marker can be split between two calls and resume where it stopped. Pixel
 * data comes from m_painter, which Begin must have prepared first.
 */
#include "stream.h"

#include <algorithm>
#include <cstring>

namespace vboard {

namespace {

constexpr size_t UNIT = 512;
constexpr size_t SUB_PACKET = 16384;
constexpr size_t UVC_HEADER = 16;
constexpr size_t UVC_PAYLOAD = SUB_PACKET - UVC_HEADER;

uint64_t DivUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

StreamGenerator::StreamGenerator(const BoardConfig& cfg)
    : m_uvc(cfg.resolvedStream() == StreamKind::Uvc),
      m_nominalLength(cfg.frameBytes()),
      m_jpegLead(cfg.format == FORMAT_JPG ? cfg.jpegLeadBytes : 0),
      m_painter(cfg) {}

// Stream bytes for a frame of this length, framing included. Marker stream: 1000 bytes take two
// units plus the marker, 1536. UVC-style without a lead: 16368 bytes fill one sub-packet of 16384,
// and one byte more adds a second header, giving 16401.
uint64_t StreamGenerator::TotalFor(uint32_t length) const {
  if (!m_uvc) return DivUp(length, UNIT) * UNIT + UNIT;
  const uint64_t payload = uint64_t{length} + m_jpegLead;
  return payload + UVC_HEADER * DivUp(payload, UVC_PAYLOAD);
}

size_t StreamGenerator::expected(size_t capacity, const FrameSource& source) const {
  uint64_t remaining = 0;
  if (m_active) remaining = m_total - m_pos;
  else if (source.mayStartFrame()) remaining = TotalFor(m_nominalLength);
  if (remaining == 0) return 0;
  // A free-running marker stream runs on into the next frame, so it fills the URB even when this
  // frame ends inside it.
  if (remaining >= capacity || (!m_uvc && source.freeRunning())) return capacity;
  return static_cast<size_t>(remaining);
}

void StreamGenerator::Begin(const FrameShape& frame, int64_t boardClock) {
  m_frame = frame;
  m_painter.begin(m_frame);
  m_total = TotalFor(frame.length);
  m_pos = 0;
  m_active = true;
  // Flips once per frame and stays the same in all its sub-packets; the first frame carries 0.
  m_fid ^= 1;
  if (m_uvc) return;
  // The marker unit closing this frame; its timestamp is taken when the frame begins.
  std::memset(m_marker, 0, sizeof m_marker);
  for (uint8_t i = 0; i < 9; ++i) m_marker[i] = static_cast<uint8_t>(i + 1);
  m_marker[9] = 0xAA;
  m_marker[11] = frame.stats ? 1 : 0;
  m_marker[14] = static_cast<uint8_t>(frame.number >> 8);
  m_marker[15] = static_cast<uint8_t>(frame.number);
  const auto clock = static_cast<uint64_t>(boardClock);
  for (int i = 0; i < 8; ++i) m_marker[16 + i] = static_cast<uint8_t>(clock >> (8 * i));
  // Data bytes in the last unit, high byte first: 1000 gives 488, and an exact multiple of 512
  // gives 0.
  const uint32_t last = frame.length % UNIT;
  m_marker[510] = static_cast<uint8_t>(last >> 8);
  m_marker[511] = static_cast<uint8_t>(last);
}

size_t StreamGenerator::fill(uint8_t* dst, size_t capacity, FrameSource& source, const LinkTiming& link) {
  size_t written = 0;
  while (written < capacity) {
    if (!m_active) {
      FrameShape frame;
      if (!source.nextFrame(frame)) break;
      // Link time of the bytes already in this URB: at 400000000 bytes per second, a frame
      // starting at byte 4096 is 10240 ns after startNs.
      const auto onLinkNs = static_cast<int64_t>(written * 1000000000ull / link.bytesPerSecond);
      Begin(frame, source.boardClockAt(link.startNs + onLinkNs));
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(capacity - written, m_total - m_pos));
    if (m_uvc) EmitUvc(dst + written, m_pos, take);
    else EmitMarker(dst + written, m_pos, take);
    written += take;
    m_pos += take;
    if (m_pos < m_total) continue;
    m_active = false;
    source.frameDone(m_frame);
    if (m_uvc) break;  // the short last sub-packet ends the URB
  }
  return written;
}

void StreamGenerator::EmitMarker(uint8_t* dst, uint64_t pos, size_t count) const {
  const uint64_t markerAt = m_total - UNIT;
  while (count > 0) {
    size_t n;
    if (pos >= markerAt) {
      // Stays inside m_marker because fill never asks for bytes past m_total.
      n = count;
      std::memcpy(dst, m_marker + (pos - markerAt), n);
    } else if (pos >= m_frame.length) {
      n = static_cast<size_t>(std::min<uint64_t>(count, markerAt - pos));
      std::memset(dst, 0, n);  // padding of the last data unit
    } else {
      n = static_cast<size_t>(std::min<uint64_t>(count, m_frame.length - pos));
      m_painter.fill(dst, m_frame, static_cast<uint32_t>(pos), n);
    }
    dst += n;
    pos += n;
    count -= n;
  }
}

void StreamGenerator::EmitUvc(uint8_t* dst, uint64_t pos, size_t count) const {
  // The -1 keeps a total of exactly 16384 in packet 0, so the end bit 0x02 is still set.
  const uint64_t lastPacket = (m_total - 1) / SUB_PACKET;
  while (count > 0) {
    const uint64_t packet = pos / SUB_PACKET;
    const size_t within = static_cast<size_t>(pos % SUB_PACKET);
    size_t n;
    if (within < UVC_HEADER) {
      uint8_t header[UVC_HEADER] = {0x0C};
      header[1] = static_cast<uint8_t>(m_fid | (packet == lastPacket ? 0x02 : 0x00));
      for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<uint8_t>(m_frame.number >> (8 * i));
      n = std::min(count, UVC_HEADER - within);
      std::memcpy(dst, header + within, n);
    } else {
      n = static_cast<size_t>(std::min<uint64_t>(count, std::min<uint64_t>(SUB_PACKET, m_total - packet * SUB_PACKET) - within));
      // Leaves the headers out of the position: packet 1 at offset 16 is payload byte 16368.
      EmitPayload(dst, packet * UVC_PAYLOAD + (within - UVC_HEADER), n);
    }
    dst += n;
    pos += n;
    count -= n;
  }
}

void StreamGenerator::EmitPayload(uint8_t* dst, uint64_t payloadPos, size_t count) const {
  if (payloadPos < m_jpegLead) {
    const size_t lead = static_cast<size_t>(std::min<uint64_t>(count, m_jpegLead - payloadPos));
    std::memset(dst, 0, lead);
    dst += lead;
    payloadPos += lead;
    count -= lead;
  }
  if (count > 0) m_painter.fill(dst, m_frame, static_cast<uint32_t>(payloadPos - m_jpegLead), count);
}

}  // namespace vboard
