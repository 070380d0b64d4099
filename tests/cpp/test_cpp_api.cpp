// pellix.hpp on a virtual board: frames that stay valid wherever they are moved, the bound on held frames
// and the copies beyond it, newest-only frames, callbacks that throw or dawdle, that stop or destroy their own
// camera, errors with their status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pellix.hpp"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;

class CppApi : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
        m_board = &m_bus.attach(vboard::BoardConfig::usb2());
    }
    std::vector<std::uint8_t> Expected(std::uint32_t n) const
    {
        std::vector<std::uint8_t> bytes(m_board->config().frameBytes());
        vboard::expectedFrame(m_board->config(), n, bytes.data(), bytes.size());
        return bytes;
    }
    // The number of the board frame whose bytes `data` shows, searching back from the newest; -1 for none.
    long Shown(pellix::bytes_view data) const
    {
        const std::vector<std::uint8_t> shown(data.begin(), data.end());
        for (long n = m_board->nextFrameNumber(); n >= 0; --n)
            if (shown == Expected(static_cast<std::uint32_t>(n)))
                return n;
        return -1;
    }

    vboard::Bus m_bus;
    vboard::Board *m_board = nullptr;
};

TEST_F(CppApi, FramesMovedIntoAVectorStayUnchangedOverAHundredLaterFrames)
{
    pellix::Camera cam;
    std::vector<pellix::Frame> kept;
    for (auto &frame : cam.frames(5))
        kept.push_back(std::move(frame));
    std::vector<std::vector<std::uint8_t>> seen;
    for (const pellix::Frame &frame : kept)
        seen.emplace_back(frame.data().begin(), frame.data().end());
    std::size_t later = 0;
    for (auto &frame : cam.frames(100))
        later += frame.data().size() == 640 * 480;
    EXPECT_EQ(later, 100u);

    long previous = -1;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(std::vector<std::uint8_t>(kept[i].data().begin(), kept[i].data().end()), seen[i]);
        const long shown = Shown(kept[i].data());
        EXPECT_GT(shown, previous);
        previous = shown;
        EXPECT_FALSE(kept[i].copied());
        EXPECT_EQ(kept[i].number(), i);
        EXPECT_EQ(kept[i].width(), 640u);
    }
    EXPECT_EQ(cam.statistics().copied, 0u);
}

TEST_F(CppApi, BeyondTheHeldFramesFramesAreCopiesCountedAndTheSparesComeBack)
{
    pellix::Config config;
    config.held_frames = 2;
    pellix::Camera cam(config);
    std::vector<pellix::Frame> kept;
    for (auto &frame : cam.frames(5))
        kept.push_back(std::move(frame));
    EXPECT_EQ(cam.statistics().copied, 3u);
    for (auto &frame : cam.frames(30))
        EXPECT_TRUE(frame.copied());  // every spare is still held
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].copied(), i >= 2);
        EXPECT_GE(Shown(kept[i].data()), 0);
    }
    kept.clear();
    for (auto &frame : cam.frames(3))
        EXPECT_FALSE(frame.copied());
}

TEST_F(CppApi, NewestOnlyDropsTheOlderQueuedFramesAndCountsThem)
{
    pellix::Camera cam;
    cam.start();
    while (Pellix_availableImage(cam.handle()) < 5)
        ASSERT_NE(Pellix_captureImage(cam.handle()), Uint32{USB_CAMERA_USB_TASK_ERROR});
    const pellix::Frame oldest = cam.frame(1000ms);
    const pellix::Frame newest = cam.frame(1000ms, true);
    EXPECT_EQ(cam.statistics().skipped, 3u);
    EXPECT_EQ(Shown(newest.data()), Shown(oldest.data()) + 4);
}

TEST_F(CppApi, FramesOfTheWrongLengthEndInALengthErrorThatSaysTheBoardsSize)
{
    pellix::Camera cam;
    Pellix_setLogHandler([](Uint32, const char *, const char *, void *) {}, nullptr);  // a line per frame
    m_board->injectFrameLengthError(100, 100000);
    // The board's size is known once two frames of one length came: a wait that saw only the first (the
    // stream's start under the sanitizers can take that long) says it does not know it yet.
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            cam.frame(300ms);
            FAIL() << "a frame came";
        } catch (const pellix::LengthError &error) {
            EXPECT_EQ(error.status(), Uint32{USB_CAMERA_DATA_LEN_ERROR});
            EXPECT_EQ(error.configured_bytes(), 640u * 480u);
            if (error.board_bytes() == 0 && attempt + 1 < 20)
                continue;
            EXPECT_EQ(error.board_bytes(), 640u * 480u + 100u);
            EXPECT_NE(std::string(error.what()).find("the board sends 307300 bytes per frame; configured 307200"),
                      std::string::npos)
                << error.what();
            break;
        }
    }
    Pellix_setLogHandler(nullptr, nullptr);
    EXPECT_GT(cam.statistics().length_errors, 0u);
    // Frames of the right length again: the camera goes on.
    m_board->injectFrameLengthError(0, 0);
    EXPECT_EQ(cam.frame(10000ms).data().size(), 640u * 480u);
}

// A callback's behaviour: how it treats each frame, whether its frames raise the error count, and whether
// it falls behind the board (about 130 frames/s).
struct CallbackCase {
    const char *name;
    void (*body)(pellix::Frame &);
    bool counted;
    bool slow;
};

const CallbackCase kCallbacks[] = {
    {"throws", [](pellix::Frame &) { throw std::runtime_error("from the callback"); }, true, false},
    {"slow", [](pellix::Frame &) { std::this_thread::sleep_for(60ms); }, false, true},
    {"keeps nothing", [](pellix::Frame &) {}, false, false},
};

TEST_F(CppApi, CallbacksThatThrowOrDawdleNeitherKillTheStreamNorTheCamera)
{
    for (const CallbackCase &c : kCallbacks) {
        SCOPED_TRACE(c.name);
        // The camera last: its end (which joins the callback's threads) comes before what the callback uses.
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<pellix::Frame> kept;
        pellix::Camera cam;
        cam.on_frame([&](pellix::Frame &frame) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (kept.size() < 3)
                    kept.push_back(std::move(frame));
                else if (frame)
                    kept.back() = std::move(frame);
            }
            arrived.notify_all();
            c.body(frame);
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(arrived.wait_for(guard, 30s, [&] { return kept.size() == 3; }));
        }
        EXPECT_THROW(cam.frame(), std::logic_error);
        std::this_thread::sleep_for(300ms);
        // The capture goes on beside a slow callback (about 16 frames/s, slower than the board even under
        // emulation): the queue fills and the frames it misses are counted.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (c.slow && cam.statistics().fifo_full == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        cam.stop();
        const pellix::Statistics stats = cam.statistics();
        EXPECT_EQ(stats.callback_errors > 0, c.counted);
        if (c.slow) {
            EXPECT_GT(stats.fifo_full, 0u);
        }
        for (const pellix::Frame &frame : kept)
            EXPECT_GE(Shown(frame.data()), 0);
        EXPECT_EQ(cam.frame(2000ms).data().size(), 640u * 480u);  // the camera goes on without the callback
    }
}

// What the program does once the callback stopped its own camera: each of these waits for the callback's
// thread first and then has the camera to itself.
struct AfterStopCase {
    const char *name;
    void (*then)(std::unique_ptr<pellix::Camera> &cam);
};

const AfterStopCase kAfterStop[] = {
    {"reads a frame", [](std::unique_ptr<pellix::Camera> &cam) {
         EXPECT_EQ(cam->frame(5000ms).data().size(), 640u * 480u);
     }},
    {"stops again", [](std::unique_ptr<pellix::Camera> &cam) { cam->stop(); }},
    {"destroys it", [](std::unique_ptr<pellix::Camera> &cam) { cam.reset(); }},
    {"sets another callback", [](std::unique_ptr<pellix::Camera> &cam) {
         std::mutex lock;
         std::condition_variable arrived;
         int calls = 0;
         cam->on_frame([&](pellix::Frame &) {
             std::lock_guard<std::mutex> guard(lock);
             ++calls;
             arrived.notify_all();
         });
         std::unique_lock<std::mutex> guard(lock);
         EXPECT_TRUE(arrived.wait_for(guard, 30s, [&] { return calls >= 3; }));
         guard.unlock();
         cam->stop();
     }},
};

TEST_F(CppApi, StopInsideItsOwnCallbackReturnsAndTheCallbackIsNotCalledAgain)
{
    for (const AfterStopCase &c : kAfterStop) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::condition_variable stopped;
        int calls = 0;
        bool returned = false;
        std::string failure;
        auto cam = std::make_unique<pellix::Camera>();
        cam->on_frame([&](pellix::Frame &) {
            std::unique_lock<std::mutex> guard(lock);
            if (++calls != 2)
                return;
            guard.unlock();
            try {
                cam->stop();
            } catch (const std::exception &error) {
                failure = error.what();
            }
            std::this_thread::sleep_for(50ms);  // the program's call below waits for this callback's end
            guard.lock();
            returned = true;
            stopped.notify_all();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(stopped.wait_for(guard, 30s, [&] { return returned; }));
        }
        EXPECT_EQ(failure, "");
        if (cam != nullptr) {
            EXPECT_EQ(cam->statistics().callback_errors, 0u);
        }
        c.then(cam);
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(CppApi, CallsThatWouldRestartTheStreamAreRefusedInsideTheCallback)
{
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::string> refused;
    bool tried = false;
    pellix::Camera cam;
    cam.on_frame([&](pellix::Frame &) {
        std::lock_guard<std::mutex> guard(lock);
        if (tried)
            return;
        const std::pair<const char *, std::function<void()>> calls[] = {
            {"start", [&] { cam.start(); }},
            {"on_frame", [&] { cam.on_frame([](pellix::Frame &) {}); }},
            {"reconfigure", [&] { cam.reconfigure(pellix::Config{}); }},
            {"trigger_mode", [&] { cam.trigger_mode(true); }},
            {"single_frame", [&] { cam.single_frame(100ms); }},
            {"frame", [&] { cam.frame(100ms); }},
        };
        for (const auto &call : calls) {
            try {
                call.second();
            } catch (const std::logic_error &) {
                refused.push_back(call.first);
            }
        }
        tried = true;
        done.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(done.wait_for(guard, 30s, [&] { return tried; }));
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"start", "on_frame", "reconfigure", "trigger_mode", "single_frame",
                                                 "frame"}));
    // The stream went on under the callback.
    const std::uint64_t before = cam.statistics().delivered;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cam.statistics().delivered < before + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(cam.statistics().delivered, before + 3);
    cam.stop();
    EXPECT_EQ(cam.statistics().callback_errors, 0u);
}

TEST_F(CppApi, ACameraDestroyedInsideItsOwnCallbackClosesTheBoardAndItsFrameLivesOn)
{
    std::mutex lock;
    std::condition_variable destroyed;
    int calls = 0;
    bool gone = false;
    pellix::Frame kept;
    auto cam = std::make_unique<pellix::Camera>();
    cam->on_frame([&](pellix::Frame &frame) {
        std::unique_lock<std::mutex> guard(lock);
        if (++calls != 1)
            return;
        kept = std::move(frame);
        guard.unlock();
        cam.reset();
        guard.lock();
        gone = true;
        destroyed.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(destroyed.wait_for(guard, 30s, [&] { return gone; }));
    }
    // The board is closed: it opens again and streams.
    pellix::Camera again;
    EXPECT_EQ(again.frame(5000ms).data().size(), 640u * 480u);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(calls, 1);
    EXPECT_GE(Shown(kept.data()), 0);
}

TEST_F(CppApi, BoardsAreListedAndOpenedBySerialAndRegistersAndUserDataAnswer)
{
    const std::vector<pellix::Board> boards = pellix::list_boards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].serial, m_board->config().serial);
    pellix::Camera cam(pellix::Config{}, boards[0].serial);
    cam.write_reg(vboard::CPLD_ADDRESS, 4, 0x5A, I2C_MODE_8_8);
    EXPECT_EQ(cam.read_reg(vboard::CPLD_ADDRESS, 4, I2C_MODE_8_8), 0x5Au);
    // A chip that does not acknowledge is an error in every width, not a value.
    for (i2c_mode width : {I2C_MODE_8_8, I2C_MODE_8_16, I2C_MODE_16_8, I2C_MODE_16_16, I2C_MODE_16_32}) {
        try {
            cam.read_reg(0x50, 4, width);
            ADD_FAILURE() << "width " << width << " read a chip that is not there";
        } catch (const pellix::Error &error) {
            EXPECT_EQ(error.status(), USB_CAMERA_I2C_NACK_ERROR) << "width " << width;
        }
    }
    m_board->setI2cStatus(0x20, vboard::I2C_NACK);
    EXPECT_THROW(cam.read_sensor(0x3012), pellix::Error);
    m_board->setI2cStatus(0x20, vboard::I2C_OK);
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    cam.write_user_data(100, pellix::bytes_view(bytes.data(), bytes.size()));
    EXPECT_EQ(cam.read_user_data(100, bytes.size()), bytes);
}

// How a program names a board that is not there, and the status each way reports.
struct MissingCase {
    const char *name;
    void (*open)();
};

const MissingCase kMissing[] = {
    {"by index", [] { pellix::Camera cam(pellix::Config{}, 7u); }},
    {"by serial", [] { pellix::Camera cam(pellix::Config{}, std::string("NO-SUCH-BOARD")); }},
};

TEST_F(CppApi, OpeningABoardThatIsNotThereThrowsTheStatus)
{
    for (const MissingCase &c : kMissing) {
        SCOPED_TRACE(c.name);
        try {
            c.open();
            FAIL() << "opened";
        } catch (const pellix::Error &error) {
            EXPECT_EQ(error.status(), Uint32{USB_CAMERA_USB_CREATE_ERROR});
            EXPECT_STREQ(error.name(), "USB_CAMERA_USB_CREATE_ERROR");
        }
    }
}

} // namespace
