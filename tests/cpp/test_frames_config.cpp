// What a configuration means for the slots and the decoders: a slot size beyond 32 bits is refused before
// anything is stored, format bits that name no format are read as bits, and a frame is never recorded as
// longer than the bytes its slot holds, also when the configuration describes larger frames than the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "frames_access.h"
#include "frames_fixture.h"
#include "frames_stream.h"

namespace {

using frames::MarkerStream;
using frames::UvcStream;

PellixCfg Cfg(Uint32 width, Uint32 height, Uint8 pixelBytes, Uint32 formatBits)
{
    PellixCfg cfg{};
    cfg.u32Width = width;
    cfg.u32Height = height;
    cfg.u8PixelBytes = pixelBytes;
    cfg.u8PixelBits = static_cast<Uint8>(pixelBytes * 8);
    cfg.emI2cMode = I2C_MODE_8_8;
    std::memcpy(&cfg.emImageFmtMode, &formatBits, sizeof(formatBits));
    return cfg;
}

class RefusedSize : public DecoderTest {};

// Slots of these sizes would not fit 32 bits: refused like any value out of range, the previous
// configuration, its buffers and its queued frames stay, and decoding goes on into them.
TEST_F(RefusedSize, ASlotSizeBeyond32BitsKeepsThePreviousConfigurationAndBuffers)
{
    const PellixCfg cases[] = {Cfg(65535, 65535, 2, FORMAT_MODE_RAW), Cfg(65535, 65535, 1, FORMAT_MODE_RAW_D),
                               Cfg(65535, 65535, 2, FORMAT_MODE_RAW_D), Cfg(65535, 65535, 1, FORMAT_MODE_RGB),
                               Cfg(65535, 65535, 2, FORMAT_MODE_MON_D), Cfg(65535, 65535, 2, 0x40000000)};
    ASSERT_EQ(KxFramesTestAccess::Reconfigure(cam, Cfg(64, 8, 1, FORMAT_MODE_RAW)), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 1, 1).Bytes()).result, 1u);
    const Uint8 *buffers[PELLIX_FIFO_SLOTS];
    for (Uint32 i = 0; i < PELLIX_FIFO_SLOTS; ++i)
        buffers[i] = KxFramesTestAccess::Slot(cam, i).pu8ImageData;

    for (const PellixCfg &c : cases) {
        Uint32 bits = 0;
        std::memcpy(&bits, &c.emImageFmtMode, sizeof(bits));
        SCOPED_TRACE(testing::Message() << c.u32Width << "x" << c.u32Height << "x" << int(c.u8PixelBytes)
                                        << " format bits " << bits);
        EXPECT_EQ(KxFramesTestAccess::Reconfigure(cam, c), USB_CAMERA_SIZE_EXCEED_ERROR);
        PellixCfg now{};
        cam.getSensorCfg(&now);
        EXPECT_EQ(now.u32Width, 64u);
        EXPECT_EQ(now.u32Height, 8u);
        EXPECT_EQ(now.emImageFmtMode, FORMAT_MODE_RAW);
        EXPECT_EQ(KxFramesTestAccess::BufferSize(cam), 1024u);
        for (Uint32 i = 0; i < PELLIX_FIFO_SLOTS; ++i)
            EXPECT_EQ(KxFramesTestAccess::Slot(cam, i).pu8ImageData, buffers[i]) << "slot " << i;
        EXPECT_EQ(cam.available(), 1u);
    }
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 2, 2).Bytes()).result, 1u);
    EXPECT_TRUE(frames::HoldsPattern(Take().pu8ImageData, 1, 512));
    EXPECT_TRUE(frames::HoldsPattern(Take().pu8ImageData, 2, 512));
}

// Format bits that name no member of the enumeration: slots sized by pixel bytes, every image frame a
// length error in both decoders, nothing queued; the frame record carries the bits as they are.
class FormatBits : public DecoderTest, public testing::WithParamInterface<Uint32> {};

TEST_P(FormatBits, AreReadAsTheirPatternEverywhere)
{
    const Uint32 bits = GetParam();
    ASSERT_EQ(KxFramesTestAccess::Reconfigure(cam, Cfg(64, 8, 1, bits)), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(KxFramesTestAccess::BufferSize(cam), 1024u);
    EXPECT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 1, 1).Bytes()).result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, UvcStream().Frame(1, frames::Pattern(1, 512)).Bytes()).result,
              USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(cam.available(), 0u);

    // With force-read the frames are queued, and their records keep the caller's bits.
    cam.enableForceRead();
    KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 2, 2).Bytes());
    const PellixOutData frame = Take();
    Uint32 recorded = 0;
    std::memcpy(&recorded, &frame.stImagePara.emImageFmtMode, sizeof(recorded));
    EXPECT_EQ(recorded, bits);
    EXPECT_EQ(frame.stImagePara.u32Size, 512u);
}

INSTANTIATE_TEST_SUITE_P(OutsideTheMembers, FormatBits, testing::Values(7u, 9u, 0x40000000u, 0xFFFFFFFFu));

// After a reconfiguration that the firmware check refused, the configuration describes 640 x 480 frames
// while the slots still hold 320 x 240 ones.
class LargerThanTheSlots : public DecoderTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KxFramesTestAccess::Reconfigure(cam, Cfg(320, 240, 1, FORMAT_MODE_RAW)), USB_CAMERA_NO_ERROR);
        PellixCfg larger = Cfg(640, 480, 1, FORMAT_MODE_RAW);
        larger.emI2cMode = I2C_MODE_16_32;
        ASSERT_EQ(KxFramesTestAccess::Reconfigure(cam, larger), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
        ASSERT_EQ(KxFramesTestAccess::BufferSize(cam), 76800u);
    }
};

TEST_F(LargerThanTheSlots, AFrameOfTheNewLengthIsALengthErrorNotAFrame)
{
    // The whole frame and its marker in one transfer: its length is the configuration's, its bytes are not
    // all in the slot.
    const std::vector<Uint8> stream = MarkerStream().Frame(307200, 1, 1).Bytes();
    const DecodeResult r = KxFramesTestAccess::Marker(cam, stream);
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(r.finished, 1u);
    EXPECT_EQ(cam.available(), 0u);
}

TEST_F(LargerThanTheSlots, WithForceReadTheFrameIsCutToItsSlot)
{
    cam.enableForceRead();
    for (Uint32 length : {307200u, 76800u, 1000u}) {
        const std::vector<Uint8> stream = MarkerStream().Frame(length, 1, length).Bytes();
        EXPECT_EQ(KxFramesTestAccess::Marker(cam, stream).result, USB_CAMERA_DATA_LEN_ERROR) << length;
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, std::min(length, 76800u)) << length;
        EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, length, frame.stImagePara.u32Size)) << length;
    }
}

} // namespace
