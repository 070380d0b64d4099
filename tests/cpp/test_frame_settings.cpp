// The controls in effect for each frame: the ring on its own (writes, frame begins, latency, forgetting),
// then through the handle API on the virtual board, triggered frames and a running stream.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PellixLib.h"
#include "settings_ring.h"
#include "virtual_board.h"

namespace {

using Settings = std::map<std::string, Int64>;

Settings Read(const KxSettingsRing &ring, Uint64 u64Begin, Uint32 *pu32Status = nullptr)
{
    PellixSetting astOut[KxSettingsRing::kControls];
    Uint32 u32Count = 0;
    const Uint32 u32Status = ring.SettingsOf(u64Begin, astOut, KxSettingsRing::kControls, &u32Count);
    if (pu32Status != nullptr)
        *pu32Status = u32Status;
    Settings out;
    for (Uint32 i = 0; u32Status == USB_CAMERA_NO_ERROR && i < u32Count; ++i)
        out[astOut[i].szName] = astOut[i].s64Value;
    return out;
}

// One step of a history: a control write (name, value) or, with a null name, a frame's first byte.
struct Step {
    const char *pszName;
    Int64 s64Value;
};
struct HistoryCase {
    const char *pszTitle;
    Uint32 u32GainLatency;
    std::vector<Step> steps;
    // The settings of every frame begun, in order.
    std::vector<Settings> frames;
};

constexpr Step FRAME{nullptr, 0};

class SettingsHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(SettingsHistory, EachFrameSeesTheWritesBeforeItsFirstByte)
{
    KxSettingsRing ring;
    ASSERT_EQ(USB_CAMERA_NO_ERROR, ring.SetLatency("gain", GetParam().u32GainLatency));
    std::vector<Uint64> begins;
    for (const Step &step : GetParam().steps) {
        if (step.pszName == nullptr)
            begins.push_back(ring.FrameBegins());
        else
            ring.WriteCompleted(step.pszName, step.s64Value);
    }
    ASSERT_EQ(begins.size(), GetParam().frames.size());
    for (size_t i = 0; i < begins.size(); ++i)
        EXPECT_EQ(Read(ring, begins[i]), GetParam().frames[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Ring, SettingsHistory,
    ::testing::Values(
        HistoryCase{"NothingWritten", 0, {FRAME, FRAME}, {{}, {}}},
        HistoryCase{"WriteBetweenFrames", 0,
                    {FRAME, {"exposure", 5}, FRAME, {"exposure", 9}, {"gain", 2}, FRAME},
                    {{}, {{"exposure", 5}}, {{"exposure", 9}, {"gain", 2}}}},
        HistoryCase{"WriteBeforeAnyFrame", 0, {{"exposure", 3}, FRAME}, {{{"exposure", 3}}}},
        HistoryCase{"LatencyOneFrame", 1,
                    {{"gain", 1}, FRAME, FRAME, {"gain", 4}, {"exposure", 7}, FRAME, FRAME, FRAME},
                    {{}, {{"gain", 1}}, {{"gain", 1}, {"exposure", 7}}, {{"gain", 4}, {"exposure", 7}},
                     {{"gain", 4}, {"exposure", 7}}}},
        HistoryCase{"LatencyTwoFrames", 2,
                    {FRAME, {"gain", 8}, FRAME, FRAME, FRAME},
                    {{}, {}, {}, {{"gain", 8}}}}),
    [](const ::testing::TestParamInfo<HistoryCase> &info) { return std::string(info.param.pszTitle); });

TEST(SettingsRing, ForgottenWritesAnswerOnlyForLaterFrames)
{
    KxSettingsRing ring;
    const Uint64 u64Old = ring.FrameBegins();
    ring.WriteCompleted("exposure", 1);
    const Uint64 u64Mid = ring.FrameBegins();
    for (int i = 0; i < KxSettingsRing::kWrites; ++i)
        ring.WriteCompleted("gain", i);
    const Uint64 u64New = ring.FrameBegins();
    Uint32 u32Status = 0;
    // The exposure write has left the ring, folded: still known for frames begun after it...
    EXPECT_EQ(Read(ring, u64Mid, &u32Status), (Settings{{"exposure", 1}}));
    EXPECT_EQ(Read(ring, u64New), (Settings{{"exposure", 1}, {"gain", KxSettingsRing::kWrites - 1}}));
    // ...but a frame begun before it could have seen either: the ring says it cannot tell.
    Read(ring, u64Old, &u32Status);
    EXPECT_EQ(u32Status, USB_CAMERA_DATA_LACK_ERROR);
}

TEST(SettingsRing, RefusesWhatItCannotTell)
{
    KxSettingsRing ring;
    const Uint64 u64Frame = ring.FrameBegins();
    PellixSetting stOne{};
    Uint32 u32Count = 7;
    ring.WriteCompleted("a", 1);
    ring.WriteCompleted("b", 2);
    // Too small an array: the count says how many there are, the array holds what fits.
    ASSERT_EQ(USB_CAMERA_NO_ERROR, ring.SettingsOf(ring.FrameBegins(), &stOne, 1, &u32Count));
    EXPECT_EQ(u32Count, 2u);
    EXPECT_STREQ(stOne.szName, "a");
    EXPECT_EQ(USB_CAMERA_BUFFER_ERROR, ring.SettingsOf(u64Frame, nullptr, 1, &u32Count));
    EXPECT_EQ(USB_CAMERA_BUFFER_ERROR, ring.SettingsOf(u64Frame, &stOne, 1, nullptr));
    EXPECT_EQ(USB_CAMERA_BUFFER_ERROR, ring.SetLatency(nullptr, 1));
    EXPECT_EQ(USB_CAMERA_BUFFER_ERROR, ring.SetLatency(std::string(PELLIX_SETTING_NAME_BYTES, 'x').c_str(), 1));
    // More controls than the table names: no frame can be told completely any more.
    for (int i = 0; i < KxSettingsRing::kControls; ++i)
        ring.WriteCompleted(("c" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(USB_CAMERA_SIZE_EXCEED_ERROR, ring.SettingsOf(ring.FrameBegins(), &stOne, 1, &u32Count));
    EXPECT_EQ(USB_CAMERA_SIZE_EXCEED_ERROR, ring.SetLatency("another", 1));
}

constexpr uint8_t SENSOR = 0x20;
constexpr Uint32 EXPOSURE_REG = 0x3012;

// A camera on the virtual board with one control, `exposure`, that writes a sensor register (range 0..300).
class SettingsOnBoard : public ::testing::Test {
protected:
    void SetUp() override { Open(vboard::BoardConfig::usb2()); }
    void Open(vboard::BoardConfig board)
    {
        ASSERT_TRUE(bus_.valid());
        board.width = 64;
        board.height = 16;
        board_ = &bus_.attach(board);
        PellixCfg cfg{};
        cfg.u32Width = board.width;
        cfg.u32Height = board.height;
        cfg.u8PixelBytes = 1;
        cfg.u8PixelBits = 8;
        cfg.u32I2cAddr = SENSOR;
        cfg.emI2cMode = I2C_MODE_16_16;
        cfg.emImageFmtMode = FORMAT_MODE_RAW;
        ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_autoopen(handle_, &cfg));
        control_.min = 0;
        control_.max = 300;
        std::snprintf(control_.func, sizeof control_.func, "exposure");
        control_.code = code_.data();
        ASSERT_EQ(0, Pellix_registerCtrls(handle_, &control_, 1));
    }
    void TearDown() override
    {
        if (handle_ != nullptr)
            Pellix_close(handle_);
    }

    // The exposure in effect for a queued frame, or -1 when none is.
    Int64 ExposureOf(const PellixOutData *pstFrame)
    {
        PellixSetting astOut[2];
        Uint32 u32Count = 0;
        EXPECT_EQ(USB_CAMERA_NO_ERROR, Pellix_getFrameSettings(handle_, pstFrame->pu8ImageData, astOut, 2, &u32Count));
        EXPECT_LE(u32Count, 1u);
        return u32Count == 1 && std::strcmp(astOut[0].szName, "exposure") == 0 ? astOut[0].s64Value : -1;
    }

    // One triggered frame's exposure.
    Int64 TriggeredExposure()
    {
        EXPECT_EQ(USB_CAMERA_NO_ERROR, Pellix_softTrigger(handle_));
        const PellixOutData *pstFrame = nullptr;
        EXPECT_EQ(USB_CAMERA_NO_ERROR, Pellix_getSingleFrame(handle_, pstFrame, 2000));
        if (pstFrame == nullptr)
            return -2;
        const Int64 s64Exposure = ExposureOf(pstFrame);
        EXPECT_EQ(USB_CAMERA_NO_ERROR, Pellix_del(handle_));
        return s64Exposure;
    }

    vboard::Bus bus_;  // outlives the camera, which ends libusb at close
    vboard::Board *board_ = nullptr;
    PellixHandle handle_ = nullptr;
    std::string code_ = "function exposure(v) assert(writeReg(0x3012, v) == 0) end";
    Control control_{};
};

TEST_F(SettingsOnBoard, TriggeredFramesSeeTheWriteFromTheNextFrameOnOrAfterTheLatency)
{
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_setMode(handle_, EXTERNAL_TRIGGER_MODE));
    EXPECT_EQ(TriggeredExposure(), -1);
    ASSERT_EQ(0, Pellix_setCtrl(handle_, "exposure", 1000));  // clamped to 300
    ASSERT_EQ(board_->sensorRegister(SENSOR, vboard::RegWidth::W16_16, EXPOSURE_REG), 300u);
    EXPECT_EQ(TriggeredExposure(), 300);
    EXPECT_EQ(TriggeredExposure(), 300);

    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_setCtrlLatency(handle_, "exposure", 1));
    ASSERT_EQ(0, Pellix_setCtrl(handle_, "exposure", 40));
    EXPECT_EQ(TriggeredExposure(), 300);  // the sensor takes the write one frame late
    EXPECT_EQ(TriggeredExposure(), 40);

    // A failed write changes nothing the frames say.
    ASSERT_NE(0, Pellix_setCtrl(handle_, "missing", 1));
    EXPECT_EQ(TriggeredExposure(), 40);
}

// Both decoders: the marker stream (USB 2) and the UVC-style stream (USB 3).
class SettingsOnStream : public SettingsOnBoard, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { Open(GetParam() ? vboard::BoardConfig::usb3() : vboard::BoardConfig::usb2()); }
};

TEST_P(SettingsOnStream, StreamedFramesChangeOnceAndForAtTheWrite)
{
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_beginCaptureImage(handle_));
    // Per write: how many frames were queued at it, and the exposures of the frames read after it, in order
    // (at least two were queued, and are read only after the write).
    auto Capture = [&] {
        const Uint32 u32Status = Pellix_captureImage(handle_);
        ASSERT_LT(u32Status, 0xFFu) << Pellix_statusName(u32Status);
    };
    auto WriteThenRead = [&](Int64 s64Value) {
        while (Pellix_availableImage(handle_) < 2 && !HasFatalFailure())
            Capture();
        const size_t queued = Pellix_availableImage(handle_);
        EXPECT_EQ(0, Pellix_setCtrl(handle_, "exposure", s64Value));
        std::vector<Int64> seen;
        while (seen.size() < queued + 4 && !HasFatalFailure()) {
            const PellixOutData *pstFrame = nullptr;
            if (Pellix_readImage(handle_, pstFrame) != USB_CAMERA_NO_ERROR) {
                Capture();
                continue;
            }
            seen.push_back(ExposureOf(pstFrame));
            EXPECT_EQ(USB_CAMERA_NO_ERROR, Pellix_del(handle_));
        }
        return std::make_pair(queued, seen);
    };
    const auto first = WriteThenRead(10);
    const auto second = WriteThenRead(20);
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_endCaptureImage(handle_));

    // The queued frames had begun before the write; decoding runs in captureImage only, so at most the one
    // frame in progress at the write began before it too; every later one shows the new value.
    for (const auto &[run, values] : {std::make_pair(first, std::vector<Int64>{-1, 10}),
                                      std::make_pair(second, std::vector<Int64>{10, 20})}) {
        const auto &[queued, seen] = run;
        ASSERT_GE(queued, 2u);
        ASSERT_EQ(seen.size(), queued + 4);
        for (size_t i = 0; i < queued; ++i)
            EXPECT_EQ(seen[i], values[0]) << "queued frame " << i;
        EXPECT_TRUE(seen[queued] == values[0] || seen[queued] == values[1]) << seen[queued];
        for (size_t i = queued + 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], values[1]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SettingsOnStream, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Uvc" : "Marker"; });

TEST_F(SettingsOnBoard, AFrameNoLongerQueuedIsRefused)
{
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_setMode(handle_, EXTERNAL_TRIGGER_MODE));
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_softTrigger(handle_));
    const PellixOutData *pstFrame = nullptr;
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_getSingleFrame(handle_, pstFrame, 2000));
    Uint8 *pu8Data = pstFrame->pu8ImageData;
    ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_del(handle_));
    Uint32 u32Count = 0;
    EXPECT_EQ(USB_CAMERA_READ_EMPTY_ERROR, Pellix_getFrameSettings(handle_, pu8Data, nullptr, 0, &u32Count));
    EXPECT_EQ(USB_CAMERA_READ_EMPTY_ERROR, Pellix_getFrameSettings(handle_, nullptr, nullptr, 0, &u32Count));
}

} // namespace
