// Refused configurations on a streaming board: a refusal of the range check keeps the previous
// configuration, buffers and stream; a camera without frame buffers refuses to stream instead of waiting
// for ever; a camera whose open found no board refuses to be reconfigured; and frames longer than the
// slots of a configuration refused by the firmware check are never recorded beyond their slot.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "PellixLib.h"
#include "stream_board.h"
#include "virtual_board.h"

namespace {

// Runs a call that must return; if it has not after `seconds`, the test program ends with a failure, as
// the call cannot be stopped.
Uint32 Bounded(const char *what, std::function<Uint32()> call, int seconds = 20)
{
    std::packaged_task<Uint32()> task(std::move(call));
    std::future<Uint32> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return result.get();
}

class RefusedConfiguration : public StreamBoardTest {};

TEST_F(RefusedConfiguration, ASlotSizeBeyond32BitsKeepsTheConfigurationBuffersAndStream)
{
    Open(vboard::BoardConfig::usb2());
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    ExpectStream(2);

    PellixCfg huge = m_cfg;
    huge.u32Width = 65535;
    huge.u32Height = 65535;
    huge.u8PixelBytes = 2;
    huge.emImageFmtMode = FORMAT_MODE_RAW_D;
    EXPECT_EQ(m_cam.setCamCfg(&huge), USB_CAMERA_SIZE_EXCEED_ERROR);
    PellixCfg now{};
    m_cam.getSensorCfg(&now);
    EXPECT_EQ(now.u32Width, 640u);
    EXPECT_EQ(now.u32Height, 480u);
    EXPECT_EQ(now.u8PixelBytes, 1u);
    EXPECT_EQ(now.emImageFmtMode, FORMAT_MODE_RAW);

    // The reconfiguration paused the board; once it runs again, whole frames of the kept size follow.
    m_cam.writeReg_8_8(PELLIX_CPLD_ADDR, 3, 0x00);
    m_cam.flush();
    for (int n = 0; n < 3; ++n) {
        const Uint32 u32Result = Bounded("capture", [this] { return CaptureFrames(); });
        ASSERT_TRUE(u32Result >= 1 && (u32Result < 0xFF || u32Result == USB_CAMERA_FRAME_INDEX_ERROR ||
                                       u32Result == USB_CAMERA_DATA_LEN_ERROR))
            << u32Result;
        if (u32Result < 0xFF || u32Result == USB_CAMERA_FRAME_INDEX_ERROR)
            ExpectFrame(0xFFFFFFFF, m_board->nextFrameNumber());
    }
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

// Open by index keeps the board open when its configuration is refused; no frame buffers exist then.
struct NoBuffersCase {
    const char *name;
    Uint32 width;
    i2c_mode i2cMode;
    Uint32 openStatus;
};

class WithoutFrameBuffers : public StreamBoardTest, public testing::WithParamInterface<NoBuffersCase> {
protected:
    void SetUp() override
    {
        vboard::BoardConfig board = vboard::BoardConfig::usb2();
        board.fwMinor = 19;
        ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
        m_board = &m_bus.attach(board);
        m_cfg = CfgFor(board);
        m_cfg.u32Width = GetParam().width;
        m_cfg.emI2cMode = GetParam().i2cMode;
        ASSERT_EQ(m_cam.open(&m_cfg, 0), GetParam().openStatus);
    }
};

TEST_P(WithoutFrameBuffers, NothingStreamsAndEveryFrameCallReturns)
{
    EXPECT_EQ(Bounded("beginCapture", [this] { return m_cam.beginCapture(); }), USB_CAMERA_BUFFER_ERROR);
    EXPECT_EQ(Bounded("capture", [this] { return m_cam.capture(); }), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    for (int mode : {CONTINUOUS_MODE, EXTERNAL_TRIGGER_MODE}) {
        m_cam.setMode(mode);
        PellixOutData stUnset{};
        PellixOutData *pstFrame = &stUnset;
        EXPECT_EQ(Bounded("getSingleFrame", [this, &pstFrame] { return m_cam.getSingleFrame(pstFrame, 0); }),
                  USB_CAMERA_BUFFER_ERROR)
            << "mode " << mode;
        EXPECT_EQ(pstFrame, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RefusedAtOpen, WithoutFrameBuffers,
    testing::Values(NoBuffersCase{"SizeOutOfRange", 0, I2C_MODE_16_16, USB_CAMERA_SIZE_EXCEED_ERROR},
                    NoBuffersCase{"FirmwareTooOld", 640, I2C_MODE_16_32, USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR}),
    [](const testing::TestParamInfo<NoBuffersCase> &info) { return std::string(info.param.name); });

// setCamCfg on an open that found no board: the status of a device that is not open, from the object and
// through the handle API.
TEST(NoBoard, ReconfigurationReportsTheDeviceNotOpen)
{
    vboard::Bus bus;
    ASSERT_TRUE(bus.valid()) << "the virtual board needs umockdev-wrapper";
    PellixCfg cfg = CfgFor(vboard::BoardConfig::usb2());
    KxUsbCameraLib cam;
    ASSERT_EQ(cam.open(&cfg, 0), USB_CAMERA_USB_CREATE_ERROR);
    EXPECT_EQ(cam.setCamCfg(&cfg), USB_CAMERA_USB_CREATE_ERROR);
    cam.close();

    PellixHandle handle = nullptr;
    ASSERT_EQ(Pellix_autoopen(handle, &cfg), USB_CAMERA_USB_CREATE_ERROR);
    EXPECT_EQ(Pellix_setCamCfg(handle, &cfg), USB_CAMERA_USB_CREATE_ERROR);
    EXPECT_EQ(Pellix_close(handle), USB_CAMERA_NO_ERROR);
}

// Firmware 3.19 refuses a 16/32-bit sensor and keeps the new 640 x 480 configuration with the old 320 x 240
// slots, while the board, set up for the new size, streams frames of 307200 bytes.
TEST_F(RefusedConfiguration, FramesOfARefusedLargerSizeNeverExceedTheirSlots)
{
    vboard::BoardConfig board = vboard::BoardConfig::usb2();
    board.width = 320;
    board.height = 240;
    board.fwMinor = 19;
    Open(board, 128);
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);

    PellixCfg larger = m_cfg;
    larger.u32Width = 640;
    larger.u32Height = 480;
    larger.emI2cMode = I2C_MODE_16_32;
    ASSERT_EQ(m_cam.setCamCfg(&larger), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
    constexpr Uint32 kFrames = 24;
    m_board->injectFrameLengthError(640 * 480 - 320 * 240, kFrames + 8);
    m_cam.writeReg_8_8(PELLIX_CPLD_ADDR, 3, 0x00);

    for (bool forceRead : {false, true}) {
        if (forceRead)
            m_cam.enableForceRead();
        Uint32 u32Queued = 0, u32Beyond = 0;
        for (Uint32 n = 0; n < kFrames / 2; ++n) {
            Bounded("capture", [this] { return CaptureFrames(); });
            PellixOutData *pstFrame = nullptr;
            while (m_cam.read(pstFrame) == USB_CAMERA_NO_ERROR) {
                ++u32Queued;
                u32Beyond += pstFrame->stImagePara.u32Size > 76800;
                m_cam.del();
            }
        }
        EXPECT_EQ(u32Beyond, 0u) << "of " << u32Queued << " frames queued, force-read " << forceRead;
        if (forceRead) {
            EXPECT_GT(u32Queued, 0u);
        }
    }
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

} // namespace
