// A camera object configured for decoding, with the few steps every decoder test needs.
#ifndef PELLIX_TEST_FRAMES_FIXTURE_H
#define PELLIX_TEST_FRAMES_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "PellixLib.h"
#include "frames_access.h"

class DecoderTest : public testing::Test {
protected:
    // Each case's message is printed in full: the default printer tells a line that repeats the one before
    // only as a count, so every case starts a new run of it.
    DecoderTest() { Pellix_setLogHandler(nullptr, nullptr); }
    void Configure(const FrameConfig &cfg) { ASSERT_EQ(KxFramesTestAccess::Configure(cam, cfg), USB_CAMERA_NO_ERROR); }

    // Firmware and CPLD date that decide whether marker units carry the board's timestamp.
    void SetBoard(Uint32 fwVersion, Uint32 year, Uint32 month, Uint32 day)
    {
        device_info_t &info = KxFramesTestAccess::DeviceInfo(cam);
        info.usb_info.usb_fw_version = fwVersion;
        info.cpld_info = {40, year, month, day};
    }

    // The oldest queued frame, taken off the FIFO; its bytes stay in place until the slot is reused.
    PellixOutData Take()
    {
        PellixOutData *frame = nullptr;
        EXPECT_EQ(cam.read(frame), USB_CAMERA_NO_ERROR);
        if (frame == nullptr)
            return PellixOutData{};
        const PellixOutData copy = *frame;
        EXPECT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
        return copy;
    }

    KxUsbCameraLib cam;
};

#endif // PELLIX_TEST_FRAMES_FIXTURE_H
