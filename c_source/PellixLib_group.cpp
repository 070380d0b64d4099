// The handle API for several boards on one timebase: one software trigger to several boards, edge by edge;
// whether a board waits for its trigger; a frame's time on the host's clocks.
#include <ctime>

#include "PellixLib.h"
#include "KxUsbCameraLib.h"

namespace {

// Every handle is a KxUsbCameraLib (the open functions create nothing else), so the cast back is exact.
KxUsbCameraLib *Camera(PellixHandle useHandle)
{
    return static_cast<KxUsbCameraLib *>(static_cast<UsbCameraLib *>(useHandle));
}

double Seconds(clockid_t eClock)
{
    struct timespec stNow;
    clock_gettime(eClock, &stNow);
    return static_cast<double>(stNow.tv_sec) + static_cast<double>(stNow.tv_nsec) * 1e-9;
}

} // namespace

Uint32 Pellix_softTriggerGroup(const PellixHandle *pHandles, Uint32 u32Count)
{
    if (pHandles == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    for (Uint32 i = 0; i < u32Count; ++i)
        if (!Camera(pHandles[i])->takesTriggers())
            return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    // As softTrigger, the writes' results are not examined: a lost write shows as a missing frame.
    for (int s32Step = 0; s32Step < KxUsbCameraLib::kTriggerSteps; ++s32Step)
        for (Uint32 i = 0; i < u32Count; ++i)
            Camera(pHandles[i])->softTriggerStep(s32Step);
    return USB_CAMERA_NO_ERROR;
}

Uint32 Pellix_awaitsTrigger(PellixHandle useHandle) { return Camera(useHandle)->awaitsTrigger() ? 1 : 0; }

Uint32 Pellix_getFrameTime(PellixHandle useHandle, Uint64 u64Time, PellixFrameTime *pstTime)
{
    if (pstTime == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    const KxUsbCameraLib *pCam = Camera(useHandle);
    // The offset between the two host clocks, read between two monotonic readings so that its error is known.
    const double f64Before = Seconds(CLOCK_MONOTONIC);
    const double f64Real = Seconds(CLOCK_REALTIME);
    const double f64After = Seconds(CLOCK_MONOTONIC);
    const double f64RealMinusMono = f64Real - (f64Before + f64After) / 2;
    const double f64OffsetErr = (f64After - f64Before) / 2;

    *pstTime = PellixFrameTime{};
    if (u64Time != 0 && pCam->BoardStampsFrames() &&
        pCam->ClockFit().map(static_cast<Int64>(u64Time), pstTime->f64Monotonic, pstTime->f64Uncertainty,
                             pstTime->f64DriftPpm)) {
        pstTime->u32Source = PELLIX_TIME_BOARD;
        pstTime->f64Realtime = pstTime->f64Monotonic + f64RealMinusMono;
        pstTime->f64Uncertainty += f64OffsetErr;
    } else if (u64Time != 0 && !pCam->BoardStampsFrames()) {
        pstTime->u32Source = PELLIX_TIME_HOST;
        pstTime->f64Realtime = static_cast<double>(u64Time) * 1e-7;
        pstTime->f64Monotonic = pstTime->f64Realtime - f64RealMinusMono;
        pstTime->f64Uncertainty = 1e-7 + f64OffsetErr; // one tick of the stamp
    } else {
        pstTime->u32Source = PELLIX_TIME_CALL;
        pstTime->f64Monotonic = f64After;
        pstTime->f64Realtime = f64Real;
        pstTime->f64Uncertainty = f64OffsetErr;
    }
    return USB_CAMERA_NO_ERROR;
}
