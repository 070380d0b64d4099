// The virtual board: simulated camera boards on an emulated USB bus, answered through the real libusb.
//
// A vboard::Bus creates an emulated /sys and /dev/bus/usb tree inside the calling process (the process
// must run under umockdev-wrapper) and answers the usbfs ioctls that libusb sends, for every Board attached
// to it. Each Board models one camera board: its USB identity, its vendor requests, the CPLD and image
// sensors on its I2C bus, its user-data area, its board clock and its bulk image stream.
//
// Usage, in a test that runs under umockdev-wrapper:
//
//   vboard::Bus bus;                                          // one emulated bus, no board yet
//   vboard::Board& cam = bus.attach(vboard::BoardConfig::usb2());   // 0x3E1D:0x3E1D, 480 Mb/s, CPLD
//   vboard::BoardConfig u3 = vboard::BoardConfig::usb3();
//   u3.width = 1280; u3.height = 720; u3.format = vboard::FORMAT_YUV;
//   vboard::Board& cam3 = bus.attach(u3);                      // 0x04B4:0x0D51, 5000 Mb/s, UVC-style
//
//   libusb_init(nullptr);  ...  open, send vendor requests, stream ...
//
//   for (const vboard::ControlRecord& r : cam.requestLog())    // every control request, in order
//       EXPECT_EQ(r.bRequest, 0x80);
//   cam.clearLog();
//   cam.setRequestFault(0xF7, vboard::Fault::Stall);           // the next 0xF7 requests stall
//   EXPECT_EQ(cam.cpldRegister(3), 0x00);                      // what the host last wrote to register 3
//   EXPECT_EQ(buffer[i], vboard::frameByte(cfg, frameNumber, i));   // every byte of a frame is known
//   bus.remove(cam3);                                          // unplug: in-flight transfers fail
//
// Threading: every ioctl is answered on the bus's own worker thread. Board members may be called from any
// thread while libusb runs (they take the board's lock); Bus members belong to the thread that made the
// Bus. References to Boards stay valid until the Bus is destroyed, also after remove(). Destroy the Bus
// only after libusb_exit(); one Bus per process at a time. A handle closed with transfers still in flight
// is noticed at the board's next ioctl: close handles after their transfers are done, as libusb requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

// Image format codes of the stream (the values the host configures).
enum : uint32_t {
  FORMAT_RAW = 0,
  FORMAT_RGB = 1,
  FORMAT_YUV = 2,
  FORMAT_JPG = 3,
  FORMAT_MON = 4,
  FORMAT_RAW_D = 5,
  FORMAT_MON_D = 6,
  FORMAT_STATS = 8,  // the board sends only statistics frames
};

// Register widths of the I2C register requests (address bits _ value bits).
enum class RegWidth : uint8_t { W8_8 = 0, W8_16 = 1, W16_8 = 2, W16_16 = 3, W16_32 = 4 };

// Stream format on bulk endpoint 0x82.
enum class StreamKind : uint8_t {
  Auto = 0,    // UVC-style for product id 0x0D51, the marker stream for every other board
  Marker = 1,  // 512-byte units, each frame closed by a marker unit
  Uvc = 2,     // 16384-byte sub-packets with 16-byte headers (FID/EOF bits)
};

// How the board streams (both kinds): once started, frames follow each other at the link rate while the host
// has bulk URBs pending, filling them strictly in submission order; a URB completes when it is full, or with
// what it holds when the board has nothing more to send right now (end of a triggered frame, the short last
// sub-packet of a UVC-style frame). Image frames are numbered 0, 1, 2 ... per board.
// Marker stream: the marker unit's counter (bytes 14..15, big-endian) is the frame number modulo 65536, its
// timestamp (bytes 16..23, little-endian) the board clock when the frame began, byte 11 is 0 for an image and
// 1 for a statistics frame; padding bytes are 0. UVC-style stream: header byte 0 is 0x0C, byte 1 carries FID
// (bit 0, toggling per frame) and EOF (bit 1), bytes 2..5 the frame number, little-endian.

// What a control request with a given bRequest does instead of its normal answer.
enum class Fault : uint8_t {
  None = 0,     // normal answer
  Stall = 1,    // the request stalls (libusb: LIBUSB_ERROR_PIPE)
  Timeout = 2,  // the board never answers; the transfer ends by the host's time-out
  Short = 3,    // a device-to-host request is answered with at most shortLength bytes (others: no effect)
};

constexpr uint8_t CPLD_ADDRESS = 0x46;
constexpr size_t USER_AREA_SIZE = 1024;
constexpr size_t SERIAL_OFFSET = 1008;
constexpr size_t SERIAL_SIZE = 16;
constexpr uint8_t I2C_OK = 0, I2C_BIT_ERROR = 6, I2C_NACK = 7, I2C_TIMEOUT = 10;

class Replay;

struct BoardConfig {
  // USB identity
  uint16_t vid = 0x3E1D;
  uint16_t pid = 0x3E1D;
  uint16_t bcdDevice = 0x0100;
  uint32_t speedMbps = 480;  // 480 (high speed) or 5000 (SuperSpeed); 10000 also accepted
  // USB-controller firmware version answered on request 0x80
  uint8_t fwMajor = 3;
  uint8_t fwMinor = 20;
  // CPLD at I2C 0x46; without it, 0x46 does not acknowledge and register 4 keeps nothing
  bool hasCpld = true;
  uint8_t cpldVersion = 40;
  uint8_t cpldYear = 22, cpldMonth = 6, cpldDay = 6;  // registers 5, 6, 7
  // image sensors: I2C addresses as they appear in the high byte of wValue
  std::vector<uint8_t> sensors{0x20};
  // 16-byte serial at user-data offset 1008 (shorter strings are padded with zero bytes)
  std::string serial = "VB00000000000001";
  // stream
  uint32_t width = 640;
  uint32_t height = 480;
  uint8_t pixelBytes = 1;
  // 2-byte samples of the chart: 0 sends both bytes alike, 9..16 sends the 8-bit value shifted up to that many
  // significant bits (little-endian)
  uint8_t pixelBits = 0;
  uint32_t format = FORMAT_RAW;
  // RAW and RAW_D: empty for grey samples, else the Bayer mosaic ("RGGB", "BGGR", "GRBG", "GBRG": the colours
  // of the top-left 2 x 2 block, row by row) whose samples take one colour of the chart each
  std::string pattern;
  StreamKind stream = StreamKind::Auto;
  uint64_t linkBytesPerSecond = 0;  // 0: 40 MB/s below 5000 Mb/s, 400 MB/s at 5000 Mb/s and above
  // JPG: 0 sends the chart as a baseline JPEG picture, every frame padded to the same length (see
  // frameBytes); any other value sends SOI, the counting pattern and EOI, that many bytes in all
  uint32_t jpegBytes = 0;
  uint32_t jpegLeadBytes = 0;       // UVC-style stream: bytes before the SOI in a JPEG frame's first payload
  uint32_t statsEvery = 0;          // marker stream: one statistics frame after every N image frames (0: none)
  uint32_t statsBytes = 1024;       // length of a statistics frame
  // board clock: reads 100 s plus clockOffsetTicks when the board appears, then runs fast by clockPpm
  // parts per million (slow when negative) against the host's monotonic clock
  int64_t clockOffsetTicks = 0;
  double clockPpm = 0.0;
  // the bulk link: boards with sharedLink set take turns on one link, as boards on one bus do, instead of
  // each having a link of its own
  bool sharedLink = false;
  // playback of a recording: its frames and their timing instead of the pattern
  std::shared_ptr<const Replay> replay;
  uint32_t replaySpeed = 1;         // N times the recorded rate; 0: as fast as the link allows
  bool replayLoop = false;          // from the first frame again after the last

  static BoardConfig usb2();        // 0x3E1D:0x3E1D, 480 Mb/s, firmware 3.20, CPLD, marker stream
  static BoardConfig usb3();        // 0x04B4:0x0D51, 5000 Mb/s, UVC-style stream
  static BoardConfig usb3Marker();  // 0x04B4:0x0D52, 5000 Mb/s, marker stream
  // "usb2", "usb3" or "usb3-marker", then optional ",key=value" items: width, height, pixel-bytes (or
  // bytes), pixel-bits (9..16, 2-byte samples), format (a code or raw/rgb/yuv/jpg/mon/raw_d/mon_d/stats),
  // pattern (RGGB/BGGR/GRBG/GBRG, RAW and RAW_D only), vid, pid, speed, fw (e.g. 3.20),
  // cpld (0/1), serial, rate (bytes per second), jpeg-bytes, jpeg-lead, stats-every, stats-bytes,
  // clock-offset (seconds, may be negative or fractional), clock-ppm (may be negative, |ppm| < 100000),
  // shared-link (0/1).
  // Or "replay=FILE" (a recording: its board's identity and stream format, its frames at their recorded
  // times), then the same items and speed=N (N times the recorded rate, 1 to 100) or speed=max, loop=0/1.
  // Returns false on an unknown kind or key, or a value out of range, or a recording that cannot be played.
  static bool parse(const std::string& text, BoardConfig& out);
  // The same, saying in `why` what is wrong (the unknown kind or key, the key whose value is bad, or why
  // the recording cannot be played).
  static bool parse(const std::string& text, BoardConfig& out, std::string& why);

  // Stream actually used: Auto resolved.
  StreamKind resolvedStream() const;
  // Valid bytes of one image frame: width*height*pixelBytes (RAW/MON), *2 (RGB/YUV), *pixelBytes*2 (_D),
  // statsBytes for STATS; for JPG jpegBytes when set, else the length every picture is padded to:
  // width*height*pixelBytes/4, at least 2048 bytes where the host's slot (width*height*pixelBytes) holds them.
  // A picture that does not fit is sent as the counting pattern of that length (boards of a few pixels).
  uint32_t frameBytes() const;
};

// One control request as the board saw it.
struct ControlRecord {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  std::vector<uint8_t> data;  // host-to-device: the bytes sent; device-to-host: the bytes answered
  int64_t timeNs = 0;         // CLOCK_MONOTONIC when the board received it
  int result = 0;             // bytes answered/accepted, or -errno (-EPIPE stall, -ETIMEDOUT never answered)
};

// One clock-synchronisation pair the host sent back with request 0xB1.
struct SyncRecord {
  int64_t boardClock = 0;  // s64C0
  int64_t hostUtc = 0;     // s64U0, 100 ns since 1601
};

// Byte `offset` of the counting pattern of image frame `frame`: the bytes between a JPEG frame's SOI and EOI
// and those past the nominal length of a frame made too long. Never forms a marker unit or a JPEG marker, and
// differs between consecutive frames.
uint8_t pixelByte(uint32_t frame, uint32_t offset);
// Byte at `offset` of frame `frame` as the board sends it for `cfg`: the test chart for RAW, MON, RAW_D, MON_D,
// RGB and YUV (colour bars, a ramp, a moving box and the frame number drawn in; bytes 0..4 carry the number,
// 0x10 + seven bits each, low bits first); for JPG the chart as a JPEG picture (a comment after the JFIF
// header names the frame number), or SOI, pixelByte, EOI with jpegBytes set; statsByte for FORMAT_STATS.
// Past the nominal length (frames made too long) frames go on with pixelByte. No frame forms a marker unit,
// and no frame other than a JPEG one holds a 0xFF byte. These are the frames of a sensor at its reset
// exposure and gain; a board whose sensor registers were written sends the chart at their brightness (the
// law is in virtual_board/README.md).
uint8_t frameByte(const BoardConfig& cfg, uint32_t frame, uint32_t offset);
// Writes the first min(capacity, cfg.frameBytes()) bytes of frame `frame`; returns cfg.frameBytes().
size_t expectedFrame(const BoardConfig& cfg, uint32_t frame, uint8_t* dst, size_t capacity);
// Byte at `offset` of a statistics frame sent after image frame `frame` (a pattern distinct from images).
uint8_t statsByte(uint32_t frame, uint32_t offset);

class Bus;
struct BoardState;

class Board {
 public:
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  const BoardConfig& config() const;
  uint8_t busNumber() const;
  uint8_t deviceAddress() const;
  std::string sysfsPath() const;  // /sys/devices/... of the device

  // Request log
  std::vector<ControlRecord> requestLog() const;
  void clearLog();
  std::vector<SyncRecord> syncLog() const;
  int64_t boardClock() const;  // the running board clock, 100 ns units

  // Faults. count < 0: until cleared with Fault::None.
  void setRequestFault(uint8_t bRequest, Fault fault, int count = -1, uint16_t shortLength = 0);
  void setI2cStatus(uint8_t address, uint8_t status);  // status byte of every read from that address
  void injectCounterGap(uint16_t skipped);             // the next image frame's number jumps by `skipped`
  void injectFrameLengthError(int32_t deltaBytes, uint32_t frames = 1);  // next frames longer (+) / shorter (-)
  void injectStatisticsFrame(uint32_t bytes);          // the next frame is a statistics frame of `bytes` (marker)
  void injectZeroLengthCompletions(uint32_t count);    // the next `count` bulk URBs complete with 0 bytes
  void setBulkSilent(bool silent);                     // bulk URBs stay pending (host time-outs)
  void externalTrigger();                              // the external trigger input fires once
  void unplug();                                       // same as Bus::remove(*this)

  // State
  std::vector<uint8_t> userArea() const;  // all 1024 bytes
  void setUserArea(size_t offset, const std::vector<uint8_t>& bytes);
  uint32_t sensorRegister(uint8_t address, RegWidth width, uint16_t reg) const;
  void setSensorRegister(uint8_t address, RegWidth width, uint16_t reg, uint32_t value);
  uint8_t cpldRegister(uint8_t reg) const;  // the value the host last wrote (0..2, 4, 8 ...) or the read value
  uint64_t framesSent() const;              // frames whose last byte went out (image and statistics)
  uint32_t nextFrameNumber() const;         // sequence number of the next image frame
  bool streaming() const;                   // frames flow without a trigger (started, sensor free-running)
  bool frameReady() const;                  // register 9
  size_t pendingBulkUrbs() const;           // bulk IN URBs the host has submitted and the board holds
  bool interfaceClaimed() const;
  bool plugged() const;

 private:
  friend class Bus;
  explicit Board(std::unique_ptr<BoardState> state);
  std::unique_ptr<BoardState> m_state;
};

struct BusImpl;

class Bus {
 public:
  Bus();  // creates the emulated bus (umockdev testbed) and its worker thread
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();

  bool valid() const;  // false when the testbed could not be created (not under umockdev-wrapper)
  Board& attach(const BoardConfig& cfg);
  void remove(Board& board);  // unplug: in-flight URBs fail with no-device, later ioctls with ENODEV
  size_t boardCount() const;  // boards attached and not removed
  Board& board(size_t index);  // in attach order, removed boards included

 private:
  std::unique_ptr<BusImpl> m_impl;
};

}  // namespace vboard
