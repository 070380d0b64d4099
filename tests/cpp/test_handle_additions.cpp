// The handle-API functions beside the camera operations: status names, the stream counters' reader and the
// receiver of the library's messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PellixLib.h"

namespace {

// Pairs a status value with the exact text expected for it.
struct NameCase {
    Uint32 u32Status;
    const char *pszName;
};

TEST(StatusName, NamesEveryCodeAndNothingElse)
{
    const std::vector<NameCase> cases = {
        {USB_CAMERA_NO_ERROR, "USB_CAMERA_NO_ERROR"},
        {USB_CAMERA_USB_CREATE_ERROR, "USB_CAMERA_USB_CREATE_ERROR"},
        {USB_CAMERA_I2C_TIMEOUT, "USB_CAMERA_I2C_TIMEOUT"},
        {USB_CAMERA_DATA_LEN_ERROR, "USB_CAMERA_DATA_LEN_ERROR"},
        {USB_USERDATA_LEN_ERROR, "USB_USERDATA_LEN_ERROR"},
        {USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, "USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR"},
    };
    for (const NameCase &c : cases)
        EXPECT_STREQ(Pellix_statusName(c.u32Status), c.pszName);
    // None of these is a status code. 0xFF07 falls in the gap between 0xFF06 and 0xFF0B, 0xFF72 is
    // one past the last code, and 0x1FF24 has the low 16 bits of the valid 0xFF24, so a lookup
    // that cut the value to 16 bits would fail here.
    for (Uint32 u32NoStatus : {1u, 0xFF07u, 0xFF72u, 0x1FF24u})
        EXPECT_EQ(Pellix_statusName(u32NoStatus), nullptr) << u32NoStatus;
}

// A camera whose open found no board: its controller exists, so a control call produces a message.
class Boardless : public ::testing::Test {
protected:
    void SetUp() override
    {
        PellixCfg stCfg{};
        stCfg.u32Width = 640;
        stCfg.u32Height = 480;
        stCfg.u8PixelBytes = 1;
        // A fatal failure in SetUp skips the test body, so a test never runs against a board that
        // did open; TearDown still closes the handle.
        ASSERT_NE(Pellix_open(m_handle, &stCfg, 200), USB_CAMERA_NO_ERROR);
    }
    void TearDown() override
    {
        // The receiver goes first: the vector it writes to is a local of the test body and is gone
        // by now, so a message sent during the close must not reach it.
        Pellix_setLogHandler(nullptr, nullptr);
        Pellix_close(m_handle);
    }
    PellixHandle m_handle = nullptr;
};

struct Received {
    Uint32 u32Kind;
    std::string text;
    std::string detail;
};

void Collect(Uint32 u32Kind, const char *pszText, const char *pszDetail, void *pvUser)
{
    // Copies both texts into strings, so neither pointer may be null and the copies outlive the
    // call.
    static_cast<std::vector<Received> *>(pvUser)->push_back({u32Kind, pszText, pszDetail});
}

TEST_F(Boardless, MessagesGoToTheInstalledReceiverAndBackToStdoutWithout)
{
    std::vector<Received> received;
    Pellix_setLogHandler(Collect, &received);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Pellix_setCtrl(m_handle, "noSuchControl", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].u32Kind, static_cast<Uint32>(PELLIX_LOG_CONTROL_SCRIPT));
    EXPECT_EQ(received[0].text, "noSuchControl not a function\n");

    Pellix_setLogHandler(nullptr, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Pellix_setCtrl(m_handle, "noSuchControl", 1), -1);
    // Stdout gets one newline more than the receiver's text had.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "noSuchControl not a function\n\n");
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(Boardless, CountersStartAtZeroAndNeedARecord)
{
    PellixStatistics stStats;
    // A call that left the record untouched would leave this 99 in the sum below.
    stStats.u64Delivered = 99;
    EXPECT_EQ(Pellix_getStatistics(m_handle, &stStats), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(stStats.u64Delivered + stStats.u64DeliveredBytes + stStats.u64Lost + stStats.u64FifoFull +
                  stStats.u64LengthErrors + stStats.u64Timeouts,
              0u);
    EXPECT_EQ(Pellix_getStatistics(m_handle, nullptr), USB_CAMERA_BUFFER_ERROR);
}

} // namespace
