// Stopping a stream from another thread: capture runs on one thread while endCapture or close runs on
// another. The stop waits for a decode under way, frees nothing capture still uses, and the capture it
// interrupts returns USB_CAMERA_USB_TASK_ERROR.
#include <atomic>
#include <chrono>
#include <thread>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

enum class Stop { End, Close };

struct StopCase {
    const char *name;
    const char *board;
    int rounds;
    // Every this many rounds the stop is a close (and the camera is opened again); 0: never.
    int closeEvery;
    // The board sends nothing: every capture waits in libusb's event handling until the stop wakes it.
    bool silent;
};

// 200 rounds at the two rates of the marker stream, which the first decoder serves on both kinds of board.
const StopCase kStops[] = {
    {"Usb2Marker", "usb2", 100, 25, false},
    {"Usb3Marker1080", "usb3-marker,width=1920,height=1080", 100, 25, false},
    {"Usb3Uvc", "usb3", 40, 20, false},
    // Without the wake-up each of these captures would return 0xFF26 after the transfers' 5 s time-out.
    {"Usb2Silent", "usb2", 10, 5, true},
};

class StreamStop : public StreamBoardTest, public ::testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override
    {
        vboard::BoardConfig cfg;
        ASSERT_TRUE(vboard::BoardConfig::parse(GetParam().board, cfg));
        Open(cfg);
        m_board->setBulkSilent(GetParam().silent);
    }

    // Nothing of the stream is left at the board or in libusb's hands.
    void ExpectReleased()
    {
        EXPECT_EQ(KxStreamTestAccess::InFlight(m_cam), 0);
        EXPECT_EQ(KxStreamTestAccess::InProgress(m_cam), 0u);
        for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
            ASSERT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr) << i;
    }

    // Captures on a second thread until one is refused; meanwhile this thread stops the stream after
    // `delay`. Counts the results that neither a stream nor its stop can give.
    void StopWhileCapturing(Stop stop, std::chrono::microseconds delay)
    {
        std::atomic<Uint32> last{0};
        std::atomic<int> wrong{0};
        std::atomic<Uint32> firstWrong{0};
        std::atomic<bool> started{false};
        std::thread capturer([&] {
            for (int i = 0; i < 1000000; ++i) {
                started = true;
                const Uint32 u32Result = m_cam.capture();
                last = u32Result;
                if (u32Result == USB_CAMERA_USB_TASK_ERROR)
                    return;
                // A stopped frame's unsent end, sent first after a restart by boards without a CPLD, is a
                // frame of the wrong length; a silent board has no frame to give.
                const bool bStreamResult = u32Result >= 1 && (u32Result < 0xFF || u32Result == USB_CAMERA_DATA_LEN_ERROR);
                if ((GetParam().silent || !bStreamResult) && wrong++ == 0)
                    firstWrong = u32Result;
            }
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(delay);
        if (stop == Stop::End)
            EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
        else
            EXPECT_EQ(m_cam.close(), USB_CAMERA_NO_ERROR);
        capturer.join();
        EXPECT_EQ(last, USB_CAMERA_USB_TASK_ERROR);
        EXPECT_EQ(wrong, 0) << "first: 0x" << std::hex << firstWrong;
        ExpectReleased();
        EXPECT_EQ(m_cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    }
};

// Stops land at different moments of a capture: before it starts, while it waits for a transfer, while it
// decodes one. After all rounds the stream still delivers whole frames.
TEST_P(StreamStop, CaptureOnOneThreadStopOnAnother)
{
    const StopCase &c = GetParam();
    for (int round = 0; round < c.rounds && !HasFailure(); ++round) {
        ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
        const bool bClose = c.closeEvery != 0 && round % c.closeEvery == c.closeEvery - 1;
        const auto delay = c.silent ? std::chrono::microseconds(20000) : std::chrono::microseconds(round % 7 * 400);
        StopWhileCapturing(bClose ? Stop::Close : Stop::End, delay);
        m_cam.flush();
        if (bClose) {
            EXPECT_FALSE(m_board->interfaceClaimed());
            ASSERT_EQ(m_cam.open(&m_cfg), USB_CAMERA_NO_ERROR) << "round " << round;
        }
    }
    if (c.silent)
        return;
    ExpectStillStreams();
}

INSTANTIATE_TEST_SUITE_P(Boards, StreamStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

} // namespace
