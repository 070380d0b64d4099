// The six-slot frame FIFO: buffer sizes, ring rules, reconfiguration, failed buffer sets, the
// shared ownership of slot buffers, and one producer and one consumer on two threads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "frames_access.h"
#include "frames_stream.h"

namespace {

using frames::MarkerStream;

// Here frameSize is width times height times pixel bytes, while bufferSize is what one slot holds
// after the format's doubling and the rounding to 1024-byte packets. For FORMAT_MODE_RGB at 640 x
// 480 x 1 they differ: 307200 against 614400.
struct SizeCase {
    FrameConfig cfg;
    Uint32 frameSize;
    Uint32 bufferSize;
};

class BufferSize : public testing::TestWithParam<SizeCase> {};

TEST_P(BufferSize, EverySlotGetsTheFormatsLargestFrameInWholePackets)
{
    const SizeCase &c = GetParam();
    KxUsbCameraLib cam;
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, c.cfg), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(KxFramesTestAccess::FrameSize(cam), c.frameSize);
    EXPECT_EQ(KxFramesTestAccess::BufferSize(cam), c.bufferSize);
    for (Uint32 i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        const Uint8 *buffer = KxFramesTestAccess::Slot(cam, i).pu8ImageData;
        ASSERT_NE(buffer, nullptr);
        // An address inside a slot's buffer must lead to its owner, so the last byte is probed.
        // The byte after it is compared with this buffer and not with null, because another slot's
        // buffer could start there.
        EXPECT_EQ(cam.ShareFrameBuffer(buffer + c.bufferSize - 1).get(), buffer);
        EXPECT_NE(cam.ShareFrameBuffer(buffer + c.bufferSize).get(), buffer);
    }
}

// RGB, RAW_D and MON_D double the frame: 100 x 10 in MON_D is 1000 bytes, doubled 2000, rounded up
// to 2048. MON at 1000 x 1000 is not doubled and takes 977 packets, 1000448 bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, BufferSize,
    testing::Values(SizeCase{{640, 480, 1, FORMAT_MODE_RAW}, 307200, 307200},
                    SizeCase{{640, 480, 1, FORMAT_MODE_RGB}, 307200, 614400},
                    SizeCase{{640, 480, 2, FORMAT_MODE_YUV}, 614400, 614400},
                    SizeCase{{1000, 1000, 1, FORMAT_MODE_MON}, 1000000, 1000448},
                    SizeCase{{640, 480, 2, FORMAT_MODE_RAW_D}, 614400, 1228800},
                    SizeCase{{100, 10, 1, FORMAT_MODE_MON_D}, 1000, 2048},
                    SizeCase{{320, 240, 2, FORMAT_MODE_JPG}, 153600, 153600},
                    SizeCase{{100, 10, 1, FORMAT_MODE_STATS}, 1000, 1024},
                    SizeCase{{1, 1, 1, FORMAT_MODE_RAW}, 1, 1024}));

TEST(BufferSizeRounding, RoundsUpToWholePackets)
{
    KxUsbCameraLib cam;
    // Both sides of a packet boundary: 1024 stays as it is, 1025 needs a second packet. Zero stays
    // zero instead of becoming one packet.
    const Uint32 cases[][2] = {{1, 1024}, {1024, 1024}, {1025, 2048}, {0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(KxFramesTestAccess::BufferSizeFor(cam, c[0]), c[1]) << c[0];
}

TEST(EmptyFifo, ReportsEmptyEverywhere)
{
    KxUsbCameraLib cam;
    // Starts at a real slot, so that the null check below proves that a failed read clears the
    // caller's pointer.
    PellixOutData *frame = &KxFramesTestAccess::Slot(cam, 0);
    EXPECT_EQ(cam.read(frame), USB_CAMERA_READ_EMPTY_ERROR);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(cam.del(), USB_CAMERA_DEL_EMPTY_ERROR);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(cam.flush(), USB_CAMERA_NO_ERROR);
}

// A camera with small slots and a way to complete frames one by one, each tagged with its number.
class Ring : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KxFramesTestAccess::Configure(cam, {16, 16, 1, FORMAT_MODE_RAW}), 0u); }

    // Completes a frame without a decoder. The tag has to be written before the commit, because a
    // successful commit moves the write index on to another slot.
    void Complete(Uint64 tag)
    {
        KxFramesTestAccess::WriteSlot(cam).u64Time = tag;
        KxFramesTestAccess::CommitFrame(cam);
    }
    // Reads without deleting, so a caller that wants the next tag must call del() in between. A
    // failed read gives the largest Uint64, which no test uses as a tag.
    Uint64 OldestTag()
    {
        PellixOutData *frame = nullptr;
        EXPECT_EQ(cam.read(frame), USB_CAMERA_NO_ERROR);
        return frame == nullptr ? ~Uint64{0} : frame->u64Time;
    }

    KxUsbCameraLib cam;
};

TEST_F(Ring, HoldsFiveAndLosesTheNewestWhenFull)
{
    // One of the six slots is kept for the frame being assembled, so the count stops at five.
    const Uint32 counts[] = {1, 2, 3, 4, 5, 5, 5};
    for (Uint64 n = 1; n <= 7; ++n) {
        Complete(n);
        EXPECT_EQ(cam.available(), counts[n - 1]) << "after frame " << n;
    }
    // Frames 6 and 7 were assembled in slot 5, which was never queued.
    EXPECT_EQ(KxFramesTestAccess::WriteIndex(cam), 5u);
    // Frame 7 overwrote frame 6 in the same slot; the five queued frames are untouched and come
    // out in order below.
    EXPECT_EQ(KxFramesTestAccess::Slot(cam, 5).u64Time, 7u);
    for (Uint64 n = 1; n <= 5; ++n) {
        EXPECT_EQ(OldestTag(), n);
        EXPECT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
    }
    EXPECT_EQ(cam.del(), USB_CAMERA_DEL_EMPTY_ERROR);
}

TEST_F(Ring, ReadDoesNotMoveAndDelFreesTheSlotForTheProducer)
{
    for (Uint64 n = 1; n <= 5; ++n)
        Complete(n);
    PellixOutData *first = nullptr;
    PellixOutData *again = nullptr;
    ASSERT_EQ(cam.read(first), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(cam.read(again), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, &KxFramesTestAccess::Slot(cam, 0));
    ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
    Complete(6); // queued now, into slot 5
    Complete(7); // full again: lost
    EXPECT_EQ(cam.available(), 5u);
    // Frame 6 filled slot 5 and the write index wrapped to 0. Frame 7 was assembled in slot 0 but
    // not queued, as the next index, 1, is where the reader stands after one del().
    EXPECT_EQ(KxFramesTestAccess::WriteIndex(cam), 0u);
}

// The queued count is the distance from read to write around six slots: read 4 and write 1 give (1
// - 4 + 6) % 6 = 3.
struct IndexCase {
    Uint32 read;
    Uint32 write;
    Uint32 queued;
};

class RingIndices : public testing::TestWithParam<IndexCase> {};

TEST_P(RingIndices, CountsQueuedFramesAndDeletesExactlyThatMany)
{
    const IndexCase &c = GetParam();
    KxUsbCameraLib cam;
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {16, 16, 1, FORMAT_MODE_RAW}), 0u);
    // Sets the indices directly, with no frames decoded; counting and deleting depend on them
    // alone here.
    KxFramesTestAccess::SetIndices(cam, c.read, c.write);
    EXPECT_EQ(cam.available(), c.queued);
    for (Uint32 i = 0; i < c.queued; ++i)
        EXPECT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.del(), USB_CAMERA_DEL_EMPTY_ERROR);
    EXPECT_EQ(KxFramesTestAccess::ReadIndex(cam), c.write);
}

// Equal indices mean empty, and write just behind read, as in 5 and 4, means full with five
// frames. The pairs with write below read cover the wrap.
INSTANTIATE_TEST_SUITE_P(Pairs, RingIndices,
                         testing::Values(IndexCase{4, 1, 3}, IndexCase{0, 0, 0}, IndexCase{3, 3, 0},
                                         IndexCase{0, 5, 5}, IndexCase{5, 4, 5}, IndexCase{1, 0, 5},
                                         IndexCase{5, 0, 1}, IndexCase{2, 4, 2}));

TEST(Flush, DropsQueuedFramesButNotTheFrameInProgress)
{
    KxUsbCameraLib cam;
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {64, 8, 1, FORMAT_MODE_RAW}), 0u);
    // With the counter at 0, markers 1, 2 and 3 are in sequence, so a gap error cannot hide the
    // results under test.
    KxFramesTestAccess::FrameCounter(cam) = 0;
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 1, 1).Frame(512, 2, 2).Bytes()).result, 2u);
    // Data without a marker: the 512 bytes stay in progress in the write slot and nothing is
    // queued yet.
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Units(frames::Pattern(3, 512)).Bytes()).result, 0u);
    ASSERT_EQ(cam.flush(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.available(), 0u);
    // Only the marker arrives after the flush. It can complete a 512-byte frame only if the bytes
    // stored before the flush and their count survived it.
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Close({3, 0, 0, 0}).Bytes()).result, 1u);
    PellixOutData *frame = nullptr;
    ASSERT_EQ(cam.read(frame), USB_CAMERA_NO_ERROR);
    EXPECT_TRUE(frames::HoldsPattern(frame->pu8ImageData, 3, 512));
}

TEST(Reconfigure, DropsEverythingAndResizesTheSlots)
{
    KxUsbCameraLib cam;
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {64, 8, 1, FORMAT_MODE_RAW}), 0u);
    KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 1, 1).Frame(512, 2, 2).Units({1, 2, 3}).Bytes());
    ASSERT_EQ(cam.available(), 2u);
    ASSERT_NE(KxFramesTestAccess::InProgress(cam), 0u);
    // Shares ownership of slot 0's buffer, as a view handed out to a caller would.
    const std::shared_ptr<Uint8[]> held = cam.ShareFrameBuffer(KxFramesTestAccess::Slot(cam, 0).pu8ImageData);

    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {640, 480, 2, FORMAT_MODE_RAW}), 0u);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
    EXPECT_EQ(KxFramesTestAccess::BufferSize(cam), 614400u);
    // A frame view taken before keeps its old buffer, with its bytes, alive.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(frames::HoldsPattern(held.get(), 1, 512));
    // The old buffer is still alive but belongs to no slot now, so the lookup must not find it.
    EXPECT_EQ(cam.ShareFrameBuffer(held.get()), nullptr);
}

TEST(ShareFrameBuffer, FindsNoOwnerOutsideTheSlots)
{
    KxUsbCameraLib cam;
    const Uint8 outside[4] = {};
    EXPECT_EQ(cam.ShareFrameBuffer(outside), nullptr);
    // Before a configuration the slots have no buffers; a null argument must not be matched with
    // their null pointers.
    EXPECT_EQ(cam.ShareFrameBuffer(nullptr), nullptr);
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {16, 16, 1, FORMAT_MODE_RAW}), 0u);
    EXPECT_EQ(cam.ShareFrameBuffer(outside), nullptr);
    EXPECT_EQ(cam.ShareFrameBuffer(nullptr), nullptr);
}

// After a failed allocation no transfer is decoded into the slots: the decoders report the missing buffers.
void ExpectNothingDecoded(KxUsbCameraLib &cam)
{
    for (Uint32 i = 0; i < PELLIX_FIFO_SLOTS; ++i)
        EXPECT_EQ(KxFramesTestAccess::Slot(cam, i).pu8ImageData, nullptr) << "slot " << i;
    // The input is well formed, so the buffer error can come only from the missing slots. The
    // decoder must stop before it stores or counts something.
    const std::vector<Uint8> frame = MarkerStream().Frame(1024, 1, 1).Bytes();
    const DecodeResult r = KxFramesTestAccess::Marker(cam, frame);
    EXPECT_EQ(r.result, USB_CAMERA_BUFFER_ERROR);
    EXPECT_EQ(r.finished, 0u);
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, frames::UvcStream().Frame(1, frames::Pattern(1, 64)).Bytes()).result,
              USB_CAMERA_BUFFER_ERROR);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Address space the process has mapped, in bytes.
long long MappedBytes()
{
    // Takes the first field of statm, the total program size in pages, and converts it with 4096
    // bytes a page. If the file cannot be opened or parsed the result is 0.
    long long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        fclose(statm);
    }
    return pages * 4096;
}

// Runs in a child process: with room for about two slots of 64 MiB, a later allocation fails.
bool AllocationFailureLeavesNoBuffers()
{
    KxUsbCameraLib cam;
    // The small configuration succeeds first, so the slots own buffers that the failing one has to
    // give up.
    if (KxFramesTestAccess::Configure(cam, {16, 16, 1, FORMAT_MODE_RAW}) != 0)
        return false;
    // A slot of 4096 x 4096 x 2 bytes doubled for RAW_D is 64 MiB and six need 384 MiB. With 150
    // MiB left, two fit and a later one fails, which also exercises the release of a partial set.
    const rlim_t limit = static_cast<rlim_t>(MappedBytes()) + (150ll << 20);
    const rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_AS, &lim) != 0)
        return false;
    if (KxFramesTestAccess::Configure(cam, {4096, 4096, 2, FORMAT_MODE_RAW_D}) != USB_CAMERA_BUFFER_ERROR)
        return false;
    ExpectNothingDecoded(cam);
    // Failed expectations do not end the function, so they are collected here and reach the parent
    // through the exit code.
    return !testing::Test::HasFailure();
}

TEST(FailedAllocation, LeavesNoBuffersToDecodeInto)
{
    if (kSanitized)
        GTEST_SKIP() << "sanitizer runtimes do not survive an address-space limit";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address-space limit cannot be raised back without privilege once the hard limit is
    // lowered, so it is set in a child that exits.
    EXPECT_EXIT(exit(AllocationFailureLeavesNoBuffers() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(TwoThreads, ConsumerSeesWholeFramesInOrder)
{
    constexpr Uint32 kFrames = 20000;
    KxUsbCameraLib cam;
    ASSERT_EQ(KxFramesTestAccess::Configure(cam, {64, 8, 1, FORMAT_MODE_MON}), 0u);
    // Board timestamps identify each frame.
    device_info_t &info = KxFramesTestAccess::DeviceInfo(cam);
    // The lowest firmware version and board date, 21-6-6, for which the decoder takes the time
    // from the marker; without them u64Time would be 0.
    info.usb_info.usb_fw_version = 0x0314;
    info.cpld_info = {40, 21, 6, 6};

    // Frame n carries board time n and the pattern keyed by n % 64.
    auto transfer = [](Uint32 n) { return MarkerStream().Frame(512, 0, n % 64, 0, n).Bytes(); };
    std::atomic<bool> done{false};
    // Results are ignored: a full ring drops frames, and the constant marker counter 0 is reported
    // as a gap although the frame is queued.
    std::thread producer([&] {
        for (Uint32 n = 1; n <= kFrames; ++n)
            KxFramesTestAccess::Marker(cam, transfer(n));
        done.store(true);
    });

    Uint32 seen = 0;
    Uint32 bad = 0;
    Uint64 previous = 0;
    for (;;) {
        // The flag must be loaded before the read. If it was already set and the ring is then
        // empty, no frame can follow; loaded afterwards, the last frames could be missed.
        const bool finished = done.load();
        PellixOutData *frame = nullptr;
        if (cam.read(frame) != USB_CAMERA_NO_ERROR) {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        const Uint64 n = frame->u64Time;
        // Dropped frames make holes in the numbers, so they only have to increase. The pattern key
        // n % 64 reveals bytes that belong to another frame.
        if (n <= previous || n > kFrames || frame->stImagePara.u32Size != 512 ||
            !frames::HoldsPattern(frame->pu8ImageData, static_cast<Uint32>(n % 64), 512))
            ++bad;
        previous = n;
        ++seen;
        // Comes after the checks, because del() hands the slot back to the producer, which may
        // overwrite it at once.
        ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
    }
    producer.join();
    EXPECT_EQ(bad, 0u);
    // The exact count depends on how the threads are scheduled, so only a lower bound can be
    // checked.
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(cam.available(), 0u);
}

} // namespace
