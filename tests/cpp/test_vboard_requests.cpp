// Every control request of the board, sent with plain libusb, and the log that records them.
#include <libusb.h>

#include "vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;
using vboard::RegWidth;
using vboard_test::VendorIn;
using vboard_test::VendorOut;
using Bytes = std::vector<uint8_t>;

// The I2C address of the chip these tests talk to. Requests carry it in the high byte of wValue,
// hence SENSOR << 8.
constexpr uint8_t SENSOR = 0x20;

class Requests : public vboard_test::BusFixture {
 protected:
  // Takes a finished config, not a description, so that tests can set fields such as the firmware
  // version beforehand.
  void Up(const BoardConfig& cfg) {
    m_board = &Attach(cfg);
    StartUsb();
    m_h = Open(*m_board);
    ASSERT_NE(m_h, nullptr);
  }
  vboard::Board* m_board = nullptr;
  libusb_device_handle* m_h = nullptr;
};

TEST_F(Requests, FirmwareVersionAndUnknownRequests) {
  BoardConfig cfg = BoardConfig::usb2();
  cfg.fwMajor = 2;
  cfg.fwMinor = 7;
  Up(cfg);
  Bytes fw(2);
  ASSERT_EQ(VendorIn(m_h, 0x80, 0, 0, fw), 2);
  EXPECT_EQ(fw, (Bytes{2, 7}));
  // An unknown read is answered with zeros in the full length asked for, not with a stall; the
  // 0xEE filling proves that the zeros were really written. Unknown writes are accepted too.
  Bytes other(6, 0xEE);
  ASSERT_EQ(VendorIn(m_h, 0x42, 0x1234, 0x5678, other), 6);
  EXPECT_EQ(other, Bytes(6, 0));
  EXPECT_EQ(VendorOut(m_h, 0x43, 1, 2, {9, 8, 7}), 3);
}

// Each width: the write request stores the value in the sensor's register file for that width; the read
// request answers the value most significant byte first, then the status byte.
TEST_F(Requests, SensorRegistersOfAllFiveWidths) {
  Up(BoardConfig::usb2());
  struct Case {
    uint8_t write, read;
    RegWidth width;
    // An 8-bit register number travels in the high byte of wIndex, so 0x3400 addresses register
    // 0x34. A 16-bit number takes the whole field.
    uint16_t wIndex, reg;
    Bytes value;
    // The value bytes put together with the most significant first: AB CD becomes 0xABCD.
    uint32_t stored;
  };
  const Case cases[] = {
      {0xD7, 0xD6, RegWidth::W8_8, 0x3400, 0x34, {0x5A}, 0x5A},
      {0xD5, 0xD4, RegWidth::W8_16, 0x3500, 0x35, {0xAB, 0xCD}, 0xABCD},
      {0xE0, 0xDF, RegWidth::W16_8, 0x1234, 0x1234, {0x7E}, 0x7E},
      {0xE1, 0xE2, RegWidth::W16_16, 0x1235, 0x1235, {0xAB, 0xCD}, 0xABCD},
      {0xE5, 0xE6, RegWidth::W16_32, 0x1236, 0x1236, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VendorOut(m_h, c.write, SENSOR << 8, c.wIndex, c.value), int(c.value.size()));
    // Looking into the board before reading back keeps two matching mistakes, one in the write and
    // one in the read, from cancelling out.
    EXPECT_EQ(m_board->sensorRegister(SENSOR, c.width, c.reg), c.stored);
    Bytes reply(c.value.size() + 1, 0xEE);
    ASSERT_EQ(VendorIn(m_h, c.read, SENSOR << 8, c.wIndex, reply), int(reply.size()));
    Bytes expected = c.value;
    expected.push_back(vboard::I2C_OK);
    EXPECT_EQ(reply, expected) << "request " << int(c.read);
  }
  // the register files are separate per width
  EXPECT_EQ(m_board->sensorRegister(SENSOR, RegWidth::W16_16, 0x1234), 0u);
}

TEST_F(Requests, I2cStatusByteAndAbsentChips) {
  Up(BoardConfig::usb2());
  m_board->setSensorRegister(SENSOR, RegWidth::W16_32, 0x10, 0xCAFEF00D);
  // The status changes just the last byte; the value is sent along even with an error. The order
  // leaves the chip at I2C_OK.
  for (uint8_t status : {vboard::I2C_BIT_ERROR, vboard::I2C_NACK, vboard::I2C_TIMEOUT, vboard::I2C_OK}) {
    m_board->setI2cStatus(SENSOR, status);
    Bytes reply(5);
    ASSERT_EQ(VendorIn(m_h, 0xE6, SENSOR << 8, 0x10, reply), 5);
    EXPECT_EQ(reply, (Bytes{0xCA, 0xFE, 0xF0, 0x0D, status}));
  }
  // a write during a bus error does not reach the register
  m_board->setI2cStatus(SENSOR, vboard::I2C_BIT_ERROR);
  // The USB transfer itself succeeds with 4 bytes, so its result does not tell the host that the
  // write was lost.
  ASSERT_EQ(VendorOut(m_h, 0xE5, SENSOR << 8, 0x10, {1, 2, 3, 4}), 4);
  EXPECT_EQ(m_board->sensorRegister(SENSOR, RegWidth::W16_32, 0x10), 0xCAFEF00Du);
  // nobody at 0x30: zeros and "not acknowledged"
  Bytes reply(3);
  // Asks for two value bytes and the status, from an address where no chip was set up.
  ASSERT_EQ(VendorIn(m_h, 0xD4, 0x3000, 0x0100, reply), 3);
  EXPECT_EQ(reply, (Bytes{0, 0, vboard::I2C_NACK}));
}

struct CpldCase {
  bool hasCpld;
  // version is a whole reply, value and status. date keeps just the three values, because the test
  // drops their status bytes.
  Bytes version, date;  // registers 0 and 5..7 as read (value, status)
  uint8_t scratchReadBack;
};
void PrintTo(const CpldCase& c, std::ostream* os) { *os << (c.hasCpld ? "with CPLD" : "without CPLD"); }

class Cpld : public Requests, public ::testing::WithParamInterface<CpldCase> {};

TEST_P(Cpld, IdentityAndScratchRegister) {
  BoardConfig cfg = BoardConfig::usb2();
  cfg.hasCpld = GetParam().hasCpld;
  cfg.cpldVersion = 36;
  cfg.cpldYear = 21;
  cfg.cpldMonth = 6;
  cfg.cpldDay = 5;
  Up(cfg);
  Bytes reply(2);
  // The chip answers at I2C address 0x46 through the 8-bit register request, so here too the
  // register number is in the high byte of wIndex.
  ASSERT_EQ(VendorIn(m_h, 0xD6, 0x4600, 0x0000, reply), 2);
  EXPECT_EQ(reply, GetParam().version);
  Bytes date;
  for (uint16_t reg : {5, 6, 7}) {
    ASSERT_EQ(VendorIn(m_h, 0xD6, 0x4600, static_cast<uint16_t>(reg << 8), reply), 2);
    date.push_back(reply[0]);
  }
  EXPECT_EQ(date, GetParam().date);
  // Without the chip the write still reports its one byte, but nothing keeps it and the read below
  // gives 0.
  ASSERT_EQ(VendorOut(m_h, 0xD7, 0x4600, 0x0400, {0x5C}), 1);
  ASSERT_EQ(VendorIn(m_h, 0xD6, 0x4600, 0x0400, reply), 2);
  EXPECT_EQ(reply[0], GetParam().scratchReadBack);
  // register 1 keeps what close writes
  ASSERT_EQ(VendorOut(m_h, 0xD7, 0x4600, 0x0100, {0x0F}), 1);
  EXPECT_EQ(m_board->cpldRegister(1), GetParam().hasCpld ? 0x0F : 0x00);
}

INSTANTIATE_TEST_SUITE_P(Boards, Cpld,
                         ::testing::Values(CpldCase{true, {36, 0}, {21, 6, 5}, 0x5C},
                                           CpldCase{false, {0, vboard::I2C_NACK}, {0, 0, 0}, 0x00}));

TEST_F(Requests, UserAreaPiecesSerialAndBounds) {
  BoardConfig cfg = BoardConfig::usb2();
  cfg.serial = "SN-0123456789ABC";
  Up(cfg);
  Bytes serial(16);
  // wIndex carries the length in its high byte, 0x1000 for 16 bytes. The serial number fills the
  // last 16 bytes of the user area: 0x1FF0 is 0x1C00 + 1008.
  ASSERT_EQ(VendorIn(m_h, 0xF7, 0x1FF0, 0x1000, serial), 16);
  EXPECT_EQ(std::string(serial.begin(), serial.end()), cfg.serial);

  Bytes piece(32);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(0xA0 + i);
  // The area starts at wValue 0x1C00, so this piece lands at offset 100, where the direct look
  // into the area finds it.
  ASSERT_EQ(VendorOut(m_h, 0xF8, 0x1C00 + 100, 0x2000, piece), 32);
  Bytes back(32);
  ASSERT_EQ(VendorIn(m_h, 0xF7, 0x1C00 + 100, 0x2000, back), 32);
  EXPECT_EQ(back, piece);
  const Bytes area = m_board->userArea();
  EXPECT_EQ(Bytes(area.begin() + 100, area.begin() + 132), piece);

  // outside the area, or more than 32 bytes at once: the board stalls
  struct Bad {
    uint16_t wValue;
    size_t length;
  };
  // Each case misses a limit by one: 1009 + 16 is 1025 in an area of 1024 bytes, 33 bytes exceed
  // the 32 of a piece, and 0x1BFF lies just before the start.
  for (const Bad& b : {Bad{0x1C00 + 1009, 16}, Bad{0x1C00, 33}, Bad{0x1BFF, 1}}) {
    Bytes r(b.length);
    EXPECT_EQ(VendorIn(m_h, 0xF7, b.wValue, static_cast<uint16_t>(b.length << 8), r), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(VendorOut(m_h, 0xF8, b.wValue, static_cast<uint16_t>(b.length << 8), r), LIBUSB_ERROR_PIPE);
  }
  Bytes none;
  // The end offset itself is valid as long as no byte is read there.
  EXPECT_EQ(VendorIn(m_h, 0xF7, 0x1C00 + 1024, 0, none), 0);  // an empty piece at the very end
}

TEST_F(Requests, ClockExchange) {
  Up(BoardConfig::usb2());
  // The reply has 24 bytes, of which the test looks at the first 8, the board clock.
  Bytes out1(24), out2(24);
  ASSERT_EQ(VendorIn(m_h, 0xB0, 0, 0, out1), 24);
  ASSERT_EQ(VendorIn(m_h, 0xB0, 0, 0, out2), 24);
  int64_t c1 = 0, c2 = 0;
  std::memcpy(&c1, out1.data(), 8);
  std::memcpy(&c2, out2.data(), 8);
  EXPECT_GT(c1, 0);
  EXPECT_GT(c2, c1);  // the board clock runs
  // The answer sent back is the board clock followed by the host time, 8 bytes each. The board has
  // to log the pair unchanged.
  Bytes in(16);
  const int64_t utc = 132539328000000000;
  std::memcpy(in.data(), &c2, 8);
  std::memcpy(in.data() + 8, &utc, 8);
  ASSERT_EQ(VendorOut(m_h, 0xB1, 0, 0, in), 16);
  const std::vector<vboard::SyncRecord> sync = m_board->syncLog();
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].boardClock, c2);
  EXPECT_EQ(sync[0].hostUtc, utc);
}

TEST_F(Requests, StreamRequestsOfUsb3Boards) {
  Up(BoardConfig::usb3());
  EXPECT_FALSE(m_board->streaming());
  // A1 and A2 carry no data, so success is a result of 0, and the effect shows only in
  // streaming().
  ASSERT_EQ(VendorOut(m_h, 0xA1, 0, 0, {}), 0);
  EXPECT_TRUE(m_board->streaming());
  ASSERT_EQ(VendorOut(m_h, 0xA2, 0, 0, {}), 0);
  EXPECT_FALSE(m_board->streaming());
}

TEST_F(Requests, LogHoldsSetupDataAndOrder) {
  Up(BoardConfig::usb2());
  // Drops whatever was logged while the board was opened, so that the three requests below are the
  // whole log.
  m_board->clearLog();
  Bytes fw(2), reply(3);
  ASSERT_EQ(VendorOut(m_h, 0xE1, 0x2000, 0x1234, {0xAB, 0xCD}), 2);
  ASSERT_EQ(VendorIn(m_h, 0x80, 0, 0, fw), 2);
  ASSERT_EQ(VendorIn(m_h, 0xE2, 0x2000, 0x1234, reply), 3);
  const std::vector<vboard::ControlRecord> log = m_board->requestLog();
  ASSERT_EQ(log.size(), 3u);
  struct Want {
    uint8_t type, request;
    uint16_t value, index, length;
    Bytes data;
  };
  // Type 0x40 is a vendor request to the device, 0xC0 the same with the IN bit. For writes the log
  // keeps the bytes sent, for reads the bytes answered, including the status byte that ends a
  // register read.
  const Want want[] = {{0x40, 0xE1, 0x2000, 0x1234, 2, {0xAB, 0xCD}},
                       {0xC0, 0x80, 0, 0, 2, {3, 20}},
                       {0xC0, 0xE2, 0x2000, 0x1234, 3, {0xAB, 0xCD, 0}}};
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].bmRequestType, want[i].type) << i;
    EXPECT_EQ(log[i].bRequest, want[i].request) << i;
    EXPECT_EQ(log[i].wValue, want[i].value) << i;
    EXPECT_EQ(log[i].wIndex, want[i].index) << i;
    EXPECT_EQ(log[i].wLength, want[i].length) << i;
    EXPECT_EQ(log[i].data, want[i].data) << i;
    // For a request that succeeds the logged result is its number of data bytes.
    EXPECT_EQ(log[i].result, int(want[i].data.size())) << i;
    if (i > 0) {
      // Not strictly greater, since two quick requests may get the same time stamp.
      EXPECT_GE(log[i].timeNs, log[i - 1].timeNs);
    }
  }
  m_board->clearLog();
  EXPECT_TRUE(m_board->requestLog().empty());
}

}  // namespace
