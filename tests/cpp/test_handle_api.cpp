// The handle API forwards each call to exactly one camera operation, arguments and result untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KxUsbCameraLib.h"
#include "PellixLib.h"

namespace {

using Args = std::vector<std::uint64_t>;

// Turns a pointer into an integer so that addresses and plain numbers can sit in one Args list and
// be compared with a single ==.
std::uint64_t P(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// A camera that remembers the last operation called on it and answers every call with a chosen value.
class RecordingCamera : public UsbCameraLib {
public:
    // The flag behind destroyed is optional and belongs to the caller; it must outlive the camera,
    // because the destructor writes to it.
    explicit RecordingCamera(Uint32 result, bool *destroyed = nullptr) : m_result(result), m_destroyed(destroyed) {}
    ~RecordingCamera() override
    {
        // The flag lies outside the object because the object's own members cannot be read once it
        // has been deleted.
        if (m_destroyed) *m_destroyed = true;
    }

    // Holds the latest operation only; each recorded call overwrites it together with m_args.
    std::string m_op;
    Args m_args;
    Uint32 m_result;
    // Handed out by read and getSingleFrame. Tests compare its address, so a wrapper that returned
    // a copy of the record would be noticed.
    PellixOutData m_frame{};

    Uint32 open(PellixCfg *c) override { return Rec("open", {P(c)}); }
    Uint32 close() override { return Rec("close", {}); }
    Uint32 capture() override { return Rec("capture", {}); }
    // The frame pointer is set whatever m_result says, and it stays valid only as long as this
    // camera lives.
    Uint32 read(PellixOutData *&f) override { f = &m_frame; return Rec("read", {}); }
    Uint32 del() override { return Rec("del", {}); }
    Uint32 flush() override { return Rec("flush", {}); }
    Uint32 available() override { return Rec("available", {}); }
    Uint32 writeSensorReg(Uint32 r, Uint32 v) override { return Rec("writeSensorReg", {r, v}); }
    Uint32 readSensorReg(Uint32 r, Uint32 *v) override { return Rec("readSensorReg", {r, P(v)}); }
    Uint32 getSensorCfg(PellixCfg *c) override { return Rec("getSensorCfg", {P(c)}); }
    // The overloads of scan, like those of open, are recorded under different names, so m_op tells
    // which overload a call reached.
    Uint32 scan(Uint32 *a, Uint16 vid) override { return Rec("scan_old", {P(a), vid}); }
    Uint32 scan(PellixIndexinfo *a) override { return Rec("scan", {P(a)}); }
    Uint32 open(PellixCfg *c, Uint32 i) override { return Rec("open_index", {P(c), i}); }
    Uint32 beginCapture() override { return Rec("beginCapture", {}); }
    Uint32 endCapture() override { return Rec("endCapture", {}); }
    Uint32 shot() override { return Rec("shot", {}); }
    Uint32 writeReg_8_8(Uint32 s, Uint32 r, Uint32 v) override { return Rec("writeReg_8_8", {s, r, v}); }
    Uint32 readReg_8_8(Uint32 s, Uint32 r, Uint32 *v) override { return Rec("readReg_8_8", {s, r, P(v)}); }
    Uint32 writeReg_8_16(Uint32 s, Uint32 r, Uint32 v) override { return Rec("writeReg_8_16", {s, r, v}); }
    Uint32 readReg_8_16(Uint32 s, Uint32 r, Uint32 *v) override { return Rec("readReg_8_16", {s, r, P(v)}); }
    Uint32 writeReg_16_8(Uint32 s, Uint32 r, Uint32 v) override { return Rec("writeReg_16_8", {s, r, v}); }
    Uint32 readReg_16_8(Uint32 s, Uint32 r, Uint32 *v) override { return Rec("readReg_16_8", {s, r, P(v)}); }
    Uint32 writeReg_16_16(Uint32 s, Uint32 r, Uint32 v) override { return Rec("writeReg_16_16", {s, r, v}); }
    Uint32 readReg_16_16(Uint32 s, Uint32 r, Uint32 *v) override { return Rec("readReg_16_16", {s, r, P(v)}); }
    Uint32 writeReg_16_32(Uint32 s, Uint32 r, Uint32 v) override { return Rec("writeReg_16_32", {s, r, v}); }
    Uint32 readReg_16_32(Uint32 s, Uint32 r, Uint32 *v) override { return Rec("readReg_16_32", {s, r, P(v)}); }
    // The last argument is recorded only as present (1) or null (0). Pellix_setboardConfig and
    // Pellix_getboardConfig take no such pointer from their caller, so a test has no address to
    // compare it with.
    Uint32 SendVRCommand(Uint8 c, Uint8 d, Uint16 v, Uint16 i, Uint32 n, Uint8 *b, Uint32 *num) override
    {
        return Rec("SendVRCommand", {c, d, v, i, n, P(b), num ? 1u : 0u});
    }
    // Has no return value, so the result from Rec is dropped; the recorded name is the only trace
    // of the call.
    void enableForceRead() override { Rec("enableForceRead", {}); }
    void disableForceRead() override { Rec("disableForceRead", {}); }
    Uint32 readUserData(Uint16 a, Uint8 l, Uint8 *d) override { return Rec("readUserData", {a, l, P(d)}); }
    Uint32 writeUserData(Uint16 a, Uint8 l, Uint8 *d) override { return Rec("writeUserData", {a, l, P(d)}); }
    Uint32 softTrigger() override { return Rec("softTrigger", {}); }
    Uint32 isFrameReady() override { return Rec("isFrameReady", {}); }
    // The time-out is widened as a signed number before it becomes unsigned, so a negative value
    // keeps its sign bits: -250 is recorded as 18446744073709551366, the same value the table gets
    // by casting -250LL.
    Uint32 getSingleFrame(PellixOutData *&f, int t) override
    {
        f = &m_frame;
        return Rec("getSingleFrame", {static_cast<std::uint64_t>(static_cast<std::int64_t>(t))});
    }
    Uint32 setMode(int m) override { return Rec("setMode", {static_cast<std::uint64_t>(m)}); }
    Uint32 getUsbType(Uint8 *d, Uint8 *i) override { return Rec("getUsbType", {P(d), P(i)}); }
    Int32 registerCtrls(Control *c, Uint32 n) override { return static_cast<Int32>(Rec("registerCtrls", {P(c), n})); }
    // Records the address of the name, not its text, so a wrapper that passed on a copy of the
    // string would fail the comparison.
    Int32 setCtrl(const char *f, Int64 v, void *u) override
    {
        return static_cast<Int32>(Rec("setCtrl", {P(f), static_cast<std::uint64_t>(v), P(u)}));
    }
    Uint32 setCamCfg(PellixCfg *c) override { return Rec("setCamCfg", {P(c)}); }

private:
    // Every override ends here: it replaces the previous record and returns the chosen result, so
    // a test can check the operation, its arguments and the returned status after one call.
    Uint32 Rec(const char *op, Args args)
    {
        m_op = op;
        m_args = std::move(args);
        return m_result;
    }
    bool *m_destroyed;
};

// Distinct argument values, so that a swapped or dropped argument shows.
PellixCfg g_cfg;
// Only the addresses of these objects matter, since RecordingCamera never reads or writes through
// them. They are globals because the table's lambdas capture nothing and its static rows keep the
// addresses until the program ends.
Uint32 g_u32;
Uint8 g_buf[4];
// Two separate bytes, so that getUsbType with its two output pointers swapped is noticed.
Uint8 g_u8a, g_u8b;
Control g_controls[2];
const char g_name[] = "exposure";

// One row of the forwarding table: call invokes the API function on a handle, while op and args
// are what the camera must have recorded afterwards. The function name serves only to label a
// failure.
struct ForwardCase {
    const char *function;
    std::function<Uint32(PellixHandle)> call;
    const char *op;
    Args args;
};

// The table is built on the first call and shared by later ones. Most rows expect the caller's
// arguments as they were given, but the two board configuration functions add a direction byte in
// second place, 0x00 for set and 0x80 for get: Pellix_getboardConfig with 0xA6, 8, 10, 3 must
// arrive as 0xA6, 0x80, 8, 10, 3, followed by the buffer and the count marker.
const std::vector<ForwardCase> &ForwardCases()
{
    static const std::vector<ForwardCase> cases = {
        {"Pellix_beginCaptureImage", [](PellixHandle h) { return Pellix_beginCaptureImage(h); }, "beginCapture", {}},
        {"Pellix_endCaptureImage", [](PellixHandle h) { return Pellix_endCaptureImage(h); }, "endCapture", {}},
        {"Pellix_shot", [](PellixHandle h) { return Pellix_shot(h); }, "shot", {}},
        {"Pellix_captureImage", [](PellixHandle h) { return Pellix_captureImage(h); }, "capture", {}},
        {"Pellix_del", [](PellixHandle h) { return Pellix_del(h); }, "del", {}},
        {"Pellix_flush", [](PellixHandle h) { return Pellix_flush(h); }, "flush", {}},
        {"Pellix_availableImage", [](PellixHandle h) { return Pellix_availableImage(h); }, "available", {}},
        {"Pellix_writeSensorReg", [](PellixHandle h) { return Pellix_writeSensorReg(h, 0x3012, 0xBEEF); },
         "writeSensorReg", {0x3012, 0xBEEF}},
        {"Pellix_readSensorReg", [](PellixHandle h) { return Pellix_readSensorReg(h, 0x3013, &g_u32); },
         "readSensorReg", {0x3013, P(&g_u32)}},
        {"Pellix_getSensorCfg", [](PellixHandle h) { return Pellix_getSensorCfg(h, &g_cfg); }, "getSensorCfg",
         {P(&g_cfg)}},
        {"Pellix_writeReg_8_8", [](PellixHandle h) { return Pellix_writeReg_8_8(h, 0x46, 3, 0xC0); }, "writeReg_8_8",
         {0x46, 3, 0xC0}},
        {"Pellix_readReg_8_8", [](PellixHandle h) { return Pellix_readReg_8_8(h, 0x46, 4, &g_u32); }, "readReg_8_8",
         {0x46, 4, P(&g_u32)}},
        {"Pellix_writeReg_8_16", [](PellixHandle h) { return Pellix_writeReg_8_16(h, 0x20, 5, 0x1234); },
         "writeReg_8_16", {0x20, 5, 0x1234}},
        {"Pellix_readReg_8_16", [](PellixHandle h) { return Pellix_readReg_8_16(h, 0x21, 6, &g_u32); },
         "readReg_8_16", {0x21, 6, P(&g_u32)}},
        {"Pellix_writeReg_16_8", [](PellixHandle h) { return Pellix_writeReg_16_8(h, 0x22, 0x3007, 0x12); },
         "writeReg_16_8", {0x22, 0x3007, 0x12}},
        {"Pellix_readReg_16_8", [](PellixHandle h) { return Pellix_readReg_16_8(h, 0x23, 0x3008, &g_u32); },
         "readReg_16_8", {0x23, 0x3008, P(&g_u32)}},
        {"Pellix_writeReg_16_16", [](PellixHandle h) { return Pellix_writeReg_16_16(h, 0x24, 0x3009, 0xABCD); },
         "writeReg_16_16", {0x24, 0x3009, 0xABCD}},
        {"Pellix_readReg_16_16", [](PellixHandle h) { return Pellix_readReg_16_16(h, 0x25, 0x300A, &g_u32); },
         "readReg_16_16", {0x25, 0x300A, P(&g_u32)}},
        {"Pellix_writeReg_16_32",
         [](PellixHandle h) { return Pellix_writeReg_16_32(h, 0x26, 0x300B, 0xDEADBEEF); }, "writeReg_16_32",
         {0x26, 0x300B, 0xDEADBEEF}},
        {"Pellix_readReg_16_32", [](PellixHandle h) { return Pellix_readReg_16_32(h, 0x27, 0x300C, &g_u32); },
         "readReg_16_32", {0x27, 0x300C, P(&g_u32)}},
        {"Pellix_VRCMD",
         [](PellixHandle h) { return Pellix_VRCMD(h, 0xD4, 0x80, 0x4600, 0x0003, 4, g_buf, &g_u32); },
         "SendVRCommand", {0xD4, 0x80, 0x4600, 0x0003, 4, P(g_buf), 1}},
        {"Pellix_setboardConfig", [](PellixHandle h) { return Pellix_setboardConfig(h, 0xA5, 7, 9, 4, g_buf); },
         "SendVRCommand", {0xA5, 0x00, 7, 9, 4, P(g_buf), 1}},
        {"Pellix_getboardConfig", [](PellixHandle h) { return Pellix_getboardConfig(h, 0xA6, 8, 10, 3, g_buf); },
         "SendVRCommand", {0xA6, 0x80, 8, 10, 3, P(g_buf), 1}},
        {"Pellix_readUserData", [](PellixHandle h) { return Pellix_readUserData(h, 1008, 16, g_buf); },
         "readUserData", {1008, 16, P(g_buf)}},
        {"Pellix_writeUserData", [](PellixHandle h) { return Pellix_writeUserData(h, 12, 200, g_buf); },
         "writeUserData", {12, 200, P(g_buf)}},
        {"Pellix_softTrigger", [](PellixHandle h) { return Pellix_softTrigger(h); }, "softTrigger", {}},
        {"Pellix_setMode", [](PellixHandle h) { return Pellix_setMode(h, EXTERNAL_TRIGGER_MODE); }, "setMode",
         {EXTERNAL_TRIGGER_MODE}},
        {"Pellix_isFrameReady", [](PellixHandle h) { return Pellix_isFrameReady(h); }, "isFrameReady", {}},
        {"Pellix_getUsbType", [](PellixHandle h) { return Pellix_getUsbType(h, &g_u8a, &g_u8b); }, "getUsbType",
         {P(&g_u8a), P(&g_u8b)}},
        {"Pellix_registerCtrls",
         [](PellixHandle h) { return static_cast<Uint32>(Pellix_registerCtrls(h, g_controls, 2)); },
         "registerCtrls", {P(g_controls), 2}},
        {"Pellix_setCamCfg", [](PellixHandle h) { return Pellix_setCamCfg(h, &g_cfg); }, "setCamCfg", {P(&g_cfg)}},
        {"Pellix_getSingleFrame",
         [](PellixHandle h) {
             // The pointer is thrown away here, as the table checks only status and arguments;
             // FrameFunctionsHandOutTheCamerasOwnRecord checks the pointer itself.
             const PellixOutData *frame = nullptr;
             return Pellix_getSingleFrame(h, frame, -250);
         },
         "getSingleFrame", {static_cast<std::uint64_t>(-250LL)}},
    };
    return cases;
}

TEST(HandleApi, EveryFunctionForwardsToItsOperationUnchanged)
{
    // Success, a known error (0xFF26) and 7, which is no status code: a wrapper that translated or
    // filtered results would fail on at least one of them.
    for (Uint32 result : {0u, 0xFF26u, 7u}) {
        for (const ForwardCase &c : ForwardCases()) {
            // A fresh camera for each row starts with an empty m_op, so a function that forwards
            // nothing cannot pass on the previous row's record. It lives on the stack, so only
            // functions that leave the handle alive may be put in the table.
            RecordingCamera camera(result);
            EXPECT_EQ(c.call(&camera), result) << c.function;
            EXPECT_EQ(camera.m_op, c.op) << c.function;
            EXPECT_EQ(camera.m_args, c.args) << c.function;
        }
    }
}

// These two return nothing and so do not fit the Uint32 calls of the forwarding table.
TEST(HandleApi, ForceReadSwitchesForward)
{
    RecordingCamera camera(0);
    Pellix_enableForceRead(&camera);
    EXPECT_EQ(camera.m_op, "enableForceRead");
    Pellix_disableForceRead(&camera);
    EXPECT_EQ(camera.m_op, "disableForceRead");
}

TEST(HandleApi, FrameFunctionsHandOutTheCamerasOwnRecord)
{
    RecordingCamera camera(0);
    const PellixOutData *frame = nullptr;
    EXPECT_EQ(Pellix_readImage(&camera, frame), 0u);
    EXPECT_EQ(camera.m_op, "read");
    EXPECT_EQ(frame, &camera.m_frame);
    // Cleared so that the next check cannot pass on the pointer left by Pellix_readImage.
    frame = nullptr;
    EXPECT_EQ(Pellix_getSingleFrame(&camera, frame, 40), 0u);
    EXPECT_EQ(frame, &camera.m_frame);
}

TEST(HandleApi, SetCtrlPassesTheHandleItselfAsUserData)
{
    // Stored as 0xFFFFFFFF and turned back into -1 by the Int32 return type, which shows that a
    // negative result survives the trip.
    RecordingCamera camera(static_cast<Uint32>(-1));
    PellixHandle handle = &camera;
    EXPECT_EQ(Pellix_setCtrl(handle, g_name, -5), -1);
    EXPECT_EQ(camera.m_op, "setCtrl");
    // The caller passes only a name and a value; the third recorded argument is the handle that
    // the wrapper adds.
    EXPECT_EQ(camera.m_args, (Args{P(g_name), static_cast<std::uint64_t>(-5LL), P(handle)}));
}

TEST(HandleApi, CloseReportsSuccessWhateverCloseSaysAndDestroysTheObject)
{
    for (Uint32 result : {0u, 0xFF01u, 0xFFFFFFFFu}) {
        bool destroyed = false;
        // Must come from new, because Pellix_close deletes the camera. Afterwards only the local
        // flag may be looked at, not the pointer.
        auto *camera = new RecordingCamera(result, &destroyed);
        // Even 0xFF01 or 0xFFFFFFFF from the camera's own close must come out as success here.
        EXPECT_EQ(Pellix_close(camera), static_cast<Uint32>(USB_CAMERA_NO_ERROR));
        EXPECT_TRUE(destroyed);
    }
}

TEST(HandleApi, FailedOpenStillHandsOutAClosableHandle)
{
    // With no board on the bus (this program runs without the virtual board) both opens fail.
    PellixCfg cfg{};
    cfg.u32Width = 640;
    cfg.u32Height = 480;
    cfg.u8PixelBytes = 1;
    PellixHandle handle = nullptr;
    EXPECT_NE(Pellix_autoopen(handle, &cfg), static_cast<Uint32>(USB_CAMERA_NO_ERROR));
    // Pellix_close reports success for a null handle too, so without this check the close below
    // would prove nothing about the failed open.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Pellix_close(handle), static_cast<Uint32>(USB_CAMERA_NO_ERROR));

    // The old pointer refers to a destroyed object; clearing it makes the non-null check below
    // depend on what Pellix_open stores.
    handle = nullptr;
    EXPECT_NE(Pellix_open(handle, &cfg, 0), static_cast<Uint32>(USB_CAMERA_NO_ERROR));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Pellix_close(handle), static_cast<Uint32>(USB_CAMERA_NO_ERROR));
}

} // namespace
