// The marker-stream decoder on byte buffers: accepted lengths, the last-unit length, frames across and
// within transfers, the frame counter, statistics frames, force-read, JPEG lengths, board timestamps.
#include <gtest/gtest.h>

#include <string>

#include "frames_fixture.h"
#include "frames_stream.h"

namespace {

using frames::Marker;
using frames::MarkerStream;
using frames::Pattern;

// The complete text the decoder prints for a refused length, tab and newline included. Tests
// compare it with all captured output, so an additional message or a second copy also fails them.
std::string LenMessage(Uint32 length)
{
    return "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" + std::to_string(length) + "\n";
}

// Here length is the number of frame bytes sent, which may differ from what cfg describes;
// accepted says whether the decoder should queue the frame.
struct LengthCase {
    FrameConfig cfg;
    size_t length;
    bool accepted;
};

class AcceptedLength : public DecoderTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(AcceptedLength, QueuesExactlyTheFormatsLength)
{
    const LengthCase &c = GetParam();
    Configure(c.cfg);
    // A JPEG frame's size is found from its start and end markers, so plain pattern bytes would be
    // recorded with size 0.
    const std::vector<Uint8> bytes = c.cfg.format == FORMAT_MODE_JPG ? frames::JpegBytes(c.length, 1)
                                                                     : Pattern(1, c.length);
    testing::internal::CaptureStdout();
    // The marker states how many bytes of the last 512-byte unit are valid, with 0 for a full
    // unit: 1000 gives 488, 512 gives 0.
    const DecodeResult r = KxFramesTestAccess::Marker(cam, MarkerStream().Units(bytes).Close({1, 0, 0,
                                                     static_cast<Uint16>(c.length % 512)}).Bytes());
    const std::string out = testing::internal::GetCapturedStdout();
    // Counts frames that ended, queued or not, so a refused frame gives 1 as well.
    EXPECT_EQ(r.finished, 1u);
    if (c.accepted) {
        // Without an error, result is the number of frames queued by this transfer; otherwise it
        // is the error code.
        EXPECT_EQ(r.result, 1u);
        EXPECT_EQ(out, "");
        ASSERT_EQ(cam.available(), 1u);
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, c.length);
        EXPECT_EQ(frame.stImagePara.emImageFmtMode, c.cfg.format);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), frame.pu8ImageData));
    } else {
        EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(out, LenMessage(static_cast<Uint32>(c.length)));
        EXPECT_EQ(cam.available(), 0u);
    }
}

// The doubled formats expect the doubled length: 32 x 8 x 1 in RGB or RAW_D takes 512 bytes and
// refuses 256. The 1024-byte RAW frame would fit its slot and is still refused. JPEG is accepted
// at 100 and at 512 bytes under one configuration, while STATS refuses an image frame even at
// width times height.
INSTANTIATE_TEST_SUITE_P(
    Formats, AcceptedLength,
    testing::Values(LengthCase{{64, 8, 1, FORMAT_MODE_RAW}, 512, true},
                    LengthCase{{64, 8, 1, FORMAT_MODE_RAW}, 511, false},
                    LengthCase{{64, 8, 1, FORMAT_MODE_RAW}, 1024, false},
                    LengthCase{{32, 8, 2, FORMAT_MODE_RAW}, 512, true},
                    LengthCase{{50, 10, 2, FORMAT_MODE_MON}, 1000, true},
                    LengthCase{{50, 10, 2, FORMAT_MODE_MON}, 500, false},
                    LengthCase{{32, 8, 1, FORMAT_MODE_RGB}, 512, true},
                    LengthCase{{32, 8, 1, FORMAT_MODE_RGB}, 256, false},
                    LengthCase{{32, 8, 2, FORMAT_MODE_YUV}, 512, true},
                    LengthCase{{32, 8, 1, FORMAT_MODE_RAW_D}, 512, true},
                    LengthCase{{32, 8, 1, FORMAT_MODE_RAW_D}, 256, false},
                    LengthCase{{16, 8, 2, FORMAT_MODE_MON_D}, 512, true},
                    LengthCase{{16, 8, 2, FORMAT_MODE_MON_D}, 256, false},
                    LengthCase{{64, 8, 1, FORMAT_MODE_JPG}, 100, true},
                    LengthCase{{64, 8, 1, FORMAT_MODE_JPG}, 512, true},
                    LengthCase{{64, 8, 1, FORMAT_MODE_STATS}, 512, false}));

// The expected size is (dataUnits - 1) * 512 + lastUnit, where a lastUnit of 0 stands for a full
// unit. Two units with 488 give 1000; 600 units with 0 give 307200.
struct LastUnitCase {
    FrameConfig cfg;
    size_t dataUnits;
    Uint16 lastUnit;
    Uint32 size;
};

class LastUnit : public DecoderTest, public testing::WithParamInterface<LastUnitCase> {};

TEST_P(LastUnit, ReceivedLengthCountsOnlyTheValidBytesOfTheLastUnit)
{
    const LastUnitCase &c = GetParam();
    Configure(c.cfg);
    KxFramesTestAccess::FrameCounter(cam) = 0;
    // Whole units as sent, which may exceed the reported size: for 513 valid bytes 1024 are
    // stored.
    const size_t stored = c.dataUnits * 512;
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Units(Pattern(2, stored)).Close({1, 0, 0, c.lastUnit}).Bytes())
                  .result,
              1u);
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, c.size);
    // The padding of the last unit is stored along with the data.
    EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 2, stored));
}

// The 1-byte and 511-byte last units are the extremes beside the full one; a decoder that ignored
// the marker's length would report 1024 for both.
INSTANTIATE_TEST_SUITE_P(Lengths, LastUnit,
                         testing::Values(LastUnitCase{{640, 480, 1, FORMAT_MODE_RAW}, 600, 0, 307200},
                                         LastUnitCase{{1000, 1, 1, FORMAT_MODE_MON}, 2, 488, 1000},
                                         LastUnitCase{{513, 1, 1, FORMAT_MODE_RAW}, 2, 1, 513},
                                         LastUnitCase{{1023, 1, 1, FORMAT_MODE_RAW}, 2, 511, 1023}));

// Cuts are ascending byte offsets into the stream, without its end. An empty list sends it as one
// transfer.
struct SplitCase {
    std::vector<size_t> cuts; // transfer boundaries within the stream
    Uint32 fwVersion;         // board timestamps from 0x0314 on
    Uint64 time;              // expected u64Time
};

class Split : public DecoderTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(Split, AFrameOverSeveralTransfersIsTheSameFrame)
{
    const SplitCase &c = GetParam();
    Configure({1000, 1, 1, FORMAT_MODE_MON});
    SetBoard(c.fwVersion, 21, 6, 6);
    // 1000 bytes take two units, the second with 488 valid bytes, and the marker follows at offset
    // 1024.
    const std::vector<Uint8> stream =
        MarkerStream().Units(Pattern(3, 1000)).Close({1, 0, 0x1122334455667788ull, 488}).Bytes();
    size_t from = 0;
    std::vector<size_t> cuts = c.cuts;
    // The end of the stream is added as the last cut, so the loop also sends the remainder.
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
        const DecodeResult r = KxFramesTestAccess::Marker(cam, {stream.begin() + from, stream.begin() + cut});
        // Only the transfer that brings the marker completes a frame. The earlier ones return 0,
        // neither a frame nor an error.
        EXPECT_EQ(r.result, cut == stream.size() ? 1u : 0u) << "transfer ending at " << cut;
        from = cut;
    }
    ASSERT_EQ(cam.available(), 1u);
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, 1000u);
    EXPECT_EQ(frame.u64Time, c.time);
    EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 3, 1000));
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
}

// A cut at 512 splits the data between units, and one at 1024 leaves the marker alone in its
// transfer. Version 0x0313 is one below the first that gives board time, so the same stream is
// recorded with time 0.
INSTANTIATE_TEST_SUITE_P(Cuts, Split,
                         testing::Values(SplitCase{{}, 0x0314, 0x1122334455667788ull},
                                         SplitCase{{512}, 0x0314, 0x1122334455667788ull},
                                         SplitCase{{512}, 0x0313, 0},
                                         SplitCase{{512, 1024}, 0x0314, 0x1122334455667788ull},
                                         SplitCase{{1024}, 0x0314, 0x1122334455667788ull},
                                         // Transfers shorter than a unit are frame data.
                                         SplitCase{{300, 512}, 0x0314, 0x1122334455667788ull}));

TEST_F(DecoderTest, TwoFramesInOneTransferAreBothQueued)
{
    Configure({1000, 1, 1, FORMAT_MODE_MON});
    // Makes 7 and 8 the next counters in sequence.
    KxFramesTestAccess::FrameCounter(cam) = 6;
    const std::vector<Uint8> first = MarkerStream().Frame(1000, 7, 4).Bytes();
    // The first frame's start, then its end, its marker, a whole second frame and its marker.
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, {first.begin(), first.begin() + 512}).result, 0u);
    // This transfer starts in the middle of a frame. The decoder has to finish that frame with the
    // bytes stored earlier and then start the second one in a new slot, without mixing the two.
    const DecodeResult r = KxFramesTestAccess::Marker(
        cam, MarkerStream().Raw({first.begin() + 512, first.end()}).Frame(1000, 8, 5).Bytes());
    EXPECT_EQ(r.result, 2u);
    EXPECT_EQ(r.finished, 2u);
    ASSERT_EQ(cam.available(), 2u);
    EXPECT_TRUE(frames::HoldsPattern(Take().pu8ImageData, 4, 1000));
    EXPECT_TRUE(frames::HoldsPattern(Take().pu8ImageData, 5, 1000));
}

// Here previous is the counter the camera remembers at the start, and results holds the expected
// result for the marker counter at the same position. A nonzero shot turns the gap report off.
struct CounterCase {
    Uint16 previous;
    std::vector<Uint16> counters;
    Uint32 shot;
    std::vector<Uint32> results;
};

class Counter : public DecoderTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(Counter, ReportsAGapButQueuesTheFrame)
{
    const CounterCase &c = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    KxFramesTestAccess::FrameCounter(cam) = c.previous;
    KxFramesTestAccess::ShotFlag(cam) = c.shot;
    for (size_t i = 0; i < c.counters.size(); ++i) {
        const DecodeResult r = KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, c.counters[i], 1).Bytes());
        EXPECT_EQ(r.result, c.results[i]) << "counter " << c.counters[i];
        // A gap is only reported: the frame still counts as finished, and the queue below holds as
        // many frames as were sent.
        EXPECT_EQ(r.finished, 1u);
    }
    EXPECT_EQ(cam.available(), c.counters.size());
    // The received counter is remembered even after a gap. That is why 8 following 7 is in order
    // again, although 6 never came.
    EXPECT_EQ(KxFramesTestAccess::FrameCounter(cam), c.counters.back());
}

constexpr Uint32 kGap = USB_CAMERA_FRAME_INDEX_ERROR;

// The counter has 16 bits, so 0x0000 follows 0xFFFF without a gap, whereas 0x0001 after 0xFFFF
// skips one. A repeated counter is a gap too. The sequence 5, 7, 8 runs with both shot values to
// show that only the flag silences the report.
INSTANTIATE_TEST_SUITE_P(Sequences, Counter,
                         testing::Values(CounterCase{0xFFFD, {0xFFFE, 0xFFFF, 0x0000, 0x0001}, 0, {1, 1, 1, 1}},
                                         CounterCase{4, {5, 7, 8}, 0, {1, kGap, 1}},
                                         CounterCase{4, {5, 7, 8}, 1, {1, 1, 1}},
                                         CounterCase{4, {5, 5}, 0, {1, kGap}},
                                         CounterCase{0xFFFF, {1}, 0, {kGap}},
                                         CounterCase{0, {1}, 0, {1}}));

class FirstCounter : public DecoderTest, public testing::WithParamInterface<Uint16> {};

// A new camera has no counter to compare with: its first image frame is taken whatever its counter, and
// the check starts from there.
TEST_P(FirstCounter, IsTakenAsItComes)
{
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    const Uint16 first = GetParam();
    EXPECT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, first, 1).Bytes()).result, 1u);
    // The cast keeps the sum in 16 bits: after 0xFFFF the next counter is 0, not 0x10000.
    EXPECT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, static_cast<Uint16>(first + 1), 2).Bytes()).result, 1u);
    // One counter, first + 2, is left out. The error proves that the check is active after the
    // first frame, and the frame is still queued.
    EXPECT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, static_cast<Uint16>(first + 3), 3).Bytes()).result,
              kGap);
    EXPECT_EQ(cam.available(), 3u);
}

// 0 and 1 are the values a check starting from a zeroed counter could confuse with a repeat or a
// successor; 5 and 0xFFFF would look like gaps to it.
INSTANTIATE_TEST_SUITE_P(Counters, FirstCounter, testing::Values(Uint16{0}, Uint16{1}, Uint16{5}, Uint16{0xFFFF}));

TEST_F(DecoderTest, StatisticsFramesSkipEveryCheckAndKeepTheCounter)
{
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    KxFramesTestAccess::FrameCounter(cam) = 9;
    // The last argument, 1 or 0xFF, makes a statistics frame; both nonzero values count. Their
    // counters 77 and 500 are far out of sequence and their lengths are not 512, while the image
    // frames carry 10 and 11. The result 4 shows that no check failed.
    const DecodeResult r = KxFramesTestAccess::Marker(cam, MarkerStream()
                                                         .Frame(300, 77, 1, 1)
                                                         .Frame(512, 10, 2)
                                                         .Frame(1000, 500, 3, 0xFF)
                                                         .Frame(512, 11, 4)
                                                         .Bytes());
    EXPECT_EQ(r.result, 4u);
    // Had a statistics frame stored its counter, image frame 11 would have been a gap after 500.
    EXPECT_EQ(KxFramesTestAccess::FrameCounter(cam), 11u);
    const Uint32 sizes[] = {300, 512, 1000, 512};
    // The record names the kind of frame received, so statistics frames say FORMAT_MODE_STATS
    // although the camera is configured for RAW.
    const format_mode formats[] = {FORMAT_MODE_STATS, FORMAT_MODE_RAW, FORMAT_MODE_STATS, FORMAT_MODE_RAW};
    for (Uint32 i = 0; i < 4; ++i) {
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, sizes[i]);
        EXPECT_EQ(frame.stImagePara.emImageFmtMode, formats[i]);
        EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, i + 1, sizes[i]));
    }
}

TEST_F(DecoderTest, OverLongStatisticsFrameIsCutToItsSlot)
{
    Configure({64, 8, 1, FORMAT_MODE_RAW}); // 1024-byte slots
    const DecodeResult r = KxFramesTestAccess::Marker(cam, MarkerStream().Frame(1500, 0, 6, 1).Bytes());
    // Cutting a statistics frame is no error, unlike an image frame of wrong length, which returns
    // a length error even with force-read.
    EXPECT_EQ(r.result, 1u);
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, 1024u);
    EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 6, 1024));
}

// Force-read: frames of a wrong length, within one transfer (by their marker) or outgrowing the slot at
// the end of a transfer. The slots hold 1024 bytes; the right length is 512.
struct ForceCase {
    // Used as the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    bool force;
    size_t length;  // frame bytes before the marker, or in the transfer when there is no marker
    bool marker;    // the frame's marker is in the transfer
    bool queued;
    Uint32 size;    // u32Size of the queued frame
    bool message;
};

class ForceRead : public DecoderTest, public testing::WithParamInterface<ForceCase> {};

TEST_P(ForceRead, QueuesWrongLengthsOnlyWhenOnAndNeverBeyondTheSlot)
{
    const ForceCase &c = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    if (c.force)
        cam.enableForceRead();
    else
        cam.disableForceRead();
    MarkerStream stream;
    stream.Units(Pattern(7, c.length));
    // Without the marker the frame ends only because 1536 bytes outgrow the 1024-byte slot by the
    // end of the transfer.
    if (c.marker)
        stream.Close({1, 0, 0, static_cast<Uint16>(c.length % 512)});
    testing::internal::CaptureStdout();
    const DecodeResult r = KxFramesTestAccess::Marker(cam, stream.Bytes());
    const std::string out = testing::internal::GetCapturedStdout();
    // Force-read changes what is queued and printed, not the result: the caller still learns that
    // the length was wrong.
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(r.finished, 1u);
    // The message appears for a marked frame that is dropped. A frame that ended by outgrowing its
    // slot prints nothing at that point, as its full length is not known yet.
    EXPECT_EQ(out, c.message ? LenMessage(static_cast<Uint32>(c.length)) : "");
    // Whether queued or dropped, the frame must leave no bytes behind to be counted with the next
    // one.
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
    ASSERT_EQ(cam.available(), c.queued ? 1u : 0u);
    if (c.queued) {
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, c.size);
        EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 7, c.size));
    }
}

// 700 bytes are too many for the configuration but fit the slot, so force-read keeps them whole.
// 1500 and 1536 bytes are cut to 1024, the slot's capacity and not the configured 512.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ForceRead,
    testing::Values(ForceCase{"ShortOff", false, 300, true, false, 0, true},
                    ForceCase{"ShortOn", true, 300, true, true, 300, false},
                    ForceCase{"LongOff", false, 700, true, false, 0, true},
                    ForceCase{"LongOn", true, 700, true, true, 700, false},
                    ForceCase{"OverLongOff", false, 1500, true, false, 0, true},
                    ForceCase{"OverLongOn", true, 1500, true, true, 1024, false},
                    ForceCase{"OutgrowsSlotOff", false, 1536, false, false, 0, false},
                    ForceCase{"OutgrowsSlotOn", true, 1536, false, true, 1024, false}),
    [](const testing::TestParamInfo<ForceCase> &info) { return std::string(info.param.name); });

TEST_F(DecoderTest, SpecimenFrameOneByteTooLong)
{
    Configure({640, 480, 1, FORMAT_MODE_RAW});
    // 640 x 480 is 307200 bytes, exactly 300 packets, so the slot has no spare room and the one
    // extra byte cannot be stored.
    const std::vector<Uint8> stream = MarkerStream().Frame(307201, 1, 8).Bytes();
    testing::internal::CaptureStdout();
    DecodeResult r = KxFramesTestAccess::Marker(cam, stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), LenMessage(307201));
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(r.finished, 1u);
    EXPECT_EQ(cam.available(), 0u);

    cam.enableForceRead();
    r = KxFramesTestAccess::Marker(cam, stream);
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    ASSERT_EQ(cam.available(), 1u);
    // The recorded size is the number of bytes the slot holds; a size of 307201 would let a reader
    // run past the buffer.
    EXPECT_EQ(Take().stImagePara.u32Size, 307200u);
}

// A frame that outgrows its slot (1024 bytes) at the end of a transfer and ends where its last 512 bytes
// would make a frame of the configured length: those bytes are the end of a 2048-byte frame, never a frame.
class OutgrownFrame : public DecoderTest, public testing::WithParamInterface<bool> {};

TEST_P(OutgrownFrame, ItsRestIsNoFrameOfItsOwn)
{
    const bool force = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    // Board times are enabled so that 0xAAAA and 0xCCCC tell which frames reached the queue.
    SetBoard(0x0314, 21, 6, 6);
    if (force)
        cam.enableForceRead();
    // Frame A with its marker, then frame B that outgrows its slot by the end of the transfer.
    DecodeResult r = KxFramesTestAccess::Marker(
        cam, MarkerStream().Frame(512, 1, 1, 0, 0xAAAA).Units(Pattern(2, 1536)).Bytes());
    // The error outweighs the count: A was queued in this transfer, but the result reports B's
    // length.
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(r.finished, 2u);
    testing::internal::CaptureStdout();
    // Taken alone, these 512 bytes and their marker would be a valid frame. The decoder has to
    // remember that B is still open and add them to the 1536 bytes before, giving the 2048 in the
    // message.
    r = KxFramesTestAccess::Marker(cam, MarkerStream().Units(Pattern(3, 512)).Close({2, 0, 0xBBBB, 0}).Bytes());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), force ? "" : LenMessage(2048));
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(r.finished, 1u);
    // Then C, whose start is known again, arrives whole.
    r = KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 3, 4, 0, 0xCCCC).Bytes());
    // C's counter 3 passes without a gap, so B's marker with counter 2 was taken although B itself
    // was refused.
    EXPECT_EQ(r.result, 1u);
    // A and C are queued either way. Force-read adds B's first part, but not its rest.
    ASSERT_EQ(cam.available(), force ? 3u : 2u);
    EXPECT_EQ(Take().u64Time, 0xAAAAu);
    if (force) {
        // With force-read B's first part was queued when it outgrew its slot.
        const PellixOutData b = Take();
        EXPECT_EQ(b.stImagePara.u32Size, 1024u);
        EXPECT_TRUE(frames::HoldsPattern(b.pu8ImageData, 2, 1024));
    }
    const PellixOutData c = Take();
    EXPECT_EQ(c.u64Time, 0xCCCCu);
    EXPECT_TRUE(frames::HoldsPattern(c.pu8ImageData, 4, 512));
    EXPECT_EQ(cam.Statistics().BoardFrameBytes(), 0u); // 512, 2048, 512: no two in a row
}

INSTANTIATE_TEST_SUITE_P(ForceRead, OutgrownFrame, testing::Bool());

TEST_F(DecoderTest, AcceptedFrameWhosePaddingRunsPastTheSlotKeepsItsBytes)
{
    // 600 bytes in a short first transfer, then one unit and a marker saying 400 of it are valid: 1000
    // bytes, accepted, although 1112 arrived for a 1024-byte slot.
    Configure({1000, 1, 1, FORMAT_MODE_MON});
    const std::vector<Uint8> bytes = Pattern(9, 1112);
    // A transfer that does not end on a unit boundary, so the following unit starts at offset 600
    // of the slot.
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, {bytes.begin(), bytes.begin() + 600}).result, 0u);
    const DecodeResult r =
        KxFramesTestAccess::Marker(cam, MarkerStream().Raw({bytes.begin() + 600, bytes.end()}).Close({1, 0, 0, 400}).Bytes());
    // Accepted by the valid length, 600 + 400 = 1000. The 88 bytes that do not fit the slot, 1112
    // - 1024, lie within the unit's 112 padding bytes, so no frame data is lost.
    EXPECT_EQ(r.result, 1u);
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, 1000u);
    EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 9, 1000));
}

// Here size is the expected u32Size, counted through the end marker's last byte, and 0 when the
// frame lacks a start or an end marker.
struct JpegCase {
    const char *name;
    std::vector<Uint8> frame;
    Uint32 size;
};

// Overwrites bytes in place and never lengthens the frame, so at plus the number of new bytes must
// not exceed its size. The frame is taken by value, which leaves the caller's bytes unchanged.
std::vector<Uint8> WithBytes(std::vector<Uint8> frame, size_t at, std::vector<Uint8> bytes)
{
    std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<long>(at));
    return frame;
}

class MarkerJpeg : public DecoderTest, public testing::WithParamInterface<JpegCase> {};

TEST_P(MarkerJpeg, SizeRunsToTheLastEndMarkerWithinTheStoredBytes)
{
    const JpegCase &c = GetParam();
    Configure({64, 16, 1, FORMAT_MODE_JPG}); // 1024-byte slots
    const DecodeResult r = KxFramesTestAccess::Marker(
        cam, MarkerStream().Units(c.frame).Close({1, 0, 0, static_cast<Uint16>(c.frame.size() % 512)}).Bytes());
    // A JPEG frame without usable markers is queued all the same; only its size of 0 tells the
    // reader.
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(cam.available(), 1u);
    EXPECT_EQ(Take().stImagePara.u32Size, c.size);
}

// An end marker written at 400 covers bytes 400 and 401, hence size 402. Writing zeros at 698
// removes the original end of the 700-byte frame, and 0xFF 0xD7 at 0 spoils its start.
INSTANTIATE_TEST_SUITE_P(
    Frames, MarkerJpeg,
    testing::Values(JpegCase{"Whole", frames::JpegBytes(700, 1), 700},
                    JpegCase{"LastOfTwoEnds", WithBytes(frames::JpegBytes(700, 1), 300, {0xFF, 0xD9}), 700},
                    JpegCase{"NoEnd", WithBytes(frames::JpegBytes(700, 1), 698, {0, 0}), 0},
                    JpegCase{"EarlierEndOnly", WithBytes(WithBytes(frames::JpegBytes(700, 1), 698, {0, 0}), 400,
                                                         {0xFF, 0xD9}),
                             402},
                    JpegCase{"NoStart", WithBytes(frames::JpegBytes(700, 1), 0, {0xFF, 0xD7}), 0},
                    JpegCase{"Tiny", {0xFF, 0xD8, 0xFF, 0xD9}, 4},
                    // Only the 1024 stored bytes are searched; the end marker beyond them does not count.
                    JpegCase{"OverLong", WithBytes(frames::JpegBytes(1500, 1), 900, {0xFF, 0xD9}), 902}),
    [](const testing::TestParamInfo<JpegCase> &info) { return std::string(info.param.name); });

TEST(CheckJpg, FindsTheLastEndMarkerOfAFrameThatStartsRight)
{
    struct Case {
        std::vector<Uint8> bytes;
        Uint32 length;
        Uint32 index;
    };
    // The index is that of the end marker's last byte, one less than the size. 0xFFFFFFFF means
    // not found, and adding one to it in 32 bits gives 0. Lengths 0 and 1 are too short for even
    // the start marker and must not be searched.
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xD9}, 4, 3},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD9, 0}, 7, 5},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD9}, 5, 3},  // the search stops at the length
        {{0xFF, 0xD8, 0xFF}, 3, 0xFFFFFFFF},
        {{0xFF, 0xD8, 0xD9}, 3, 0xFFFFFFFF},
        {{0xFF, 0xD8}, 1, 0xFFFFFFFF},
        {{0xFF, 0xD8}, 0, 0xFFFFFFFF},
        {{0xFE, 0xD8, 0xFF, 0xD9}, 4, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        // The case is const, so a copy supplies the writable pointer passed on.
        std::vector<Uint8> bytes = c.bytes;
        EXPECT_EQ(checkJPG(c.length, bytes.data()), c.index) << "length " << c.length;
    }
}

// The date is the board's, with a two-digit year; boardTime says whether the marker's time should
// reach the frame.
struct StampCase {
    Uint32 fwVersion;
    Uint32 year, month, day;
    bool boardTime;
};

class BoardTimestamp : public DecoderTest, public testing::WithParamInterface<StampCase> {};

TEST_P(BoardTimestamp, OnlyRecentBoardsStampFrames)
{
    const StampCase &c = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    SetBoard(c.fwVersion, c.year, c.month, c.day);
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 1, 1, 0, 0x0102030405060708ull).Bytes()).result, 1u);
    // Boards that do not qualify get 0 and not the marker's value. The eight distinct bytes would
    // also show a wrong byte order or a truncated time.
    EXPECT_EQ(Take().u64Time, c.boardTime ? 0x0102030405060708ull : 0u);
}

// Version and date must both qualify: 0x0314 passes from 21-6-6 on but not one day earlier. The
// date counts as a whole, so 30-1-1 passes although its month is below 6. Versions 0x0214 and
// 0x0414 fail with a late date, so a higher version alone is not enough.
INSTANTIATE_TEST_SUITE_P(Boards, BoardTimestamp,
                         testing::Values(StampCase{0x0313, 22, 1, 1, false}, StampCase{0x0314, 21, 6, 5, false},
                                         StampCase{0x0314, 21, 6, 6, true}, StampCase{0x03FF, 30, 1, 1, true},
                                         StampCase{0x0414, 30, 1, 1, false}, StampCase{0x0214, 30, 1, 1, false},
                                         StampCase{0x0000, 0, 0, 0, false}));

TEST_F(DecoderTest, FrameRecordCarriesTheConfiguration)
{
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 1, 1).Bytes()).result, 1u);
    // Set between the two frames, so the second is decoded with the new identity in place; the
    // first is taken and discarded below.
    KxFramesTestAccess::SetIdentity(cam, {0x12345678, 0x04B4, 0, 0, 1, 10, 0x36, 0, USB_3, I2C_MODE_16_16,
                                    FORMAT_MODE_RAW, 64});
    ASSERT_EQ(KxFramesTestAccess::Marker(cam, MarkerStream().Frame(512, 2, 1).Bytes()).result, 1u);
    Take();
    const PellixCfg got = Take().stImagePara;
    EXPECT_EQ(got.u32CameraType, 0x12345678u);
    EXPECT_EQ(got.u16Vid, 0x04B4u);
    EXPECT_EQ(got.u32Width, 64u);
    EXPECT_EQ(got.u32Height, 8u);
    EXPECT_EQ(got.u8PixelBytes, 1u);
    EXPECT_EQ(got.u8PixelBits, 10u);
    EXPECT_EQ(got.u32I2cAddr, 0x36u);
    // The size belongs to the received frame and is not copied from the identity, while width and
    // height are still the 64 and 8 given to Configure.
    EXPECT_EQ(got.u32Size, 512u);
    EXPECT_EQ(got.usbType, USB_3);
    EXPECT_EQ(got.emI2cMode, I2C_MODE_16_16);
    EXPECT_EQ(got.emImageFmtMode, FORMAT_MODE_RAW);
    EXPECT_EQ(got.u32TransLvl, 64u);
}

} // namespace
