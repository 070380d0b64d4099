// The library's messages through the handle API, as a C program streaming from a board whose frame size
// differs from its configuration sees them: one length-error line per frame. The default printer tells the
// first of such a run and then its repeats as counts, at most once a second; a handler sees every line.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "PellixLib.h"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;

const char kLengthLine[] = "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:307200";

class DriverLog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
        m_bus.attach(vboard::BoardConfig::usb2());  // 640x480, 1 byte per pixel
    }
    void TearDown() override { Pellix_setLogHandler(nullptr, nullptr); }

    // Streams for `seconds` with a 320x240 configuration: every frame is a length error. Returns how many.
    Uint64 StreamMismatched(std::chrono::steady_clock::duration seconds)
    {
        PellixCfg cfg{};
        cfg.u32Width = 320;
        cfg.u32Height = 240;
        cfg.u8PixelBytes = 1;
        cfg.u8PixelBits = 8;
        cfg.u32I2cAddr = 0x20;
        cfg.emI2cMode = I2C_MODE_16_16;
        cfg.emImageFmtMode = FORMAT_MODE_RAW;
        cfg.u32TransLvl = 64;
        PellixHandle handle = nullptr;
        EXPECT_EQ(Pellix_autoopen(handle, &cfg), Uint32{USB_CAMERA_NO_ERROR});
        EXPECT_EQ(Pellix_beginCaptureImage(handle), Uint32{USB_CAMERA_NO_ERROR});
        const auto end = std::chrono::steady_clock::now() + seconds;
        while (std::chrono::steady_clock::now() < end)
            EXPECT_NE(Pellix_captureImage(handle), Uint32{USB_CAMERA_USB_TASK_ERROR});
        Pellix_endCaptureImage(handle);
        PellixStatistics stats{};
        Pellix_getStatistics(handle, &stats);
        Pellix_close(handle);
        return stats.u64LengthErrors;
    }

    vboard::Bus m_bus;
};

TEST_F(DriverLog, TheDefaultPrinterTellsTheFirstLineOfARunThenItsRepeatsAtMostOnceASecond)
{
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const Uint64 errors = StreamMismatched(2500ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Pellix_setLogHandler(nullptr, nullptr);  // tells the repeats not told yet
    const std::string out = testing::internal::GetCapturedStdout();

    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, kLengthLine);
    Uint64 told = 1;
    std::size_t summaries = 0;
    while (std::getline(lines, line)) {
        // "... repeated N times", "... repeated 1 time"
        const std::string prefix = "... repeated ";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        std::size_t digits = 0;
        const Uint64 count = std::stoull(line.substr(prefix.size()), &digits);
        EXPECT_EQ(line.substr(prefix.size() + digits), count == 1 ? " time" : " times") << line;
        told += count;
        ++summaries;
    }
    EXPECT_GT(errors, 3u);
    EXPECT_EQ(told, errors);
    // Once a second while the run lasts, and once more when the handler was set.
    EXPECT_GE(summaries, 2u);
    EXPECT_LE(summaries, static_cast<std::size_t>(seconds) + 1);
}

TEST_F(DriverLog, AnInstalledHandlerSeesEveryLineAndTheDefaultPrinterNone)
{
    std::vector<std::string> seen;
    Pellix_setLogHandler([](Uint32 kind, const char *text, const char *, void *user) {
        if (kind == PELLIX_LOG_LENGTH_ERROR)
            static_cast<std::vector<std::string> *>(user)->push_back(text);
    }, &seen);
    testing::internal::CaptureStdout();
    const Uint64 errors = StreamMismatched(500ms);
    Pellix_setLogHandler(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(errors, 3u);
    EXPECT_EQ(seen, std::vector<std::string>(errors, kLengthLine));
}

} // namespace
