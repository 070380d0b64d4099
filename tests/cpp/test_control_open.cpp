// Opening a board: the request sequence of open, what open writes back, the USB type codes, the range
// checks, several boards, and reconfiguration.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "control_access.h"
#include "control_board.h"
#include "virtual_board.h"

namespace {

using control::Camera;
using control::CpldRead;
using control::CpldWrite;
using control::Request;
using control::Requests;

// Each test attaches virtual boards, opens them through the Camera helper or KxUsbCameraLib, and
// judges the result by the returned status, the configuration written back and the requests the
// boards logged. Logs are cleared between steps so that a count or sequence belongs to one
// operation. Where several boards are attached, the tests ask for libusb's order, since that
// decides which board is tried first. Table-driven tests remove a board before attaching the next,
// so that each case meets only its own. The last camera test runs capture and reconfiguration on
// two threads.
class OpenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper"; }

    vboard::Bus bus;
};

vboard::BoardConfig Board(uint16_t vid, uint16_t pid, uint32_t speed)
{
    // Fields not passed in, such as the firmware version and the CPLD settings, keep the values of
    // the USB 2 preset.
    vboard::BoardConfig cfg = vboard::BoardConfig::usb2();
    cfg.vid = vid;
    cfg.pid = pid;
    cfg.speedMbps = speed;
    return cfg;
}

TEST_F(OpenTest, OpenSynchronisesThreeTimesThenIdentifiesTheBoard)
{
    vboard::BoardConfig cfg = vboard::BoardConfig::usb2();
    // Any version above 34 makes open read the build date as well, which gives the longest
    // sequence.
    cfg.cpldVersion = 40;
    vboard::Board &board = bus.attach(cfg);
    Camera cam = Camera::Auto();
    ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);

    const std::vector<vboard::ControlRecord> log = board.requestLog();
    // Three clock pairs make 6, the presence test 4, the version and build date registers 4, and
    // the firmware version 1: 15 in all.
    ASSERT_EQ(log.size(), 15u);
    for (int pair = 0; pair < 3; ++pair) {
        // Pair p occupies records 2p and 2p + 1, so the last pair is records 4 and 5 and the
        // presence test starts at 6.
        const Request b0 = control::FromRecord(log[2 * pair]);
        const Request b1 = control::FromRecord(log[2 * pair + 1]);
        // The first byte of each request carries its direction: 0xC0 is a vendor request from the
        // device to the host, 0xB0 reads the clock, and 0x40 is the opposite direction, for
        // sending the pair.
        EXPECT_EQ((std::vector<uint8_t>{b0.type, b0.request, b1.type, b1.request}),
                  (std::vector<uint8_t>{0xC0, 0xB0, 0x40, 0xB1}));
        EXPECT_EQ((std::vector<uint16_t>{b0.value, b0.index, b0.length, b1.value, b1.index, b1.length}),
                  (std::vector<uint16_t>{0, 0, 24, 0, 0, 16}));
        if (pair > 0) { // the waits are 100 ms at least
            // The gap runs from the second request of the previous pair to the first of this one:
            // for pair 1, from record 1 to record 2.
            EXPECT_GE(log[2 * pair].timeNs - log[2 * pair - 1].timeNs, 100000000);
        }
    }

    // The presence test: the saved value, a test value that differs from it, its read-back, the saved value
    // restored.
    const Request saved = control::FromRecord(log[6]);
    const Request test = control::FromRecord(log[7]);
    ASSERT_EQ(test.data.size(), 1u);
    // The expected request is built from the logged byte itself, so the test fixes the register
    // and the form of the request but not the value the board happens to hold.
    EXPECT_EQ(saved, CpldRead(4, saved.data[0]));
    // A test value equal to the saved one would prove nothing, as the read-back would match even
    // if the write had been lost.
    EXPECT_NE(test.data[0], saved.data[0]);
    EXPECT_LT(test.data[0], 255);
    const std::vector<Request> all = Requests(board);
    // Record 6 was checked above, so the comparison covers the remaining eight, 7 to 14, in exact
    // order. The final data bytes 3 and 20 are the firmware's major and minor number.
    const std::vector<Request> rest(all.begin() + 7, all.end());
    EXPECT_EQ(rest, (std::vector<Request>{CpldWrite(4, test.data[0]), CpldRead(4, test.data[0]),
                                          CpldWrite(4, saved.data[0]), CpldRead(0, 40), CpldRead(5, 22),
                                          CpldRead(6, 6), CpldRead(7, 6), {0xC0, 0x80, 0, 0, 2, {3, 20}}}));
}

TEST_F(OpenTest, TheBuildDateIsReadOnlyAfterVersionThirtyFourAndOnlyWithACpld)
{
    struct Case {
        bool hasCpld;
        uint8_t version;
        std::vector<uint8_t> registersRead; // after the presence test
    };
    // Versions 34 and 35 sit on both sides of the limit. The third case has a version well above
    // it but no CPLD, so not even register 0 may be read.
    const std::vector<Case> cases = {{true, 34, {0}}, {true, 35, {0, 5, 6, 7}}, {false, 40, {}}};
    for (const Case &c : cases) {
        vboard::BoardConfig cfg = vboard::BoardConfig::usb2();
        cfg.hasCpld = c.hasCpld;
        cfg.cpldVersion = c.version;
        vboard::Board &board = bus.attach(cfg);
        {
            Camera cam = Camera::Auto();
            ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
        }
        std::vector<uint8_t> read;
        const std::vector<Request> log = Requests(board);
        // Past the clock pairs and the presence test: 4 requests with a CPLD, 3 without (no restore).
        const size_t first = 6 + (c.hasCpld ? 4 : 3);
        // The register number is the high byte of the index, so 0x0500 means register 5. The loop
        // stops at the first request that is no CPLD access, which must then be the firmware
        // version request.
        for (size_t i = first; i < log.size() && log[i].request == 0xD6; ++i)
            read.push_back(static_cast<uint8_t>(log[i].index >> 8));
        EXPECT_EQ(read, c.registersRead) << "version " << int(c.version) << " cpld " << c.hasCpld;
        // The checked access throws if the log ends early, so a missing firmware request fails the
        // test and does not read past the end.
        EXPECT_EQ(log.at(first + read.size()).request, 0x80);
        bus.remove(board);
    }
}

TEST_F(OpenTest, ABoardWithoutCpldHasNoCpldInformation)
{
    vboard::BoardConfig cfg = vboard::BoardConfig::usb2();
    cfg.hasCpld = false;
    vboard::Board &board = bus.attach(cfg);
    KxUsbCameraLib cam;
    PellixCfg pcfg = control::DefaultCfg();
    ASSERT_EQ(cam.open(&pcfg), USB_CAMERA_NO_ERROR);
    const device_info_t &info = KxControlTestAccess::DeviceInfo(cam);
    EXPECT_FALSE(info.hasCpld);
    EXPECT_EQ(info.cpld_info.version, 0u);
    EXPECT_EQ(info.cpld_info.year, 0u);
    // Major and minor are packed into one byte each: 3 and 20 (0x14) give 0x0314.
    EXPECT_EQ(info.usb_info.usb_fw_version, 0x0314u);
    EXPECT_EQ(info.usb_info.vendor_id, 0x3E1Du);
    cam.close();
    (void)board;
}

// One board with the vendor id asked for and the three codes expected. A cfgVid of 0 selects by
// the product table; any other value selects by vendor id. The usbType is what open writes into
// the configuration, while devType and infType are what Pellix_getUsbType reports for the device
// and for its present link.
struct TypeCase {
    std::string name;
    vboard::BoardConfig board;
    Uint16 cfgVid;
    Uint8 usbType, devType, infType;
};

TEST_F(OpenTest, TheUsbTypeFollowsProductIdAndLinkSpeedAndIsWrittenBack)
{
    // Product 0D51 shows why both inputs matter: at 5000 it is USB_3 with codes 3 and 3, at 480 it
    // is USB_3_2 with codes 3 and 2. The last product is outside the table, so it needs its vendor
    // id to be found and gets USB_1.
    const std::vector<TypeCase> cases = {
        {"3E1D:3E1D high", Board(0x3E1D, 0x3E1D, 480), 0, USB_2, 2, 2},
        {"3E1D:0C41 high", Board(0x3E1D, 0x0C41, 480), 0, USB_2, 2, 2},
        {"04B4:0D51 super", Board(0x04B4, 0x0D51, 5000), 0, USB_3, 3, 3},
        {"04B4:0D51 high", Board(0x04B4, 0x0D51, 480), 0, USB_3_2, 3, 2},
        {"04B4:0D52 super+", Board(0x04B4, 0x0D52, 10000), 0, USB_3, 3, 3},
        {"3E1D:1234 by vendor id", Board(0x3E1D, 0x1234, 480), 0x3E1D, USB_1, 1, 2},
    };
    for (const TypeCase &c : cases) {
        vboard::Board &board = bus.attach(c.board);
        PellixCfg cfg = control::DefaultCfg();
        cfg.u16Vid = c.cfgVid;
        // Cleared so that the code checked below can only have come from open.
        cfg.usbType = 0;
        {
            Camera cam = Camera::Auto(cfg);
            ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR) << c.name;
            EXPECT_EQ(cam.cfg().u16Vid, c.board.vid) << c.name;
            EXPECT_EQ(cam.cfg().usbType, c.usbType) << c.name;
            Uint8 dev = 0, inf = 0;
            EXPECT_EQ(Pellix_getUsbType(cam.handle(), &dev, &inf), USB_CAMERA_NO_ERROR) << c.name;
            EXPECT_EQ(dev, c.devType) << c.name;
            EXPECT_EQ(inf, c.infType) << c.name;
        }
        bus.remove(board);
    }
}

TEST_F(OpenTest, AProductOutsideTheTableIsFoundOnlyByItsVendorId)
{
    bus.attach(Board(0x3E1D, 0x1234, 480));
    Camera any = Camera::Auto();
    EXPECT_EQ(any.status(), USB_CAMERA_USB_CREATE_ERROR);
    Uint8 dev = 0, inf = 0;
    // After a failed open the query returns the same creation error.
    EXPECT_EQ(Pellix_getUsbType(any.handle(), &dev, &inf), USB_CAMERA_USB_CREATE_ERROR);
    PellixCfg cfg = control::DefaultCfg();
    cfg.u16Vid = 0x3E1D;
    EXPECT_EQ(Camera::Auto(cfg).status(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(Camera::ByIndex(0, cfg).status(), USB_CAMERA_NO_ERROR);
}

// One configuration and the status open must return for it. Each row moves a single value to or
// just past a limit and leaves the others valid, so a wrong status points at that value.
struct RangeCase {
    std::string name;
    Uint32 width, height;
    Uint8 pixelBytes;
    Uint32 transLvl;
    Uint32 status;
};

TEST_F(OpenTest, ConfigurationValuesOutOfRangeAreRefused)
{
    // Accepted are 1 to 65535 for width and height, 1 or 2 pixel bytes, and a level up to 128. The
    // rows at 65535 set the other side to 1, which keeps the frame small and tests the side by
    // itself.
    const std::vector<RangeCase> cases = {
        {"width 0", 0, 480, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {"width 65536", 65536, 1, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {"width 65535", 65535, 1, 1, 0, USB_CAMERA_NO_ERROR},
        {"height 0", 640, 0, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {"height 65536", 1, 65536, 1, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {"height 65535", 1, 65535, 1, 0, USB_CAMERA_NO_ERROR},
        {"pixel bytes 0", 640, 480, 0, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {"pixel bytes 2", 640, 480, 2, 0, USB_CAMERA_NO_ERROR},
        {"pixel bytes 3", 640, 480, 3, 0, USB_CAMERA_SIZE_EXCEED_ERROR},
        {"level 128", 640, 480, 1, 128, USB_CAMERA_NO_ERROR},
        {"level 129", 640, 480, 1, 129, USB_CAMERA_SIZE_EXCEED_ERROR},
    };
    bus.attach(vboard::BoardConfig::usb2());
    for (const RangeCase &c : cases) {
        PellixCfg cfg = control::DefaultCfg();
        cfg.u32Width = c.width;
        cfg.u32Height = c.height;
        cfg.u8PixelBytes = c.pixelBytes;
        cfg.u32TransLvl = c.transLvl;
        EXPECT_EQ(Camera::ByIndex(0, cfg).status(), c.status) << c.name;
    }
}

TEST_F(OpenTest, SixteenThirtyTwoSensorsNeedFirmwareThreeTwenty)
{
    // With major number 3 these are firmware 3.19 and 3.20, the last refused version and the first
    // accepted one.
    for (uint8_t minor : {19, 20}) {
        vboard::BoardConfig bcfg = vboard::BoardConfig::usb2();
        bcfg.fwMinor = minor;
        vboard::Board &board = bus.attach(bcfg);
        PellixCfg cfg = control::DefaultCfg();
        cfg.emI2cMode = I2C_MODE_16_32;
        EXPECT_EQ(Camera::ByIndex(0, cfg).status(),
                  minor == 20 ? USB_CAMERA_NO_ERROR : USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
        bus.remove(board);
    }
}

// Which of the boards on the bus received requests.
std::vector<bool> Touched(vboard::Bus &bus)
{
    std::vector<bool> out;
    // The result follows the bus's own board numbering, not libusb's order; the caller expects
    // false for both, so the difference does not matter there.
    for (size_t i = 0; i < bus.boardCount(); ++i)
        out.push_back(!bus.board(i).requestLog().empty());
    return out;
}

TEST_F(OpenTest, WithTwoBoardsOpenTakesTheFirstOrTheIndexedOne)
{
    bus.attach(vboard::BoardConfig::usb2());
    bus.attach(vboard::BoardConfig::usb3());
    std::vector<vboard::Board *> order = control::InLibusbOrder(bus);
    ASSERT_EQ(order.size(), 2u);

    {
        Camera first = Camera::Auto();
        ASSERT_EQ(first.status(), USB_CAMERA_NO_ERROR);
        // The two boards have different vendor ids, 0x3E1D and 0x04B4, so the id written back
        // tells which one was opened.
        EXPECT_EQ(first.cfg().u16Vid, order[0]->config().vid);
        EXPECT_FALSE(order[0]->requestLog().empty());
        EXPECT_TRUE(order[1]->requestLog().empty());
    }
    // Without this the requests of the first open would make the board look touched by the second.
    order[0]->clearLog();
    {
        Camera second = Camera::ByIndex(1);
        ASSERT_EQ(second.status(), USB_CAMERA_NO_ERROR);
        EXPECT_EQ(second.cfg().u16Vid, order[1]->config().vid);
        EXPECT_TRUE(order[0]->requestLog().empty());
        EXPECT_FALSE(order[1]->requestLog().empty());
    }
    order[1]->clearLog();
    // Index 2 is one past the last board. The open must fail without falling back to another
    // board, and neither log may grow.
    Camera beyond = Camera::ByIndex(2);
    EXPECT_EQ(beyond.status(), USB_CAMERA_USB_CREATE_ERROR);
    EXPECT_EQ(Touched(bus), (std::vector<bool>{false, false}));
}

TEST_F(OpenTest, ABoardThatFailsToInitialiseIsClosedAndTheNextOneTried)
{
    vboard::BoardConfig old = vboard::BoardConfig::usb2();
    old.fwMinor = 19;
    bus.attach(old);
    bus.attach(vboard::BoardConfig::usb2());
    std::vector<vboard::Board *> order = control::InLibusbOrder(bus);
    // Whichever comes first, the 3.20 board is the one that stays open.
    PellixCfg cfg = control::DefaultCfg();
    // This sensor mode is what makes the 3.19 board fail; in other modes it would open.
    cfg.emI2cMode = I2C_MODE_16_32;
    Camera cam = Camera::Auto(cfg);
    ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
    Uint32 value = 0;
    for (vboard::Board *b : order)
        b->clearLog();
    // One register read reveals which board is behind the handle: it adds one request to the 3.20
    // board's freshly cleared log and none to the other.
    EXPECT_EQ(Pellix_readReg_16_32(cam.handle(), 0x20, 1, &value), USB_CAMERA_NO_ERROR);
    for (vboard::Board *b : order)
        EXPECT_EQ(b->requestLog().size(), b->config().fwMinor == 20 ? 1u : 0u);
    // By index the failing board stays open and reports the failure.
    for (size_t i = 0; i < order.size(); ++i) {
        // An open by index does not move on to the other board, so the status is that of the board
        // at this index.
        if (order[i]->config().fwMinor == 19) {
            EXPECT_EQ(Camera::ByIndex(static_cast<Uint32>(i), cfg).status(), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
        }
    }
}

// A candidate that opened has written its vendor id back before it failed: the devices after it are then
// matched by that vendor id alone, so a product outside the table can follow a table board that failed.
TEST_F(OpenTest, AfterAFailedCandidateLaterDevicesMatchByItsVendorId)
{
    vboard::BoardConfig failing = vboard::BoardConfig::usb2();
    failing.fwMinor = 19;
    vboard::BoardConfig offTable = Board(0x3E1D, 0x1234, 480);
    // Both orders of attaching are tried, but which branch below applies is decided by the
    // enumeration order actually found.
    for (bool tableFirst : {true, false}) {
        vboard::Board &a = bus.attach(tableFirst ? failing : offTable);
        vboard::Board &b = bus.attach(tableFirst ? offTable : failing);
        const std::vector<vboard::Board *> order = control::InLibusbOrder({&a, &b});
        ASSERT_EQ(order.size(), 2u);
        const bool failingFirst = order[0]->config().pid == 0x3E1D;
        PellixCfg cfg = control::DefaultCfg();
        cfg.emI2cMode = I2C_MODE_16_32;
        Camera cam = Camera::Auto(cfg);
        if (failingFirst) {
            // The failed board left 0x3E1D in the configuration, so product 0x1234 now matches by
            // vendor id and opens as USB_1.
            EXPECT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
            EXPECT_EQ(cam.cfg().usbType, USB_1);
        } else {
            // Here the off-table board comes first, while no vendor id is set, and is passed over.
            // The table board then fails, and its error is what open returns.
            EXPECT_EQ(cam.status(), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
        }
        // Both boards share this vendor id, so the value is the same in either branch.
        EXPECT_EQ(cam.cfg().u16Vid, 0x3E1D);
        cam.close();
        bus.remove(a);
        bus.remove(b);
    }
}

TEST_F(OpenTest, ABoardThatCannotBeOpenedIsSkippedByConfigurationAndCountedByIndex)
{
    bus.attach(vboard::BoardConfig::usb2());
    bus.attach(vboard::BoardConfig::usb3());
    std::vector<vboard::Board *> order = control::InLibusbOrder(bus);
    ASSERT_EQ(order.size(), 2u);
    control::UnopenableNode locked(*order[0]);
    ASSERT_TRUE(locked.active());

    {
        Camera cam = Camera::Auto();
        ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
        EXPECT_EQ(cam.cfg().u16Vid, order[1]->config().vid);
    }
    // The locked board keeps index 0, so this open fails and does not slide on to the second
    // board.
    EXPECT_EQ(Camera::ByIndex(0).status(), USB_CAMERA_USB_CREATE_ERROR);
    EXPECT_EQ(Camera::ByIndex(1).status(), USB_CAMERA_NO_ERROR);
    EXPECT_TRUE(order[0]->requestLog().empty());

    // The first guard is still in scope, so from here on neither board can be opened.
    control::UnopenableNode alsoLocked(*order[1]);
    EXPECT_EQ(Camera::Auto().status(), USB_CAMERA_USB_CREATE_ERROR);
}

TEST_F(OpenTest, ReconfigurationPausesTheStreamAndKeepsTheOldConfigurationWhenRefused)
{
    vboard::Board &board = bus.attach(vboard::BoardConfig::usb2());
    Camera cam = Camera::Auto();
    ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
    board.clearLog();

    PellixCfg bad = control::DefaultCfg();
    bad.u32Width = 0;
    EXPECT_EQ(Pellix_setCamCfg(cam.handle(), &bad), USB_CAMERA_SIZE_EXCEED_ERROR);
    // The pause is sent before the values are checked, so a refused configuration still produces
    // this one write and nothing after it.
    EXPECT_EQ(Requests(board), std::vector<Request>{CpldWrite(3, 0x40)});
    PellixCfg now{};
    Pellix_getSensorCfg(cam.handle(), &now);
    EXPECT_EQ(now.u32Width, 640u);

    board.clearLog();
    PellixCfg good = control::DefaultCfg();
    good.u32Width = 320;
    // Neither this id nor the type below fits the attached board. The call succeeds all the same,
    // and both values must come back unchanged, unlike with open, which overwrites them.
    good.u16Vid = 0x1234;
    good.usbType = 9;
    EXPECT_EQ(Pellix_setCamCfg(cam.handle(), &good), USB_CAMERA_NO_ERROR);
    // Nothing is written back; the board information is read again.
    EXPECT_EQ(good.u16Vid, 0x1234);
    EXPECT_EQ(good.usbType, 9);
    const std::vector<Request> log = Requests(board);
    ASSERT_FALSE(log.empty());
    // The pause has to come first and the firmware version request last; what lies between is left
    // open.
    EXPECT_EQ(log.front(), CpldWrite(3, 0x40));
    EXPECT_EQ(log.back().request, 0x80);
    Pellix_getSensorCfg(cam.handle(), &now);
    EXPECT_EQ(now.u32Width, 320u);
}

TEST_F(OpenTest, ReconfigurationClearsDropDataWhateverItsOutcome)
{
    bus.attach(vboard::BoardConfig::usb2());
    KxUsbCameraLib cam;
    PellixCfg cfg = control::DefaultCfg();
    ASSERT_EQ(cam.open(&cfg), USB_CAMERA_NO_ERROR);
    // Three pixel bytes are refused and two accepted, so the flag is checked on the error path as
    // well as on the successful one.
    cfg.u8PixelBytes = 3;
    EXPECT_EQ(cam.setCamCfg(&cfg), USB_CAMERA_SIZE_EXCEED_ERROR);
    EXPECT_FALSE(KxControlTestAccess::DropData(cam));
    cfg.u8PixelBytes = 2;
    EXPECT_EQ(cam.setCamCfg(&cfg), USB_CAMERA_NO_ERROR);
    EXPECT_FALSE(KxControlTestAccess::DropData(cam));
    cam.close();
}

// setCamCfg may run while another thread captures: the capture goes on, the reconfiguration succeeds each
// time, and drop_data is clear at the end. (The thread-sanitizer build checks the hand-over itself.)
TEST_F(OpenTest, ReconfigurationBesideARunningCapture)
{
    vboard::BoardConfig bcfg = vboard::BoardConfig::usb2();
    bcfg.width = 64;
    bcfg.height = 16;
    bus.attach(bcfg);
    KxUsbCameraLib cam;
    PellixCfg cfg = control::DefaultCfg();
    cfg.u32Width = 64;
    cfg.u32Height = 16;
    ASSERT_EQ(cam.open(&cfg), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(cam.beginCapture(), USB_CAMERA_NO_ERROR);

    // These two atomics are the only test variables both threads change or poll. The capturing
    // thread alone calls capture, read and del, while this thread calls setCamCfg.
    std::atomic<bool> stop{false};
    std::atomic<int> captures{0};
    std::thread capturer([&] {
        while (!stop.load()) {
            // A task error means the stream has ended, so the thread stops and does not spin on a
            // capture that cannot run.
            if (cam.capture() == USB_CAMERA_USB_TASK_ERROR)
                break;
            ++captures;
            PellixOutData *frame = nullptr;
            // Takes out every finished frame before the next capture; each successful read is
            // followed by a del that gives the frame up.
            while (cam.read(frame) == USB_CAMERA_NO_ERROR)
                cam.del();
        }
    });
    for (int round = 0; round < 6; ++round) {
        PellixCfg next = cfg;
        // Even rounds set 32 and odd rounds 16, so each call really changes the frame size under
        // the running capture. Round 5 ends on 16, the height of the board.
        next.u32Height = round % 2 == 0 ? 32 : 16;
        // The checks in this loop must not be ASSERT: returning from the test with the thread
        // still joinable would terminate the program.
        EXPECT_EQ(cam.setCamCfg(&next), USB_CAMERA_NO_ERROR) << round;
        EXPECT_FALSE(KxControlTestAccess::DropData(cam)) << round;
    }
    stop = true;
    // The capturing thread has to be finished before endCapture and close, so that no capture is
    // under way while the stream is taken down.
    capturer.join();
    EXPECT_GT(captures.load(), 0);
    EXPECT_EQ(cam.endCapture(), USB_CAMERA_NO_ERROR);
    cam.close();
}

TEST(PrintUsbVersion, PrintsMajorAndTheHighNibbleOfMinor)
{
    testing::internal::CaptureStdout();
    // The high byte is the major number and the upper half of the low byte the minor: 0x0210 gives
    // 2 and 1. The lowest digit is not printed.
    printUSBVersion(0x0210);
    printUSBVersion(0x0320);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usb version:2.1\nusb version:3.2\n");
}

} // namespace
