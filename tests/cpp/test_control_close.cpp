// Closing a camera in every state it can be in: what close sends, that it stops a stream it finds still
// running without freeing a transfer libusb holds, and that it leaves no device, record or libusb context
// reference behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_access.h"
#include "control_board.h"
#include "virtual_board.h"

namespace {

using control::Camera;
using control::CpldWrite;
using control::Request;
using control::Requests;

class CloseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper"; }
    vboard::Bus bus;
};

TEST_F(CloseTest, CloseWritesRegisterOneAndSendsNothingAfterwards)
{
    vboard::Board &board = bus.attach(vboard::BoardConfig::usb2());
    Camera cam = Camera::Auto();
    ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR);
    board.clearLog();
    cam.close();
    EXPECT_EQ(Requests(board), std::vector<Request>{CpldWrite(1, 0x0F)});
    EXPECT_EQ(board.cpldRegister(1), 0x0F);
    EXPECT_FALSE(board.interfaceClaimed());
}

TEST_F(CloseTest, CloseOfAFailedOpenTouchesNoBoard)
{
    vboard::Board &board = bus.attach(vboard::BoardConfig::usb2());
    PellixCfg cfg = control::DefaultCfg();
    cfg.u16Vid = 0x1111;
    Camera cam = Camera::Auto(cfg);
    EXPECT_EQ(cam.status(), USB_CAMERA_USB_CREATE_ERROR);
    cam.close();
    EXPECT_TRUE(board.requestLog().empty());
}

// After close the object holds no device, no driver-info record, no frame buffer and no reference to
// libusb's default context; the descriptors libusb had opened are closed again.
TEST_F(CloseTest, CloseLeavesNothingBehindInAnyState)
{
    bus.attach(vboard::BoardConfig::usb2());
    const int baseline = control::UsbDescriptors();
    struct Case {
        std::string name;
        Uint32 (*open)(KxUsbCameraLib &, PellixCfg &);
        Uint32 status;
        bool deviceOpen; // what open leaves
    };
    const std::vector<Case> cases = {
        {"never opened", nullptr, 0, false},
        {"opened by configuration", [](KxUsbCameraLib &k, PellixCfg &c) { return k.open(&c); }, USB_CAMERA_NO_ERROR,
         true},
        {"opened by index", [](KxUsbCameraLib &k, PellixCfg &c) { return k.open(&c, 0); }, USB_CAMERA_NO_ERROR, true},
        {"index beyond the count", [](KxUsbCameraLib &k, PellixCfg &c) { return k.open(&c, 3); },
         USB_CAMERA_USB_CREATE_ERROR, false},
        {"by configuration, refused configuration",
         [](KxUsbCameraLib &k, PellixCfg &c) {
             c.u32Width = 0;
             return k.open(&c);
         },
         USB_CAMERA_SIZE_EXCEED_ERROR, false},
        {"opened by index, refused configuration",
         [](KxUsbCameraLib &k, PellixCfg &c) {
             c.u32Width = 0;
             return k.open(&c, 0);
         },
         USB_CAMERA_SIZE_EXCEED_ERROR, true},
    };
    for (const Case &c : cases) {
        KxUsbCameraLib cam;
        PellixCfg cfg = control::DefaultCfg();
        if (c.open != nullptr) {
            EXPECT_EQ(c.open(cam, cfg), c.status) << c.name;
            EXPECT_TRUE(KxControlTestAccess::ContextHeld(cam)) << c.name;
            EXPECT_EQ(KxControlTestAccess::DeviceOpen(cam), c.deviceOpen) << c.name;
            EXPECT_EQ(KxControlTestAccess::DriverInfo(cam) != nullptr, c.deviceOpen) << c.name;
            EXPECT_GT(control::UsbDescriptors(), baseline) << c.name;
        }
        EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR) << c.name;
        EXPECT_FALSE(KxControlTestAccess::DeviceOpen(cam)) << c.name;
        EXPECT_EQ(KxControlTestAccess::DriverInfo(cam), nullptr) << c.name;
        EXPECT_FALSE(KxControlTestAccess::ContextHeld(cam)) << c.name;
        EXPECT_FALSE(KxControlTestAccess::AnyFifoBuffer(cam)) << c.name;
        EXPECT_EQ(control::UsbDescriptors(), baseline) << c.name;
        // A second close finds nothing to release.
        EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR) << c.name;
        EXPECT_EQ(control::UsbDescriptors(), baseline) << c.name;
    }
}

struct StreamCase {
    std::string name;
    vboard::BoardConfig board;
    void (*leave)(PellixHandle, vboard::Board &); // how the stream is left before close
    std::vector<Request> closing;                 // what close sends
};

std::vector<Request> StopThenClose(bool usb3)
{
    std::vector<Request> out;
    if (usb3)
        out.push_back({0x40, 0xA2, 0, 0, 0, {}});
    out.push_back(CpldWrite(3, 0xC0));
    out.push_back(CpldWrite(3, 0x40));
    out.push_back(CpldWrite(1, 0x0F));
    return out;
}

// Whatever a stream was doing, close stops it through endCapture first: after close the board holds no URB
// and its interface is free. (A use of a freed transfer would show in the sanitizer build.)
TEST_F(CloseTest, CloseStopsAStreamItFindsInAnyState)
{
    const std::vector<StreamCase> cases = {
        {"streaming, usb2", vboard::BoardConfig::usb2(),
         [](PellixHandle h, vboard::Board &) { ASSERT_EQ(Pellix_beginCaptureImage(h), USB_CAMERA_NO_ERROR); },
         StopThenClose(false)},
        {"streaming, usb3", vboard::BoardConfig::usb3(),
         [](PellixHandle h, vboard::Board &) { ASSERT_EQ(Pellix_beginCaptureImage(h), USB_CAMERA_NO_ERROR); },
         StopThenClose(true)},
        {"frames captured", vboard::BoardConfig::usb2(),
         [](PellixHandle h, vboard::Board &) {
             ASSERT_EQ(Pellix_beginCaptureImage(h), USB_CAMERA_NO_ERROR);
             // The first frame may be reported with a counter remark; what matters is the stream state.
             EXPECT_NE(Pellix_captureImage(h), USB_CAMERA_USB_TASK_ERROR);
             EXPECT_NE(Pellix_captureImage(h), USB_CAMERA_USB_TASK_ERROR);
         },
         StopThenClose(false)},
        {"URBs held by a board that sends nothing", vboard::BoardConfig::usb2(),
         [](PellixHandle h, vboard::Board &b) {
             ASSERT_EQ(Pellix_beginCaptureImage(h), USB_CAMERA_NO_ERROR);
             b.setBulkSilent(true);
         },
         StopThenClose(false)},
        {"left running by shot", vboard::BoardConfig::usb2(),
         [](PellixHandle h, vboard::Board &) { EXPECT_NE(Pellix_shot(h), USB_CAMERA_USB_TASK_ERROR); },
         StopThenClose(false)},
        {"stopped", vboard::BoardConfig::usb2(),
         [](PellixHandle h, vboard::Board &) {
             ASSERT_EQ(Pellix_beginCaptureImage(h), USB_CAMERA_NO_ERROR);
             ASSERT_EQ(Pellix_endCaptureImage(h), USB_CAMERA_NO_ERROR);
         },
         {CpldWrite(1, 0x0F)}},
    };
    for (const StreamCase &c : cases) {
        vboard::BoardConfig cfg = c.board;
        cfg.width = 64;
        cfg.height = 16;
        vboard::Board &board = bus.attach(cfg);
        PellixCfg pcfg = control::DefaultCfg();
        pcfg.u32Width = 64;
        pcfg.u32Height = 16;
        Camera cam = Camera::Auto(pcfg);
        ASSERT_EQ(cam.status(), USB_CAMERA_NO_ERROR) << c.name;
        c.leave(cam.handle(), board);
        board.clearLog();
        cam.close();
        EXPECT_EQ(Requests(board), c.closing) << c.name;
        EXPECT_EQ(board.pendingBulkUrbs(), 0u) << c.name;
        EXPECT_FALSE(board.interfaceClaimed()) << c.name;
        bus.remove(board);
    }
}

// An unplugged board fails every transfer; close still gives everything back.
TEST_F(CloseTest, CloseAfterTheBoardVanishedMidStream)
{
    vboard::Board &board = bus.attach(vboard::BoardConfig::usb2());
    const int baseline = control::UsbDescriptors();
    {
        KxUsbCameraLib cam;
        PellixCfg cfg = control::DefaultCfg();
        ASSERT_EQ(cam.open(&cfg), USB_CAMERA_NO_ERROR);
        ASSERT_EQ(cam.beginCapture(), USB_CAMERA_NO_ERROR);
        bus.remove(board);
        // What the board sent before it went is decoded first (under emulation the whole ring can be
        // complete by then); the failed transfers then end the stream, and capture refuses to run.
        Uint32 u32Result = 0;
        for (int i = 0; i < 4 * PELLIX_TRANSFER_COUNT && u32Result != USB_CAMERA_USB_TASK_ERROR; ++i) {
            u32Result = cam.capture();
            if (u32Result == 1) {
                EXPECT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
            }
        }
        EXPECT_EQ(u32Result, USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR);
        EXPECT_FALSE(KxControlTestAccess::DeviceOpen(cam));
        EXPECT_EQ(KxControlTestAccess::DriverInfo(cam), nullptr);
        EXPECT_FALSE(KxControlTestAccess::ContextHeld(cam));
    }
    EXPECT_EQ(control::UsbDescriptors(), baseline);
}

} // namespace
