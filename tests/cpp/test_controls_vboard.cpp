// Control scripts driving an open camera on the virtual board: what reaches the wire, and what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PellixLib.h"
#include "virtual_board.h"

namespace {

constexpr uint8_t SENSOR = 0x20;

// Opens a camera on a virtual USB 2 board for each test, so that the test can compare the script's
// calls with the requests the board logged.
class ControlsOnBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.valid());
        board_ = &bus_.attach(vboard::BoardConfig::usb2());
        PellixCfg cfg{};
        cfg.u32Width = 640;
        cfg.u32Height = 480;
        cfg.u8PixelBytes = 1;
        cfg.u8PixelBits = 8;
        cfg.u32I2cAddr = SENSOR;
        // 16-bit register addresses and 16-bit values, which is why a register write below carries
        // two data bytes.
        cfg.emI2cMode = I2C_MODE_16_16;
        cfg.emImageFmtMode = FORMAT_MODE_RAW;
        ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_autoopen(handle_, &cfg));
        // Opening the camera sends requests too; dropping them lets a test expect exactly one
        // entry in the log.
        board_->clearLog();
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp stopped early, and then there may be no handle to
        // close.
        if (handle_ != nullptr)
            Pellix_close(handle_);
    }

    // Registers one control `func` with the script and bounds given and applies `value` to it.
    Int32 Apply(const char *func, const std::string &code, Int64 value, Int64 min = INT64_MIN, Int64 max = INT64_MAX)
    {
        code_ = code;
        ctl_ = Control{};
        ctl_.min = min;
        ctl_.max = max;
        std::snprintf(ctl_.func, sizeof ctl_.func, "%s", func);
        // Points into the member string, not the argument, so the text stays valid after Apply
        // returns and until the next call.
        ctl_.code = code_.data();
        EXPECT_EQ(0, Pellix_registerCtrls(handle_, &ctl_, 1));
        return Pellix_setCtrl(handle_, func, value);
    }

    vboard::Bus bus_;  // outlives the camera, which ends libusb at close
    vboard::Board *board_ = nullptr;
    PellixHandle handle_ = nullptr;

private:
    std::string code_;
    Control ctl_{};
};

TEST_F(ControlsOnBoard, AControlWritesASensorRegister)
{
    // The value 1000 is clamped to 300, and the script doubles it to 600, which is 0x0258.
    ASSERT_EQ(0, Apply("exposure", "function exposure(v) assert(writeReg(0x3012, v * 2) == 0) end", 1000, 0, 300));
    const std::vector<vboard::ControlRecord> log = board_->requestLog();
    ASSERT_EQ(1u, log.size());
    // In USB terms a vendor request to the device, host to device; 0xC0 in the tests below is the
    // same with data coming back.
    EXPECT_EQ(0x40, log[0].bmRequestType);
    EXPECT_EQ(0xE1, log[0].bRequest);
    // The sensor's address travels in the high byte: 0x20 becomes 0x2000.
    EXPECT_EQ(SENSOR << 8, log[0].wValue);
    EXPECT_EQ(0x3012, log[0].wIndex);
    EXPECT_EQ(2, log[0].wLength);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x58}), log[0].data);  // 300, clamped, times two
    // The log shows what was sent; this shows that the board took the two bytes high byte first.
    EXPECT_EQ(600u, board_->sensorRegister(SENSOR, vboard::RegWidth::W16_16, 0x3012));
}

TEST_F(ControlsOnBoard, AControlReadsASensorRegister)
{
    // Set straight on the board, so it adds no request to the log.
    board_->setSensorRegister(SENSOR, vboard::RegWidth::W16_16, 0x300A, 0xBEEF);
    ASSERT_EQ(0, Apply("probe", "function probe(v) local s, val = readReg(0x300A) assert(s == 0 and val == 0xBEEF) end",
                       0));
    const std::vector<vboard::ControlRecord> log = board_->requestLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0xC0, log[0].bmRequestType);
    EXPECT_EQ(0xE2, log[0].bRequest);
    EXPECT_EQ(0x300A, log[0].wIndex);
}

TEST_F(ControlsOnBoard, AControlReadsAVendorRequest)
{
    // The table has three entries but asks for two bytes, so the third, 77, must stay as it was.
    ASSERT_EQ(0, Apply("version", "function version(v) local t = {0, 0, 77}"
                                  " assert(GetVR(0x80, 0, 0, 2, t) == 0)"
                                  " assert(t[1] == 3 and t[2] == 20 and t[3] == 77) end",
                       0));
    const std::vector<vboard::ControlRecord> log = board_->requestLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0xC0, log[0].bmRequestType);
    EXPECT_EQ(0x80, log[0].bRequest);
    EXPECT_EQ(0, log[0].wValue);
    EXPECT_EQ(0, log[0].wIndex);
    EXPECT_EQ(2, log[0].wLength);
    EXPECT_EQ((std::vector<uint8_t>{3, 20}), log[0].data);
}

TEST_F(ControlsOnBoard, AControlSendsAVendorRequest)
{
    // With v = 16 the value is 0x1C00 + 16 = 0x1C10 and the index 4 * 256 = 0x0400. The last data
    // entry, 260, is cut to its low byte, 4.
    ASSERT_EQ(0, Apply("store", "function store(v) assert(SendVR(0xF8, 0x1C00 + v, 4 * 256, 4, {1, 2, 3, 260}) == 0) end",
                       16));
    const std::vector<vboard::ControlRecord> log = board_->requestLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0x40, log[0].bmRequestType);
    EXPECT_EQ(0xF8, log[0].bRequest);
    EXPECT_EQ(0x1C10, log[0].wValue);
    EXPECT_EQ(0x0400, log[0].wIndex);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), log[0].data);
    const std::vector<uint8_t> area = board_->userArea();
    // The four bytes land at offset 16 of the user area, the amount added to 0x1C00 in the
    // request's value.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(area.begin() + 16, area.begin() + 20));
}

TEST_F(ControlsOnBoard, AFailedRequestReachesTheScriptAsItsStatus)
{
    board_->setRequestFault(0x80, vboard::Fault::Stall);
    // The stalled request gives the script a status, not a Lua error, and leaves the table's
    // entries alone, so the control itself still succeeds.
    ASSERT_EQ(0, Apply("version", "function version(v) local t = {7, 9}"
                                  " assert(GetVR(0x80, 0, 0, 2, t) == 65283)"
                                  " assert(t[1] == 7 and t[2] == 9) end",
                       0));
    // The stalled request is logged once: it is not sent again.
    EXPECT_EQ(1u, board_->requestLog().size());
}

}  // namespace
