// The UVC-style decoder on byte buffers: sub-packet walking, frame-ID and end-of-frame bits, accepted
// lengths, force-read, slot overflow, and the JPEG start and end rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frames_fixture.h"
#include "frames_stream.h"

namespace {

using frames::kSubPayload;
using frames::Pattern;
using frames::UvcStream;

std::string LenMessage(Uint32 length)
{
    return "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" + std::to_string(length) + "\n";
}

std::vector<Uint8> Slice(const std::vector<Uint8> &bytes, size_t from, size_t to)
{
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)};
}

struct LengthCase {
    FrameConfig cfg;
    size_t length;
    bool accepted;
};

class UvcLength : public DecoderTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(UvcLength, QueuesExactlyTheFormatsLength)
{
    const LengthCase &c = GetParam();
    Configure(c.cfg);
    const std::vector<Uint8> bytes = Pattern(1, c.length);
    testing::internal::CaptureStdout();
    const DecodeResult r = KxFramesTestAccess::Uvc(cam, UvcStream().Frame(1, bytes).Bytes());
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.accepted) {
        EXPECT_EQ(r.result, 1u);
        EXPECT_EQ(out, "");
        ASSERT_EQ(cam.available(), 1u);
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, c.length);
        EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 1, c.length));
    } else {
        // A dropped frame is not counted.
        EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(r.finished, 0u);
        EXPECT_EQ(out, LenMessage(static_cast<Uint32>(c.length)));
        EXPECT_EQ(cam.available(), 0u);
    }
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
    EXPECT_EQ(KxFramesTestAccess::FramePolar(cam), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UvcLength,
    testing::Values(LengthCase{{64, 64, 1, FORMAT_MODE_RGB}, 8192, true},
                    LengthCase{{64, 64, 1, FORMAT_MODE_RGB}, 4096, false},
                    LengthCase{{64, 8, 1, FORMAT_MODE_RAW}, 512, true},
                    LengthCase{{64, 8, 1, FORMAT_MODE_RAW}, 511, false},
                    LengthCase{{50, 10, 2, FORMAT_MODE_MON}, 1000, true},
                    LengthCase{{32, 8, 2, FORMAT_MODE_YUV}, 512, true},
                    LengthCase{{32, 8, 1, FORMAT_MODE_RAW_D}, 512, true},
                    LengthCase{{16, 8, 2, FORMAT_MODE_MON_D}, 256, false},
                    LengthCase{{640, 480, 1, FORMAT_MODE_RAW}, 307200, true},
                    LengthCase{{64, 8, 1, FORMAT_MODE_STATS}, 512, false}));

TEST_F(DecoderTest, UvcFrameAcrossTransfersAndSubPackets)
{
    Configure({200, 200, 1, FORMAT_MODE_MON}); // 40000 bytes: two full sub-packets and a short one
    const std::vector<Uint8> stream = UvcStream().Frame(1, Pattern(2, 40000)).Bytes();
    ASSERT_EQ(stream.size(), 2 * frames::kSubPacket + 16 + 40000 - 2 * kSubPayload);
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, Slice(stream, 0, frames::kSubPacket)).result, 0u);
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), kSubPayload);
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, Slice(stream, frames::kSubPacket, stream.size())).result, 1u);
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, 40000u);
    EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 2, 40000));
}

TEST_F(DecoderTest, UvcTwoFramesInOneTransfer)
{
    Configure({kSubPayload, 1, 1, FORMAT_MODE_RAW});
    const DecodeResult r =
        KxFramesTestAccess::Uvc(cam, UvcStream().Frame(1, Pattern(3, kSubPayload)).Frame(0, Pattern(4, kSubPayload)).Bytes());
    EXPECT_EQ(r.result, 2u);
    EXPECT_EQ(r.finished, 2u);
    EXPECT_TRUE(frames::HoldsPattern(Take().pu8ImageData, 3, kSubPayload));
    EXPECT_TRUE(frames::HoldsPattern(Take().pu8ImageData, 4, kSubPayload));
    EXPECT_EQ(KxFramesTestAccess::FramePolar(cam), 0u);
}

class FrameIdChange : public DecoderTest, public testing::WithParamInterface<bool> {};

TEST_P(FrameIdChange, EndsTheUnfinishedFrameAndStartsTheNextAtOffsetZero)
{
    const bool force = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    if (force)
        cam.enableForceRead();
    // Frame ID 0 continues the stream's current frame; no end-of-frame bit before frame ID 1 begins.
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(0, false, Pattern(5, 300)).Bytes()).result, 0u);
    const DecodeResult r = KxFramesTestAccess::Uvc(cam, UvcStream().Frame(1, Pattern(6, 512)).Bytes());
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(r.finished, force ? 2u : 1u);
    ASSERT_EQ(cam.available(), force ? 2u : 1u);
    if (force) {
        const PellixOutData unfinished = Take();
        EXPECT_EQ(unfinished.stImagePara.u32Size, 300u);
        EXPECT_TRUE(frames::HoldsPattern(unfinished.pu8ImageData, 5, 300));
    }
    const PellixOutData next = Take();
    EXPECT_EQ(next.stImagePara.u32Size, 512u);
    EXPECT_TRUE(frames::HoldsPattern(next.pu8ImageData, 6, 512));
}

INSTANTIATE_TEST_SUITE_P(ForceRead, FrameIdChange, testing::Bool());

// Force-read in this stream: short and long frames by their end-of-frame bit, and over-long frames whose
// payloads stop being stored once the slot (1024 bytes) is full. The right length is 512.
struct ForceCase {
    const char *name;
    bool force;
    size_t length;
    Uint32 received; // the length reported (force-read off) or queued (on) at the end of the frame
};

class UvcForceRead : public DecoderTest, public testing::WithParamInterface<ForceCase> {};

TEST_P(UvcForceRead, QueuesWrongLengthsOnlyWhenOn)
{
    const ForceCase &c = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    if (c.force)
        cam.enableForceRead();
    // Frames of up to 1000 bytes per sub-packet, so that an over-long one spans several.
    const std::vector<Uint8> bytes = Pattern(7, c.length);
    for (size_t from = 0; from < c.length; from += 1000) {
        const size_t to = std::min(from + 1000, c.length);
        std::vector<Uint8> payload = Slice(bytes, from, to);
        if (to < c.length)
            payload.resize(kSubPayload, 0); // only the last sub-packet of a transfer may be short
        UvcStream one;
        one.SubPacket(1, to == c.length, payload);
        testing::internal::CaptureStdout();
        const DecodeResult r = KxFramesTestAccess::Uvc(cam, one.Bytes());
        const std::string out = testing::internal::GetCapturedStdout();
        if (to < c.length)
            continue;
        EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(r.finished, c.force ? 1u : 0u);
        EXPECT_EQ(out, c.force ? "" : LenMessage(c.received));
    }
    ASSERT_EQ(cam.available(), c.force ? 1u : 0u);
    if (c.force) {
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, c.received);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, UvcForceRead,
    testing::Values(ForceCase{"ShortOff", false, 300, 300}, ForceCase{"ShortOn", true, 300, 300},
                    ForceCase{"LongOff", false, 700, 700}, ForceCase{"LongOn", true, 700, 700},
                    // A padded first sub-packet of 16368 bytes outgrows the slot: the board sent 16368 + 500
                    // bytes, and the slot holds the frame's first 1024.
                    ForceCase{"OverLongOff", false, 1500, 16868}, ForceCase{"OverLongOn", true, 1500, 1024}),
    [](const testing::TestParamInfo<ForceCase> &info) { return std::string(info.param.name); });

// 512 bytes, then a payload that outgrows the 1024-byte slot and ends the frame: the 512 stored bytes have the
// configured length but are not the frame, which the board sent with 1112.
class UvcOutgrownFrame : public DecoderTest, public testing::WithParamInterface<bool> {};

TEST_P(UvcOutgrownFrame, IsALengthErrorWhateverTheSlotHolds)
{
    const bool force = GetParam();
    Configure({64, 8, 1, FORMAT_MODE_RAW});
    if (force)
        cam.enableForceRead();
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(1, false, Pattern(8, 512)).Bytes()).result, 0u);
    testing::internal::CaptureStdout();
    const DecodeResult r = KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(1, true, Pattern(9, 600)).Bytes());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), force ? "" : LenMessage(1112));
    EXPECT_EQ(r.result, USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
    ASSERT_EQ(cam.available(), force ? 1u : 0u);
    if (force) {
        // Its first 1024 bytes, in order.
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, 1024u);
        EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 8, 512));
        EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData + 512, 9, 512));
    }
}

INSTANTIATE_TEST_SUITE_P(ForceRead, UvcOutgrownFrame, testing::Bool());

struct WalkCase {
    const char *name;
    std::vector<Uint8> transfer;
    Uint32 result;
    Uint32 inProgress;
};

std::vector<Uint8> FullPayload(Uint32 seed) { return Pattern(seed, kSubPayload); }

class SubPacketWalk : public DecoderTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(SubPacketWalk, DecodesWhileSubPacketsStartRight)
{
    const WalkCase &c = GetParam();
    Configure({1000, 100, 1, FORMAT_MODE_RAW}); // large enough for every case's payloads
    const Uint8 polar = KxFramesTestAccess::FramePolar(cam);
    const DecodeResult r = KxFramesTestAccess::Uvc(cam, c.transfer);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(KxFramesTestAccess::InProgress(cam), c.inProgress);
    if (c.inProgress == 0) {
        EXPECT_EQ(KxFramesTestAccess::FramePolar(cam), polar) << "an ignored transfer changes nothing";
    }
}

std::vector<Uint8> Truncated(std::vector<Uint8> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, SubPacketWalk,
    testing::Values(
        WalkCase{"SixteenBytes", UvcStream().SubPacket(1, false, {}).Bytes(), 0, 0},
        WalkCase{"SeventeenBytes", UvcStream().SubPacket(1, false, {42}).Bytes(), 0, 1},
        WalkCase{"WrongLead", UvcStream().SubPacket(1, false, Pattern(1, 100), 0x0D).Bytes(), 0, 0},
        WalkCase{"ThirdOfTwenty",
                 UvcStream().SubPacket(1, false, FullPayload(1)).SubPacket(1, false, FullPayload(2))
                     .SubPacket(1, false, Pattern(3, 4)).Bytes(),
                 0, 2 * kSubPayload + 4},
        WalkCase{"ThirdOfSixteen",
                 UvcStream().SubPacket(1, false, FullPayload(1)).SubPacket(1, false, FullPayload(2))
                     .SubPacket(1, false, {}).Bytes(),
                 0, 2 * kSubPayload},
        WalkCase{"ThirdWithWrongLead",
                 UvcStream().SubPacket(1, false, FullPayload(1)).SubPacket(1, false, FullPayload(2))
                     .SubPacket(1, true, Pattern(3, 100), 0x00).Bytes(),
                 0, 2 * kSubPayload},
        WalkCase{"CutHeader", Truncated(UvcStream().SubPacket(1, false, FullPayload(1)).SubPacket(1, true, {1}).Bytes(),
                                        frames::kSubPacket + 10),
                 0, kSubPayload}),
    [](const testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });

class UvcFirstPayload : public DecoderTest, public testing::WithParamInterface<Uint8> {};

// A new camera has no frame in progress: its first payload begins a frame whatever its frame-ID bit, with
// the host's time and the JPEG start search that skips the bytes before the start marker.
TEST_P(UvcFirstPayload, BeginsAFrameWhateverItsFrameId)
{
    Configure({64, 64, 1, FORMAT_MODE_JPG});
    const std::vector<Uint8> jpeg = frames::JpegBytes(900, 1);
    std::vector<Uint8> payload(3, 0x00);
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(GetParam(), true, payload).Bytes()).result, 1u);
    EXPECT_EQ(KxFramesTestAccess::FramePolar(cam), GetParam());
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, 900u);
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), frame.pu8ImageData));
    EXPECT_GT(frame.u64Time, 0u);
}

INSTANTIATE_TEST_SUITE_P(FrameIds, UvcFirstPayload, testing::Values(Uint8{0}, Uint8{1}));

// JPEG frames: slots of 64 x 64 bytes.
class UvcJpeg : public DecoderTest {
protected:
    void SetUp() override { Configure({64, 64, 1, FORMAT_MODE_JPG}); }

    // Some bytes of other data, then the JPEG frame, in one short sub-packet that ends the frame.
    DecodeResult Send(Uint8 fid, size_t lead, const std::vector<Uint8> &jpeg, bool eof = true)
    {
        std::vector<Uint8> payload(lead, 0x11);
        payload.insert(payload.end(), jpeg.begin(), jpeg.end());
        return KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(fid, eof, payload).Bytes());
    }
};

TEST_F(UvcJpeg, StartMarkerWithinTheFirst256PayloadBytes)
{
    const size_t leads[] = {0, 3, 255};
    Uint8 fid = 1;
    for (size_t lead : leads) {
        const std::vector<Uint8> jpeg = frames::JpegBytes(900, static_cast<Uint32>(lead));
        EXPECT_EQ(Send(fid, lead, jpeg).result, 1u) << lead;
        fid ^= 1;
        const PellixOutData frame = Take();
        EXPECT_EQ(frame.stImagePara.u32Size, 900u);
        EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), frame.pu8ImageData)) << lead;
    }
}

TEST_F(UvcJpeg, StartMarkerAt256OrLaterIsMissing)
{
    EXPECT_EQ(Send(1, 256, frames::JpegBytes(900, 1)).result, USB_CAMERA_DATA_LACK_ERROR);
    EXPECT_EQ(cam.available(), 0u);
    EXPECT_EQ(KxFramesTestAccess::FramePolar(cam), 1u);
    // The frame's data that follows is taken as a frame starting at offset 0.
    const std::vector<Uint8> rest = Pattern(4, 700);
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(1, true, rest).Bytes()).result, 1u);
    const PellixOutData frame = Take();
    EXPECT_EQ(frame.stImagePara.u32Size, 700u);
    EXPECT_TRUE(frames::HoldsPattern(frame.pu8ImageData, 4, 700));
}

TEST_F(UvcJpeg, StartMarkerSearchStopsAtTheReceivedBytes)
{
    // 0xFF as the last payload byte: the search never reads the byte after it.
    std::vector<Uint8> payload(10, 0x11);
    payload.push_back(0xFF);
    EXPECT_EQ(KxFramesTestAccess::Uvc(cam, UvcStream().SubPacket(1, true, payload).Bytes()).result,
              USB_CAMERA_DATA_LACK_ERROR);
}

struct EndCase {
    const char *name;
    size_t length;
    long eoi;     // position of the FF of the only end marker, or -1 for none
    Uint32 result;
    Uint32 size;
};

class UvcJpegEnd : public UvcJpeg, public testing::WithParamInterface<EndCase> {};

std::vector<Uint8> JpegWithEndAt(size_t length, long eoi)
{
    std::vector<Uint8> bytes = frames::JpegBytes(length, 2);
    bytes[length - 2] = 0;
    bytes[length - 1] = 0;
    if (eoi >= 0) {
        bytes[static_cast<size_t>(eoi)] = 0xFF;
        bytes[static_cast<size_t>(eoi) + 1] = 0xD9;
    }
    return bytes;
}

TEST_P(UvcJpegEnd, EndMarkerWithinTheLast1024Positions)
{
    const EndCase &c = GetParam();
    const DecodeResult r = Send(1, 0, JpegWithEndAt(c.length, c.eoi));
    EXPECT_EQ(r.result, c.result);
    if (c.result == 1u) {
        EXPECT_EQ(Take().stImagePara.u32Size, c.size);
        EXPECT_EQ(KxFramesTestAccess::InProgress(cam), 0u);
    } else {
        // The frame stays in progress; the next frame ID change reports it as unfinished.
        EXPECT_EQ(cam.available(), 0u);
        EXPECT_EQ(KxFramesTestAccess::InProgress(cam), c.length);
        EXPECT_EQ(Send(0, 0, frames::JpegBytes(600, 3)).result, USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(Take().stImagePara.u32Size, 600u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, UvcJpegEnd,
    testing::Values(EndCase{"ShortFrameKeepsItsLength", 1000, -1, 1, 1000},
                    EndCase{"ShortestSearched", 1026, 1024, 1, 1026},
                    EndCase{"AtTheEnd", 4000, 3998, 1, 4000},
                    EndCase{"EarliestPosition", 4000, 4000 - 1025, 1, 4000 - 1023},
                    EndCase{"TooEarly", 4000, 4000 - 1026, USB_CAMERA_DATA_LACK_ERROR, 0},
                    EndCase{"None", 4000, -1, USB_CAMERA_DATA_LACK_ERROR, 0}),
    [](const testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

} // namespace
