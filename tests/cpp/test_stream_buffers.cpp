// Where the stream's transfer buffers come from: usbfs memory of the open device where the kernel maps it,
// ordinary memory where it does not. The virtual board's emulated device node maps none, so every stream
// here runs on the fallback.
#include <libusb.h>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

vboard::BoardConfig Board(const char *description)
{
    vboard::BoardConfig cfg;
    EXPECT_TRUE(vboard::BoardConfig::parse(description, cfg)) << description;
    return cfg;
}

struct BufferCase {
    const char *name;
    const char *board;
    Uint32 level;
    int transferBytes;
};

class StreamTransferBuffers : public StreamBoardTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(StreamTransferBuffers, FallBackToOrdinaryMemoryWhereTheDeviceMapsNone)
{
    Open(Board(GetParam().board), GetParam().level);
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    libusb_transfer *pstFirst = KxStreamTestAccess::Transfer(m_cam, 0);
    ASSERT_NE(pstFirst, nullptr);
    // The condition this test is about: the device gives no usbfs memory.
    Uint8 *pu8Mapped = libusb_dev_mem_alloc(pstFirst->dev_handle, static_cast<size_t>(GetParam().transferBytes));
    ASSERT_EQ(pu8Mapped, nullptr) << "the emulated device mapped usbfs memory; the fallback is not exercised";
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        libusb_transfer *pstTransfer = KxStreamTestAccess::Transfer(m_cam, i);
        ASSERT_NE(pstTransfer, nullptr);
        EXPECT_NE(pstTransfer->buffer, nullptr) << "transfer " << i;
        EXPECT_EQ(pstTransfer->length, GetParam().transferBytes) << "transfer " << i;
        EXPECT_FALSE(KxStreamTestAccess::DeviceMemory(m_cam, i)) << "transfer " << i;
    }
    ExpectStream(4);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr) << "transfer " << i;
}

const BufferCase kBuffers[] = {
    {"Usb2Default", "usb2,width=640,height=480,bytes=1,format=raw", 0, 131072},
    {"Usb3MarkerLevel128", "usb3-marker,width=640,height=480,bytes=2,format=raw", 128, 262144},
    {"Usb3UvcLevel128", "usb3,width=640,height=480,bytes=2,format=yuv", 128, 262144},
};

INSTANTIATE_TEST_SUITE_P(Boards, StreamTransferBuffers, ::testing::ValuesIn(kBuffers),
                         [](const ::testing::TestParamInfo<BufferCase> &info) { return info.param.name; });

} // namespace
