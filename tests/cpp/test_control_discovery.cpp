// Listing the boards: entries, indices and serial numbers in libusb's order, the counts, the positions of
// the scan by vendor id, and nothing left open afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control_board.h"
#include "virtual_board.h"

namespace {

using control::Camera;

// Virtual boards are attached to a simulated bus, the library's scans run over them, and the
// results are compared with what the boards were configured with. Expected values come from
// control::InLibusbOrder, because the order of attaching need not be the order of enumeration. The
// request logs then show which boards a scan really talked to, and buffers filled with a marker
// byte show which fields it left alone. Opening a camera by a reported index ties the scan's
// numbering to that of open.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper"; }
    vboard::Bus bus;
};

vboard::BoardConfig WithSerial(vboard::BoardConfig cfg, const std::string &serial)
{
    cfg.serial = serial;
    return cfg;
}

std::string Serial(const PellixIndexinfo &entry)
{
    // The length is passed explicitly because the field has no room for a terminator after a
    // 16-character serial number.
    return std::string(reinterpret_cast<const char *>(entry.u8SerialNum), sizeof(entry.u8SerialNum));
}

TEST_F(DiscoveryTest, NoBoardNoEntry)
{
    PellixIndexinfo entries[2];
    // The marker byte makes a write visible: with no board the first entry must still hold 0xAB.
    std::memset(entries, 0xAB, sizeof(entries));
    EXPECT_EQ(Pellix_scan(entries), 0u);
    EXPECT_EQ(entries[0].u8UsbIndex, 0xAB);
    Uint32 positions[2] = {};
    EXPECT_EQ(Pellix_scan_old(positions, 0x3E1D), 0u);
}

TEST_F(DiscoveryTest, EachTableBoardGetsItsIndexAndSerialInLibusbOrder)
{
    bus.attach(WithSerial(vboard::BoardConfig::usb2(), "SERIAL-A-0000001"));
    vboard::BoardConfig other = vboard::BoardConfig::usb2();
    other.pid = 0x7777; // the table's vendor, a product outside it
    bus.attach(other);
    bus.attach(WithSerial(vboard::BoardConfig::usb3(), "SERIAL-B-0000002"));
    const std::vector<vboard::Board *> order = control::InLibusbOrder(bus);
    ASSERT_EQ(order.size(), 3u);

    PellixIndexinfo entries[3];
    std::memset(entries, 0, sizeof(entries));
    ASSERT_EQ(Pellix_scan(entries), 2u);
    std::vector<std::string> expected;
    for (vboard::Board *b : order) {
        // Indices run over table boards only. If the 0x7777 device is enumerated between the other
        // two, they still get 0 and 1, so its serial number is left out here.
        if (b->config().pid != 0x7777)
            expected.push_back(b->config().serial);
    }
    for (Uint8 i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].u8UsbIndex, i);
        EXPECT_EQ(Serial(entries[i]), expected[i]);
    }
    // The serial read of each board, and nothing for the device outside the table.
    for (vboard::Board *b : order) {
        const std::vector<control::Request> log = control::Requests(*b);
        if (b->config().pid == 0x7777) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].type, 0xC0);
        EXPECT_EQ(log[0].request, 0xF7);
        EXPECT_EQ(log[0].value, 0x1FF0);
        EXPECT_EQ(log[0].index, 0x1000);
        EXPECT_EQ(log[0].length, 16);
    }
    // The index of an entry is the one open by index finds that board under.
    for (Uint8 i = 0; i < 2; ++i) {
        Camera cam = Camera::ByIndex(entries[i].u8UsbIndex);
        ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
        Uint8 serial[16] = {};
        // Bytes 1008 to 1023 of the user data hold the same serial number the scan reported, so
        // equality proves that the index led to the same board.
        ASSERT_EQ(Pellix_readUserData(cam.handle(), 1008, 16, serial), USB_CAMERA_NO_ERROR);
        EXPECT_EQ(0, std::memcmp(serial, entries[i].u8SerialNum, 16));
    }
}

TEST_F(DiscoveryTest, WithoutAnArrayTheScanOnlyCounts)
{
    bus.attach(vboard::BoardConfig::usb2());
    bus.attach(vboard::BoardConfig::usb3Marker());
    // A null array is a valid argument: both boards are counted, and the empty logs show that no
    // serial number was requested.
    EXPECT_EQ(Pellix_scan(nullptr), 2u);
    for (vboard::Board *b : control::InLibusbOrder(bus))
        EXPECT_TRUE(b->requestLog().empty());
}

TEST_F(DiscoveryTest, ABoardThatCannotBeOpenedIsCountedAtItsPositionWithoutSerial)
{
    bus.attach(WithSerial(vboard::BoardConfig::usb2(), "FIRST-0000000001"));
    bus.attach(WithSerial(vboard::BoardConfig::usb2(), "SECOND-000000002"));
    const std::vector<vboard::Board *> order = control::InLibusbOrder(bus);
    ASSERT_EQ(order.size(), 2u);
    // The guard object has to stay in scope for the rest of the test, since both the scan and the
    // later open by index depend on the first board being unopenable.
    control::UnopenableNode locked(*order[0]);
    ASSERT_TRUE(locked.active());

    PellixIndexinfo entries[2];
    std::memset(entries, 0x5C, sizeof(entries));
    ASSERT_EQ(Pellix_scan(entries), 2u);
    EXPECT_EQ(entries[0].u8UsbIndex, 0);
    // Sixteen untouched marker bytes: the scan set the index of this entry but did not write its
    // serial number.
    EXPECT_EQ(Serial(entries[0]), std::string(16, '\x5C'));
    EXPECT_EQ(entries[1].u8UsbIndex, 1);
    EXPECT_EQ(Serial(entries[1]), order[1]->config().serial);
    // Open by index counts the locked board too: index 1 is the second board.
    Camera cam = Camera::ByIndex(entries[1].u8UsbIndex);
    ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
    EXPECT_FALSE(order[1]->requestLog().empty());
}

TEST_F(DiscoveryTest, AFailedSerialReadLeavesTheEntryCountedAndIndexed)
{
    vboard::Board &board = bus.attach(vboard::BoardConfig::usb2());
    // Only the serial request fails here, while the board itself opens. The test leaves the
    // content of the serial field unchecked.
    board.setRequestFault(0xF7, vboard::Fault::Stall, 1);
    PellixIndexinfo entry;
    std::memset(&entry, 0x5C, sizeof(entry));
    EXPECT_EQ(Pellix_scan(&entry), 1u);
    EXPECT_EQ(entry.u8UsbIndex, 0);
}

TEST_F(DiscoveryTest, TheScanByVendorIdReportsOneBasedPositionsInTheWholeList)
{
    bus.attach(vboard::BoardConfig::usb3()); // vendor 0x04B4
    vboard::BoardConfig other = vboard::BoardConfig::usb2();
    other.pid = 0x7777;
    bus.attach(other);
    bus.attach(vboard::BoardConfig::usb2());
    const std::vector<vboard::Board *> order = control::InLibusbOrder(bus);
    ASSERT_EQ(order.size(), 3u);
    std::vector<Uint32> expected;
    for (Uint32 i = 0; i < order.size(); ++i) {
        // The product id plays no part, so the 0x7777 board counts. With the order 04B4, 3E1D,
        // 3E1D the result is {2, 3}: the other vendor's board is not reported but still takes up
        // position 1.
        if (order[i]->config().vid == 0x3E1D)
            expected.push_back(i + 1);
    }

    // One slot per attached board is more than the two matches need; the spare slot is cut off
    // before the comparison.
    std::vector<Uint32> positions(3, 0);
    ASSERT_EQ(Pellix_scan_old(positions.data(), 0x3E1D), 2u);
    positions.resize(2);
    EXPECT_EQ(positions, expected);
    Uint32 one = 0;
    // A single variable is enough as the array because just one attached board has this vendor id.
    EXPECT_EQ(Pellix_scan_old(&one, 0x04B4), 1u);
    EXPECT_EQ(Pellix_scan_old(&one, 0x1111), 0u);
    for (vboard::Board *b : order)
        EXPECT_TRUE(b->requestLog().empty()); // nothing is opened
}

TEST_F(DiscoveryTest, AScanLeavesNoDescriptorBehind)
{
    bus.attach(vboard::BoardConfig::usb2());
    bus.attach(vboard::BoardConfig::usb3());
    // Taken after attaching and before the first scan, so a later difference can come only from
    // the scans. Repeating the round would make a leak add up.
    const int baseline = control::UsbDescriptors();
    PellixIndexinfo entries[2];
    Uint32 positions[2];
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Pellix_scan(entries), 2u);
        EXPECT_EQ(Pellix_scan(nullptr), 2u);
        EXPECT_EQ(Pellix_scan_old(positions, 0x3E1D), 1u);
        EXPECT_EQ(control::UsbDescriptors(), baseline) << "round " << round;
    }
    // The boards are free again: each can be opened.
    EXPECT_EQ(Camera::ByIndex(0).status(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(Camera::ByIndex(1).status(), USB_CAMERA_NO_ERROR);
}

} // namespace
