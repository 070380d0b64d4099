// The virtual board on the bus: identities, speeds and descriptors as libusb reports them.
#include <libusb.h>

#include <set>
#include <string>
#include <tuple>

#include "vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;

// Both operators tie the fields in the same order, so ordering in std::set and equality agree. Two
// boards with equal ids and speed would fold into one element, which is why the test also checks
// the raw device count.
struct Seen {
  uint16_t vid, pid;
  int speed;
  bool operator<(const Seen& o) const { return std::tie(vid, pid, speed) < std::tie(o.vid, o.pid, o.speed); }
  bool operator==(const Seen& o) const { return std::tie(vid, pid, speed) == std::tie(o.vid, o.pid, o.speed); }
};

// The board description gives Mbit/s, libusb an enum: 5000 and up is super speed, anything lower
// high speed, so 480 gives LIBUSB_SPEED_HIGH.
int LibusbSpeed(uint32_t mbps) { return mbps >= 5000 ? LIBUSB_SPEED_SUPER : LIBUSB_SPEED_HIGH; }

// The parameter is a list of board descriptions, so one case can put several boards on the same
// bus.
class Enumeration : public vboard_test::BusFixture, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Enumeration, ListsEveryBoardWithItsIdsSpeedAndPosition) {
  std::vector<vboard::Board*> boards;
  for (const std::string& board : GetParam()) {
    BoardConfig cfg;
    ASSERT_TRUE(BoardConfig::parse(board, cfg)) << board;
    boards.push_back(&Attach(cfg));
  }
  // The boards are attached before USB starts, so the very first device list has to hold them.
  StartUsb();
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(nullptr, &list);
  // The size is cast to the signed type so that a negative libusb error code compares as such. An
  // exact match also proves that nothing but the virtual boards is listed.
  ASSERT_EQ(n, static_cast<ssize_t>(boards.size()));
  std::set<Seen> seen, expected;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
    seen.insert({d.idVendor, d.idProduct, libusb_get_device_speed(list[i])});
    // the position on the bus names the board that answers there
    const vboard::Board* board = nullptr;
    // Matching goes by bus number and device address, not by index, so the test does not depend on
    // the order of libusb's list.
    for (const vboard::Board* b : boards)
      if (b->busNumber() == libusb_get_bus_number(list[i]) && b->deviceAddress() == libusb_get_device_address(list[i]))
        board = b;
    // Still null when no attached board sits at the listed position; the checks below dereference
    // it.
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(d.idVendor, board->config().vid);
    EXPECT_EQ(d.idProduct, board->config().pid);
    EXPECT_EQ(d.bcdDevice, board->config().bcdDevice);
  }
  // The 1 also drops the list's reference on each device, so list[i] must not be used after this.
  libusb_free_device_list(list, 1);
  for (const vboard::Board* b : boards)
    expected.insert({b->config().vid, b->config().pid, LibusbSpeed(b->config().speedMbps)});
  EXPECT_EQ(seen, expected);
}

// In the second set the items after the comma override the kind: usb3-marker is normally 5000
// Mbit/s, but with speed=480 it has to show up as high speed.
INSTANTIATE_TEST_SUITE_P(Boards, Enumeration,
                         ::testing::Values(std::vector<std::string>{"usb2", "usb3"},
                                           std::vector<std::string>{"usb2,serial=A1", "usb3-marker,speed=480",
                                                                    "usb2,pid=0x0C41,speed=480"}));

class Descriptors : public vboard_test::BusFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(Descriptors, OneInterfaceWithBulkInAndTheSerialAsString) {
  BoardConfig cfg;
  ASSERT_TRUE(BoardConfig::parse(GetParam(), cfg));
  vboard::Board& board = Attach(cfg);
  StartUsb();
  // The descriptors are read through an open handle because the string descriptor has to be
  // requested from the device.
  libusb_device_handle* h = Open(board);
  ASSERT_NE(h, nullptr);
  libusb_config_descriptor* config = nullptr;
  ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h), &config), 0);
  // The counts are asserted before interface[0] and endpoint[0] are indexed.
  ASSERT_EQ(config->bNumInterfaces, 1);
  const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
  ASSERT_EQ(alt.bNumEndpoints, 1);
  // 0x82 is the IN direction bit 0x80 plus endpoint number 2.
  EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x82);
  // The low two bits of bmAttributes hold the transfer type; the mask drops the others.
  EXPECT_EQ(alt.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
  // USB fixes the bulk packet size per speed: 512 bytes at high speed, 1024 at super speed.
  EXPECT_EQ(alt.endpoint[0].wMaxPacketSize, cfg.speedMbps >= 5000 ? 1024 : 512);
  // alt refers into config, so the descriptor is freed only after the last endpoint check.
  libusb_free_config_descriptor(config);

  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(h), &d), 0);
  unsigned char text[64] = {};
  // iSerialNumber is an index into the string descriptors, not the text. The call returns the
  // number of bytes, or a negative error.
  ASSERT_GT(libusb_get_string_descriptor_ascii(h, d.iSerialNumber, text, sizeof text), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), cfg.serial);
  EXPECT_EQ(libusb_claim_interface(h, 0), 0);
  // The claim is checked from the board's side too, to show that claim and release really reach
  // it.
  EXPECT_TRUE(board.interfaceClaimed());
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  EXPECT_FALSE(board.interfaceClaimed());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Descriptors, ::testing::Values("usb2", "usb3", "usb3-marker"));

TEST(BoardDescription, ParsesKindsAndItems) {
  struct Case {
    const char* board;
    // When false, the fields after it are placeholders and are not compared.
    bool ok;
    uint16_t vid, pid;
    uint32_t speed, width, height, format;
    uint8_t pixelBytes;
  };
  // Without items a kind falls back to 640x480 raw with one byte per pixel. A format may be a name
  // or a number: 3 gives FORMAT_JPG, while 7 is refused, as are three bytes per pixel, an unknown
  // kind and an unknown item.
  const Case cases[] = {
      {"usb2", true, 0x3E1D, 0x3E1D, 480, 640, 480, vboard::FORMAT_RAW, 1},
      {"usb3", true, 0x04B4, 0x0D51, 5000, 640, 480, vboard::FORMAT_RAW, 1},
      {"usb3-marker,width=1280,height=720,pixel-bytes=2,format=yuv", true, 0x04B4, 0x0D52, 5000, 1280, 720,
       vboard::FORMAT_YUV, 2},
      {"usb2,format=3", true, 0x3E1D, 0x3E1D, 480, 640, 480, vboard::FORMAT_JPG, 1},
      {"usb4", false, 0, 0, 0, 0, 0, 0, 0},
      {"usb2,format=7", false, 0, 0, 0, 0, 0, 0, 0},
      {"usb2,pixel-bytes=3", false, 0, 0, 0, 0, 0, 0, 0},
      {"usb2,colour=red", false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BoardConfig cfg;
    ASSERT_EQ(BoardConfig::parse(c.board, cfg), c.ok) << c.board;
    if (!c.ok) continue;
    EXPECT_EQ(cfg.vid, c.vid) << c.board;
    EXPECT_EQ(cfg.pid, c.pid) << c.board;
    EXPECT_EQ(cfg.speedMbps, c.speed) << c.board;
    EXPECT_EQ(cfg.width, c.width) << c.board;
    EXPECT_EQ(cfg.height, c.height) << c.board;
    EXPECT_EQ(cfg.format, c.format) << c.board;
    EXPECT_EQ(cfg.pixelBytes, c.pixelBytes) << c.board;
  }
}

}  // namespace
