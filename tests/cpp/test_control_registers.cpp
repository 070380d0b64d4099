// The vendor-request channel and the register operations, on the wire: every width's setup packet and data
// bytes, the firmware gate of the 16/32-bit pair, the I2C status byte (and the checked read that reports it
// in every width), short, stalled and unanswered requests, and an object with no device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control_board.h"
#include "virtual_board.h"

namespace {

using control::Camera;
using control::Request;
using control::Requests;

// Address of the chip most cases talk to. It travels in the high byte of wValue, so 0x20 shows up
// in the expected packets as 0x2000.
constexpr uint8_t SENSOR = 0x20;

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper"; }

    // A board of the given kind, alone on the bus (the previous one is unplugged), opened with cfg and with
    // its log cleared.
    Camera Open(const vboard::BoardConfig &board_cfg, const PellixCfg &cfg = control::DefaultCfg())
    {
        // Null on the first call of a test, when there is nothing to unplug. Tests that call Open
        // in a loop close their camera at the end of each round, before the board under it is
        // removed here.
        if (board != nullptr)
            bus.remove(*board);
        board = &bus.attach(board_cfg);
        Camera cam = Camera::Auto(cfg);
        // Not an ASSERT: GoogleTest's fatal assertions return without a value and so cannot be
        // used in a function that returns a Camera.
        EXPECT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
        // Whatever opening put in the log is dropped, so a test can compare the whole log with the
        // requests of its own calls.
        board->clearLog();
        return cam;
    }

    vboard::Bus bus;
    vboard::Board *board = nullptr;
};

struct WriteCase {
    std::string name;
    Uint32 (*write)(PellixHandle, Uint32, Uint32, Uint32);
    Uint32 ship, reg, value;
    Request wire;
};

TEST_F(RegisterTest, WritesSendTheSetupPacketAndValueBytesOfTheirWidth)
{
    // Several arguments are wider than their field, to show where they are cut. Chip 0x120 keeps
    // 0x20; value 0x1C0 keeps 0xC0 in an 8-bit write, and 0x1ABCD keeps AB CD in a 16-bit one. An
    // 8-bit register number goes in the high byte of wIndex, so 0x1234 becomes 0x34 and then
    // 0x3400, while a 16-bit one fills wIndex, so 0x51234 becomes 0x1234. Value bytes go out most
    // significant first.
    const std::vector<WriteCase> cases = {
        {"8_8", Pellix_writeReg_8_8, SENSOR, 0x1234, 0x1C0, {0x40, 0xD7, 0x2000, 0x3400, 1, {0xC0}}},
        {"8_8 cpld", Pellix_writeReg_8_8, 0x46, 3, 0x1C0, {0x40, 0xD7, 0x4600, 0x0300, 1, {0xC0}}},
        {"8_16", Pellix_writeReg_8_16, 0x120, 0x12, 0x1ABCD, {0x40, 0xD5, 0x2000, 0x1200, 2, {0xAB, 0xCD}}},
        {"16_8", Pellix_writeReg_16_8, SENSOR, 0x1234, 0x5A, {0x40, 0xE0, 0x2000, 0x1234, 1, {0x5A}}},
        {"16_16", Pellix_writeReg_16_16, SENSOR, 0x1234, 0xABCD, {0x40, 0xE1, 0x2000, 0x1234, 2, {0xAB, 0xCD}}},
        {"16_32", Pellix_writeReg_16_32, SENSOR, 0x51234, 0x12345678,
         {0x40, 0xE5, 0x2000, 0x1234, 4, {0x12, 0x34, 0x56, 0x78}}},
    };
    Camera cam = Open(vboard::BoardConfig::usb2());
    for (const WriteCase &c : cases) {
        board->clearLog();
        EXPECT_EQ(c.write(cam.handle(), c.ship, c.reg, c.value), USB_CAMERA_NO_ERROR) << c.name;
        EXPECT_EQ(Requests(*board), std::vector<Request>{c.wire}) << c.name;
    }
    EXPECT_EQ(board->cpldRegister(3), 0xC0);
    // Both widths were written at 0x1234, and the board holds a value for each: the later
    // 16/32-bit write leaves the 16/16-bit value at 0xABCD.
    EXPECT_EQ(board->sensorRegister(SENSOR, vboard::RegWidth::W16_16, 0x1234), 0xABCDu);
    EXPECT_EQ(board->sensorRegister(SENSOR, vboard::RegWidth::W16_32, 0x1234), 0x12345678u);
}

// The register appears twice because an 8-bit width cuts it: 0x1234 as passed is register 0x34 on
// the board, so the value has to be planted there.
struct ReadCase {
    std::string name;
    Uint32 (*read)(PellixHandle, Uint32, Uint32, Uint32 *);
    vboard::RegWidth width;
    Uint32 reg;   // as passed
    uint16_t at;  // as the board stores it
    Uint32 value;
    Request wire;
};

// The requested length is the value's bytes plus one for the status, so a 16-bit read asks for 3
// and a 32-bit read for 5. The last data byte in each packet is that status, 0 here.
TEST_F(RegisterTest, ReadsAskForTheValueAndAStatusByteAndAssembleMostSignificantFirst)
{
    const std::vector<ReadCase> cases = {
        {"8_8", Pellix_readReg_8_8, vboard::RegWidth::W8_8, 0x1234, 0x34, 0x5A,
         {0xC0, 0xD6, 0x2000, 0x3400, 2, {0x5A, 0}}},
        {"8_16", Pellix_readReg_8_16, vboard::RegWidth::W8_16, 0x1234, 0x34, 0xABCD,
         {0xC0, 0xD4, 0x2000, 0x3400, 3, {0xAB, 0xCD, 0}}},
        {"16_8", Pellix_readReg_16_8, vboard::RegWidth::W16_8, 0x1234, 0x1234, 0xA5,
         {0xC0, 0xDF, 0x2000, 0x1234, 2, {0xA5, 0}}},
        {"16_16", Pellix_readReg_16_16, vboard::RegWidth::W16_16, 0x1234, 0x1234, 0xBEEF,
         {0xC0, 0xE2, 0x2000, 0x1234, 3, {0xBE, 0xEF, 0}}},
        {"16_32", Pellix_readReg_16_32, vboard::RegWidth::W16_32, 0x1234, 0x1234, 0x12345678,
         {0xC0, 0xE6, 0x2000, 0x1234, 5, {0x12, 0x34, 0x56, 0x78, 0}}},
    };
    Camera cam = Open(vboard::BoardConfig::usb2());
    for (const ReadCase &c : cases) {
        board->setSensorRegister(SENSOR, c.width, c.at, c.value);
        board->clearLog();
        Uint32 value = 0;
        EXPECT_EQ(c.read(cam.handle(), SENSOR, c.reg, &value), USB_CAMERA_NO_ERROR) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(Requests(*board), std::vector<Request>{c.wire}) << c.name;
    }
}

struct GateCase {
    uint8_t major, minor;
    bool sends;
};

// The cases sit on both sides of the limits: 3.19 is one short, 3.20 is the first accepted, and
// 3.255 is the highest minor a byte can hold. 4.0 and 2.30 show that another major number is
// refused, even a newer one or one with a minor above 20.
TEST_F(RegisterTest, TheSixteenThirtyTwoPairNeedsFirmwareThreeTwentyToThreeTwoFiftyFive)
{
    const std::vector<GateCase> cases = {{3, 19, false}, {3, 20, true}, {3, 255, true}, {4, 0, false}, {2, 30, false}};
    for (const GateCase &c : cases) {
        vboard::BoardConfig cfg = vboard::BoardConfig::usb2();
        cfg.fwMajor = c.major;
        cfg.fwMinor = c.minor;
        Camera cam = Open(cfg);
        vboard::Board &b = *board;
        // A marker the accepted read must replace with 2 and the refused read must leave in place.
        Uint32 value = 0xDEADBEEF;
        const std::string at = std::to_string(c.major) + "." + std::to_string(c.minor);
        if (c.sends) {
            EXPECT_EQ(Pellix_writeReg_16_32(cam.handle(), SENSOR, 1, 2), USB_CAMERA_NO_ERROR) << at;
            EXPECT_EQ(Pellix_readReg_16_32(cam.handle(), SENSOR, 1, &value), USB_CAMERA_NO_ERROR) << at;
            EXPECT_EQ(value, 2u) << at;
            EXPECT_EQ(b.requestLog().size(), 2u) << at;
        } else {
            EXPECT_EQ(Pellix_writeReg_16_32(cam.handle(), SENSOR, 1, 2), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) << at;
            EXPECT_EQ(Pellix_readReg_16_32(cam.handle(), SENSOR, 1, &value), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR)
                << at;
            EXPECT_EQ(value, 0xDEADBEEFu) << at;
            EXPECT_TRUE(b.requestLog().empty()) << at;
        }
        cam.close();
    }
}

struct StatusCase {
    std::string name;
    vboard::BoardConfig board;
    Uint32 narrow; // readReg_8_8's result with status byte 7
};

vboard::BoardConfig WithProduct(vboard::BoardConfig cfg, uint16_t vid, uint16_t pid, uint32_t speed)
{
    cfg.vid = vid;
    cfg.pid = pid;
    cfg.speedMbps = speed;
    return cfg;
}

// The plain reads that report the status hand back the raw byte as their result and still deliver
// the value. The checked read further down instead maps the byte to an error code and withholds
// the value.
TEST_F(RegisterTest, EightBitReadsReportTheI2cStatusByteOnlyOnDeviceTypeThree)
{
    // The third board runs at 480 Mbps and still has to report the status, so a high-speed link
    // does not by itself switch the report off.
    const std::vector<StatusCase> cases = {
        {"usb2 (type 2)", vboard::BoardConfig::usb2(), 0},
        {"0x0D51 SuperSpeed (type 3)", vboard::BoardConfig::usb3(), vboard::I2C_NACK},
        {"0x0D52 high speed (type 3, code 4)", WithProduct(vboard::BoardConfig::usb3Marker(), 0x04B4, 0x0D52, 480),
         vboard::I2C_NACK},
    };
    for (const StatusCase &c : cases) {
        Camera cam = Open(c.board);
        vboard::Board &b = *board;
        b.setSensorRegister(SENSOR, vboard::RegWidth::W8_8, 0x10, 0x5A);
        b.setSensorRegister(SENSOR, vboard::RegWidth::W8_16, 0x10, 0x1234);
        b.setSensorRegister(SENSOR, vboard::RegWidth::W16_32, 0x10, 0x12345678);
        // The registers keep their values, so each read below gets both good data and a NACK, and
        // its result shows whether that call looks at the status byte.
        b.setI2cStatus(SENSOR, vboard::I2C_NACK);
        Uint32 value = 0;
        EXPECT_EQ(Pellix_readReg_8_8(cam.handle(), SENSOR, 0x10, &value), c.narrow) << c.name;
        EXPECT_EQ(value, 0x5Au) << c.name;
        // The other narrow reads never look at the status byte; the 16/32-bit read always reports it.
        EXPECT_EQ(Pellix_readReg_8_16(cam.handle(), SENSOR, 0x10, &value), USB_CAMERA_NO_ERROR) << c.name;
        EXPECT_EQ(value, 0x1234u) << c.name;
        EXPECT_EQ(Pellix_readReg_16_32(cam.handle(), SENSOR, 0x10, &value), vboard::I2C_NACK) << c.name;
        EXPECT_EQ(value, 0x12345678u) << c.name;
        cam.close();
    }
}

TEST_F(RegisterTest, AShortReplyIsSuccessAndLeavesTheRestOfTheBufferAlone)
{
    Camera cam = Open(vboard::BoardConfig::usb2());
    board->setUserArea(0, {1, 2, 3, 4, 5, 6, 7, 8});
    board->setRequestFault(0xF7, vboard::Fault::Short, 1, 3);
    // Filled with 0xEE so that untouched bytes can be told from received zeros: the fault lets 3
    // of 8 bytes through, and the other five must stay 0xEE.
    std::vector<Uint8> buf(8, 0xEE);
    Uint32 count = 0;
    EXPECT_EQ(Pellix_VRCMD(cam.handle(), 0xF7, 0x80, 0x1C00, 0x0800, 8, buf.data(), &count), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(buf, (std::vector<Uint8>{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    // A register read's missing bytes read as 0: its reply buffer starts cleared.
    board->setSensorRegister(SENSOR, vboard::RegWidth::W16_16, 0x22, 0xABCD);
    board->setRequestFault(0xE2, vboard::Fault::Short, 1, 1);
    Uint32 value = 0;
    EXPECT_EQ(Pellix_readReg_16_16(cam.handle(), SENSOR, 0x22, &value), USB_CAMERA_NO_ERROR);
    // Of the three bytes requested, one arrives, 0xAB. It is still the most significant one, so
    // the result is 0xAB00 and not 0x00AB.
    EXPECT_EQ(value, 0xAB00u);
}

struct FaultCase {
    std::string name;
    uint8_t request;
    vboard::Fault fault;
    std::function<Uint32(PellixHandle)> call;
};

TEST_F(RegisterTest, AStalledOrUnansweredRequestIsAVendorCommandError)
{
    // Declared before the table, because some of the lambdas in it hold a reference to this
    // variable.
    Uint32 value = 0;
    const std::vector<FaultCase> cases = {
        {"read 8_8 stalls", 0xD6, vboard::Fault::Stall,
         [&](PellixHandle h) { return Pellix_readReg_8_8(h, SENSOR, 1, &value); }},
        {"write 8_16 stalls", 0xD5, vboard::Fault::Stall,
         [](PellixHandle h) { return Pellix_writeReg_8_16(h, SENSOR, 1, 2); }},
        {"read 16_32 stalls", 0xE6, vboard::Fault::Stall,
         [&](PellixHandle h) { return Pellix_readReg_16_32(h, SENSOR, 1, &value); }},
        {"read 16_16 times out", 0xE2, vboard::Fault::Timeout,
         [&](PellixHandle h) { return Pellix_readReg_16_16(h, SENSOR, 1, &value); }},
    };
    Camera cam = Open(vboard::BoardConfig::usb2());
    for (const FaultCase &c : cases) {
        board->setRequestFault(c.request, c.fault, 1);
        board->clearLog();
        EXPECT_EQ(c.call(cam.handle()), USB_CAMERA_VR_COMMAND_ERROR) << c.name;
        ASSERT_EQ(board->requestLog().size(), 1u) << c.name; // one call, one transfer: no retry
        EXPECT_EQ(board->requestLog()[0].bRequest, c.request) << c.name;
    }
    // The data count reports the requested length whatever became of the transfer.
    board->setRequestFault(0xF7, vboard::Fault::Stall, 1);
    Uint8 buf[4] = {};
    Uint32 count = 0;
    EXPECT_EQ(Pellix_VRCMD(cam.handle(), 0xF7, 0x80, 0x1C00, 0x0400, 4, buf, &count), USB_CAMERA_VR_COMMAND_ERROR);
    EXPECT_EQ(count, 4u);
}

// The direction argument is combined with the vendor type 0x40: 0x01 gives request type 0x41 here,
// and 0x80 gives the 0xC0 seen in reads.
TEST_F(RegisterTest, TheRawChannelPassesDirectionBitsAndSendsWithoutDataStage)
{
    Camera cam = Open(vboard::BoardConfig::usb2());
    Uint32 count = 99;
    // No data stage means length 0, and then a null buffer is accepted. The result is not checked;
    // the test looks at the packet and at the count, which must change from 99 to 0.
    Pellix_VRCMD(cam.handle(), 0x55, 0x01, 0x1234, 0x5678, 0, nullptr, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{0x41, 0x55, 0x1234, 0x5678, 0, {}}}));
}

TEST_F(RegisterTest, AnObjectWithNoDeviceSendsNothing)
{
    // Attached directly, since Open expects the camera to come up. The log is not cleared either,
    // so the empty log required at the end covers the failed opening too.
    board = &bus.attach(vboard::BoardConfig::usb2());
    Camera cam = Camera::ByIndex(1); // the only board is index 0
    ASSERT_EQ(cam.status(), USB_CAMERA_USB_CREATE_ERROR);
    Uint32 value = 7, count = 7;
    Uint8 buf[4] = {};
    PellixHandle h = cam.handle();
    const std::vector<std::pair<std::string, Uint32>> results = {
        {"writeReg_8_8", Pellix_writeReg_8_8(h, SENSOR, 1, 1)},
        {"readReg_8_8", Pellix_readReg_8_8(h, SENSOR, 1, &value)},
        {"writeReg_16_16", Pellix_writeReg_16_16(h, SENSOR, 1, 1)},
        {"readReg_16_8", Pellix_readReg_16_8(h, SENSOR, 1, &value)},
        {"writeSensorReg", Pellix_writeSensorReg(h, 1, 1)},
        {"readSensorReg", Pellix_readSensorReg(h, 1, &value)},
        {"readRegChecked", Pellix_readRegChecked(h, I2C_MODE_16_16, SENSOR, 1, &value)},
        {"VRCMD", Pellix_VRCMD(h, 0x80, 0x80, 0, 0, 2, buf, &count)},
        {"readUserData", Pellix_readUserData(h, 0, 4, buf)},
        {"writeUserData", Pellix_writeUserData(h, 0, 4, buf)},
        {"getboardConfig", Pellix_getboardConfig(h, 0x80, 0, 0, 2, buf)},
        {"setboardConfig", Pellix_setboardConfig(h, 0x99, 0, 0, 2, buf)},
    };
    for (const auto &r : results)
        EXPECT_EQ(r.second, USB_CAMERA_USB_CREATE_ERROR) << r.first;
    // Left at 7: with no device the count is not written at all, unlike a transfer that stalls,
    // where it is set to the requested length.
    EXPECT_EQ(count, 7u);
    // Without firmware information the 16/32-bit pair is refused by its gate before anything else.
    EXPECT_EQ(Pellix_readReg_16_32(h, SENSOR, 1, &value), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
    // The configuration report needs no device.
    PellixCfg out{};
    out.u32CameraType = 5;
    out.u32Size = 6;
    EXPECT_EQ(Pellix_getSensorCfg(h, &out), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(out.u32CameraType, 5u);
    EXPECT_EQ(out.u32Size, 6u);
    EXPECT_TRUE(board->requestLog().empty());
}

struct SensorCase {
    i2c_mode mode;
    uint8_t writeRequest, readRequest;
};

// The sensor calls take neither chip nor width as arguments; both come from the configuration the
// camera was opened with, so each case opens a new camera.
TEST_F(RegisterTest, SensorRegistersUseTheConfiguredWidthAndAddress)
{
    const std::vector<SensorCase> cases = {{I2C_MODE_8_8, 0xD7, 0xD6},
                                           {I2C_MODE_8_16, 0xD5, 0xD4},
                                           {I2C_MODE_16_8, 0xE0, 0xDF},
                                           {I2C_MODE_16_16, 0xE1, 0xE2},
                                           {I2C_MODE_16_32, 0xE5, 0xE6}};
    for (const SensorCase &c : cases) {
        vboard::BoardConfig bcfg = vboard::BoardConfig::usb2();
        bcfg.sensors = {0x36};
        PellixCfg cfg = control::DefaultCfg();
        cfg.u32I2cAddr = 0x36;
        cfg.emI2cMode = c.mode;
        Camera cam = Open(bcfg, cfg);
        vboard::Board &b = *board;
        Uint32 value = 0;
        // Register 0x0102 suits the 8-bit widths as well: write and read both cut it to 0x02 and
        // so meet at the same register. The value 0x42 fits in the narrowest width.
        EXPECT_EQ(Pellix_writeSensorReg(cam.handle(), 0x0102, 0x42), USB_CAMERA_NO_ERROR) << c.mode;
        EXPECT_EQ(Pellix_readSensorReg(cam.handle(), 0x0102, &value), USB_CAMERA_NO_ERROR) << c.mode;
        EXPECT_EQ(value, 0x42u) << c.mode;
        std::vector<vboard::ControlRecord> log = b.requestLog();
        ASSERT_EQ(log.size(), 2u) << c.mode;
        EXPECT_EQ(log[0].bRequest, c.writeRequest) << c.mode;
        EXPECT_EQ(log[1].bRequest, c.readRequest) << c.mode;
        EXPECT_EQ(log[0].wValue, 0x3600) << c.mode;
        cam.close();
    }
}

TEST_F(RegisterTest, AnUnknownSensorWidthIsRefusedWithoutARequest)
{
    // The five widths are numbered 0 to 4, so 5 is just past the end and -1 just before the start.
    // Opening succeeds with such a configuration; the sensor calls are where the width is refused.
    for (int mode : {5, -1}) {
        PellixCfg cfg = control::DefaultCfg();
        cfg.emI2cMode = static_cast<i2c_mode>(mode);
        Camera cam = Open(vboard::BoardConfig::usb2(), cfg);
        vboard::Board &b = *board;
        Uint32 value = 0;
        EXPECT_EQ(Pellix_writeSensorReg(cam.handle(), 1, 1), USB_CAMERA_VR_COMMAND_ERROR) << mode;
        EXPECT_EQ(Pellix_readSensorReg(cam.handle(), 1, &value), USB_CAMERA_VR_COMMAND_ERROR) << mode;
        EXPECT_TRUE(b.requestLog().empty()) << mode;
        cam.close();
    }
}

TEST_F(RegisterTest, SensorConfigReportsTheCameraAndKeepsTheCallersOwnFields)
{
    PellixCfg cfg = control::DefaultCfg();
    cfg.u32Width = 320;
    cfg.u32Height = 240;
    cfg.u8PixelBytes = 2;
    cfg.u8PixelBits = 10;
    cfg.u32I2cAddr = 0x20;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_YUV;
    cfg.u32TransLvl = 64;
    Camera cam = Open(vboard::BoardConfig::usb3(), cfg);

    // Starts zeroed, so the nonzero values checked below must come from the report, except the two
    // set here, which must survive it.
    PellixCfg out{};
    out.u32CameraType = 77;
    out.u32Size = 88;
    EXPECT_EQ(Pellix_getSensorCfg(cam.handle(), &out), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(out.u32Width, 320u);
    EXPECT_EQ(out.u32Height, 240u);
    EXPECT_EQ(out.u8PixelBytes, 2);
    EXPECT_EQ(out.u8PixelBits, 10);
    EXPECT_EQ(out.u16Vid, 0x04B4);
    EXPECT_EQ(out.u32I2cAddr, 0x20u);
    EXPECT_EQ(out.usbType, USB_3);
    EXPECT_EQ(out.emI2cMode, I2C_MODE_16_16);
    EXPECT_EQ(out.emImageFmtMode, FORMAT_MODE_YUV);
    EXPECT_EQ(out.u32TransLvl, 64u);
    EXPECT_EQ(out.u32CameraType, 77u);
    EXPECT_EQ(out.u32Size, 88u);
    EXPECT_TRUE(board->requestLog().empty());
}

} // namespace

struct CheckedCase {
    std::string name;
    Uint32 mode;
    uint8_t status;  // the board's status byte for the chip
    Uint32 result;
};

// Runs every combination of 3 boards, 5 widths and 5 status bytes on the same register number.
// Unlike the plain reads, the result must not depend on the board kind or the width.
TEST_F(RegisterTest, TheCheckedReadReportsTheStatusByteInEveryWidthOnEveryBoardKind)
{
    const std::vector<vboard::BoardConfig> boards = {vboard::BoardConfig::usb2(), vboard::BoardConfig::usb3(),
                                                     vboard::BoardConfig::usb3Marker()};
    // Status byte from the board on the left, result of the call on the right. The known failures
    // map to an error code of their own, and an unknown byte, 3, counts as a failed command
    // instead of passing as success.
    const std::vector<std::pair<uint8_t, Uint32>> statuses = {
        {vboard::I2C_OK, USB_CAMERA_NO_ERROR},
        {vboard::I2C_BIT_ERROR, USB_CAMERA_I2C_BIT_ERROR},
        {vboard::I2C_NACK, USB_CAMERA_I2C_NACK_ERROR},
        {vboard::I2C_TIMEOUT, USB_CAMERA_I2C_TIMEOUT},
        {3, USB_CAMERA_VR_COMMAND_ERROR},  // no status byte the board defines
    };
    // Both arrays are indexed by the mode number, so their order must follow i2c_mode: entry 3 is
    // 16/16-bit with 0xBEEF. Each value fits its width.
    const vboard::RegWidth widths[] = {vboard::RegWidth::W8_8, vboard::RegWidth::W8_16, vboard::RegWidth::W16_8,
                                       vboard::RegWidth::W16_16, vboard::RegWidth::W16_32};
    const Uint32 values[] = {0x5A, 0x1234, 0xA5, 0xBEEF, 0x12345678};
    for (const vboard::BoardConfig &board_cfg : boards) {
        Camera cam = Open(board_cfg);
        for (Uint32 mode = 0; mode < 5; ++mode) {
            board->setSensorRegister(SENSOR, widths[mode], 0x10, values[mode]);
            for (const auto &[status, result] : statuses) {
                const std::string name = board_cfg.serial + " mode " + std::to_string(mode) + " status " +
                                         std::to_string(status);
                board->setI2cStatus(SENSOR, status);
                Uint32 value = 0xDEADBEEF;
                EXPECT_EQ(Pellix_readRegChecked(cam.handle(), mode, SENSOR, 0x10, &value), result) << name;
                EXPECT_EQ(value, result == USB_CAMERA_NO_ERROR ? values[mode] : 0xDEADBEEFu) << name;
            }
        }
        board->setI2cStatus(SENSOR, vboard::I2C_OK);
        cam.close();
    }
}

TEST_F(RegisterTest, TheCheckedReadRefusesWhatItCannotVouchFor)
{
    vboard::BoardConfig old_firmware = vboard::BoardConfig::usb2();
    // One below the first accepted minor version, 20, so the checked read must apply the same gate
    // to the 16/32-bit width as the plain pair.
    old_firmware.fwMinor = 19;
    Camera cam = Open(old_firmware);
    Uint32 value = 0xDEADBEEF;
    EXPECT_EQ(Pellix_readRegChecked(cam.handle(), I2C_MODE_16_32, SENSOR, 0x10, &value),
              USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
    EXPECT_EQ(Pellix_readRegChecked(cam.handle(), 5, SENSOR, 0x10, &value), USB_CAMERA_VR_COMMAND_ERROR);
    EXPECT_TRUE(board->requestLog().empty());
    // A reply that ends before its status byte says nothing about the chip.
    board->setRequestFault(0xE2, vboard::Fault::Short, 1, 2);
    // Both value bytes arrive but the third, the status, does not. A plain read accepts a short
    // reply; the checked one must not take the missing byte for 0, which would pass as success.
    EXPECT_EQ(Pellix_readRegChecked(cam.handle(), I2C_MODE_16_16, SENSOR, 0x10, &value), USB_CAMERA_VR_COMMAND_ERROR);
    board->setRequestFault(0xE2, vboard::Fault::Stall, 1, 0);
    EXPECT_EQ(Pellix_readRegChecked(cam.handle(), I2C_MODE_16_16, SENSOR, 0x10, &value), USB_CAMERA_VR_COMMAND_ERROR);
    EXPECT_EQ(value, 0xDEADBEEFu);
}
