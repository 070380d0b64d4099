// Taking queued frames for keeps through the handle API: the slot's buffer leaves the FIFO with the frame,
// the caller's spare takes its place, and a spare that cannot stand in leaves everything as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "PellixLib.h"
#include "frames_access.h"
#include "frames_stream.h"

namespace {

constexpr FrameConfig kSmall{16, 16, 1, FORMAT_MODE_RAW};
constexpr Uint32 kFrameBytes = 16 * 16;

// A camera with small slots whose frames are completed one by one, every byte of frame n equal to n.
class Take : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KxFramesTestAccess::Configure(cam, kSmall), USB_CAMERA_NO_ERROR); }
    void TearDown() override
    {
        for (PellixFrameRef ref : refs)
            Pellix_releaseFrame(ref);
    }

    void Complete(Uint8 u8Tag)
    {
        PellixOutData &slot = KxFramesTestAccess::WriteSlot(cam);
        std::memset(slot.pu8ImageData, u8Tag, kFrameBytes);
        slot.stImagePara.u32Size = kFrameBytes;
        slot.u64Time = u8Tag;
        KxFramesTestAccess::CommitFrame(cam);
    }
    PellixFrameRef NewSpare()
    {
        Uint32 u32Size = 0;
        PellixFrameRef ref = Pellix_newFrameBuffer(&cam, &u32Size);
        EXPECT_NE(ref, nullptr);
        EXPECT_EQ(u32Size, KxFramesTestAccess::BufferSize(cam));
        refs.push_back(ref);
        return ref;
    }
    const PellixOutData *Oldest()
    {
        const PellixOutData *frame = nullptr;
        EXPECT_EQ(Pellix_readImage(&cam, frame), USB_CAMERA_NO_ERROR);
        return frame;
    }

    KxUsbCameraLib cam;
    std::vector<PellixFrameRef> refs;
};

TEST_F(Take, HandsOutTheSlotBufferAndPutsTheSpareInItsPlace)
{
    for (Uint8 n = 1; n <= 3; ++n)
        Complete(n);
    PellixFrameRef spare = NewSpare();
    Uint8 *pu8SlotBuffer = KxFramesTestAccess::Slot(cam, 0).pu8ImageData;
    PellixSharedFrame taken{};
    ASSERT_EQ(Pellix_takeFrame(&cam, spare, &taken), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(taken.ref, spare);
    EXPECT_EQ(taken.u32BufferSize, KxFramesTestAccess::BufferSize(cam));
    EXPECT_EQ(taken.stFrame.u64Time, 1u);
    EXPECT_EQ(taken.stFrame.stImagePara.u32Size, kFrameBytes);
    EXPECT_EQ(taken.stFrame.pu8ImageData, pu8SlotBuffer);
    // The slot now holds a buffer of its own, and the frame has left the FIFO as after del.
    EXPECT_NE(KxFramesTestAccess::Slot(cam, 0).pu8ImageData, nullptr);
    EXPECT_NE(KxFramesTestAccess::Slot(cam, 0).pu8ImageData, pu8SlotBuffer);
    EXPECT_EQ(cam.available(), 2u);
    EXPECT_EQ(Oldest()->u64Time, 2u);
}

TEST_F(Take, TakenBytesNeverChangeWhileTheRingGoesRoundAndComeBackAsSpares)
{
    Complete(1);
    PellixSharedFrame first{};
    ASSERT_EQ(Pellix_takeFrame(&cam, NewSpare(), &first), USB_CAMERA_NO_ERROR);
    // Every slot is filled, taken with the buffer before as its spare, twice round the ring.
    PellixFrameRef spare = first.ref;
    std::vector<Uint8> bytes(first.stFrame.pu8ImageData, first.stFrame.pu8ImageData + kFrameBytes);
    for (Uint8 n = 2; n < 2 + 2 * PELLIX_FIFO_SLOTS; ++n) {
        Complete(n);
        PellixSharedFrame next{};
        // The first frame's buffer stays out; the spare made for it circulates in its place.
        PellixFrameRef circulating = n == 2 ? NewSpare() : spare;
        ASSERT_EQ(Pellix_takeFrame(&cam, circulating, &next), USB_CAMERA_NO_ERROR) << int(n);
        EXPECT_EQ(next.stFrame.u64Time, n);
        EXPECT_EQ(std::vector<Uint8>(next.stFrame.pu8ImageData, next.stFrame.pu8ImageData + kFrameBytes),
                  std::vector<Uint8>(kFrameBytes, n));
        spare = next.ref;
    }
    EXPECT_EQ(std::vector<Uint8>(first.stFrame.pu8ImageData, first.stFrame.pu8ImageData + kFrameBytes), bytes);
    EXPECT_EQ(bytes, std::vector<Uint8>(kFrameBytes, 1));
}

TEST_F(Take, SpareThatCannotStandInLeavesTheFifoAsItWas)
{
    Complete(1);
    Complete(2);
    PellixSharedFrame shared{};
    ASSERT_EQ(Pellix_shareFrame(&cam, Oldest(), &shared), USB_CAMERA_NO_ERROR);
    refs.push_back(shared.ref);
    PellixFrameRef retained = Pellix_retainFrame(&cam, Oldest()->pu8ImageData);
    ASSERT_NE(retained, nullptr);
    refs.push_back(retained);

    KxUsbCameraLib other;
    ASSERT_EQ(KxFramesTestAccess::Configure(other, {64, 64, 1, FORMAT_MODE_RAW}), USB_CAMERA_NO_ERROR);
    Uint32 u32OtherSize = 0;
    PellixFrameRef otherSize = Pellix_newFrameBuffer(&other, &u32OtherSize);
    ASSERT_NE(otherSize, nullptr);
    ASSERT_NE(u32OtherSize, KxFramesTestAccess::BufferSize(cam));
    refs.push_back(otherSize);

    struct RefusalCase {
        const char *what;
        PellixFrameRef spare;
    };
    const RefusalCase cases[] = {
        {"no spare", nullptr},
        {"a share in a queued slot's buffer", shared.ref},
        {"a retained slot buffer, of no known size", retained},
        {"a buffer of another configuration's size", otherSize},
    };
    const Uint8 *pu8Queued = Oldest()->pu8ImageData;
    for (const RefusalCase &c : cases) {
        PellixSharedFrame taken{};
        EXPECT_EQ(Pellix_takeFrame(&cam, c.spare, &taken), USB_CAMERA_BUFFER_ERROR) << c.what;
        EXPECT_EQ(taken.ref, nullptr) << c.what;
        EXPECT_EQ(cam.available(), 2u) << c.what;
        EXPECT_EQ(Oldest()->pu8ImageData, pu8Queued) << c.what;
        EXPECT_EQ(Oldest()->u64Time, 1u) << c.what;
    }
}

TEST_F(Take, EmptyFifoAndNoBuffersTakeNothing)
{
    PellixFrameRef spare = NewSpare();
    PellixSharedFrame taken{};
    EXPECT_EQ(Pellix_takeFrame(&cam, spare, &taken), USB_CAMERA_READ_EMPTY_ERROR);
    EXPECT_EQ(taken.ref, nullptr);
    // The spare is still the caller's and still fits: the next frame takes it.
    Complete(7);
    ASSERT_EQ(Pellix_takeFrame(&cam, spare, &taken), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(taken.stFrame.u64Time, 7u);

    KxUsbCameraLib unconfigured;
    EXPECT_EQ(Pellix_newFrameBuffer(&unconfigured, nullptr), nullptr);
}

// Frames are taken while the producer decodes on its own thread; the last few taken stay held, and each is
// checked again when it goes back as a spare: the stream never wrote into a buffer it had handed out.
TEST(TwoThreads, TakenFramesStayWholeWhileTheProducerGoesOn)
{
    constexpr Uint32 kFrames = 5000;
    constexpr size_t kHeld = 3;
    KxUsbCameraLib cam;
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {64, 8, 1, FORMAT_MODE_MON}), 0u);
    device_info_t &info = KxFramesTestAccess::DeviceInfo(cam);
    info.usb_info.usb_fw_version = 0x0314;
    info.cpld_info = {40, 21, 6, 6};

    auto transfer = [](Uint32 n) { return frames::MarkerStream().Frame(512, 0, n % 64, 0, n).Bytes(); };
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (Uint32 n = 1; n <= kFrames; ++n)
            KxFramesTestAccess::Marker(cam, transfer(n));
        done.store(true);
    });

    auto whole = [](const PellixSharedFrame &f) {
        return f.stFrame.stImagePara.u32Size == 512 &&
               frames::HoldsPattern(f.stFrame.pu8ImageData, static_cast<Uint32>(f.stFrame.u64Time % 64), 512);
    };
    std::deque<PellixSharedFrame> held;
    PellixFrameRef spare = Pellix_newFrameBuffer(&cam, nullptr);
    ASSERT_NE(spare, nullptr);
    Uint32 seen = 0;
    Uint32 bad = 0;
    Uint64 previous = 0;
    for (;;) {
        const bool finished = done.load();
        PellixSharedFrame taken{};
        if (Pellix_takeFrame(&cam, spare, &taken) != USB_CAMERA_NO_ERROR) {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        bad += taken.stFrame.u64Time <= previous || !whole(taken);
        previous = taken.stFrame.u64Time;
        ++seen;
        held.push_back(taken);
        if (held.size() <= kHeld) {
            spare = Pellix_newFrameBuffer(&cam, nullptr);
            bad += spare == nullptr;
            continue;
        }
        bad += !whole(held.front());
        spare = held.front().ref;
        held.pop_front();
    }
    producer.join();
    for (const PellixSharedFrame &f : held) {
        bad += !whole(f);
        Pellix_releaseFrame(f.ref);
    }
    Pellix_releaseFrame(spare);
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(seen, kHeld);
    EXPECT_EQ(cam.available(), 0u);
}

} // namespace
