// The gate between capture and the operations that end a stream (endCapture, close), which may run on
// another thread while capture waits for frames: a stop waits until no capture is inside and keeps new ones
// out until it is done, so that nothing a capture uses is freed under it. The operations that run a stream of
// their own (getSingleFrame in both modes, shot) start, arm and free transfers outside any capture: they hold
// the stream turn for their whole call, and a stop waits for it as well.
#include <chrono>

#include "KxUsbCameraLib.h"

namespace {

// How often a stop repeats its wake-up while a capture is still inside.
constexpr std::chrono::milliseconds WAKE_INTERVAL{10};

} // namespace

bool KxUsbCameraLib::EnterCapture()
{
    std::lock_guard<std::mutex> gate(m_captureGate);
    if (m_s32StopsRunning > 0 || !device_open_Flag)
        return false;
    ++m_s32CapturesInside;
    return true;
}

void KxUsbCameraLib::LeaveCapture()
{
    std::lock_guard<std::mutex> gate(m_captureGate);
    --m_s32CapturesInside;
    // Notified with the gate held: the stopping thread sees the count reach 0 only after this thread has let
    // go of the gate, and close may then destroy the object; nothing of it is touched after the unlock.
    m_captureLeft.notify_all();
}

// Called with the gate held. A stop (bWake) wakes a holder that waits in libusb's event handling, again at
// every round, as for captures.
void KxUsbCameraLib::AcquireStreamTurn(std::unique_lock<std::mutex> &gate, bool bWake)
{
    const std::thread::id self = std::this_thread::get_id();
    while (m_s32StreamTurnDepth > 0 && m_streamTurnOwner != self) {
        if (bWake)
            libusb_interrupt_event_handler(m_pstUsbContext);
        m_streamTurnFree.wait_for(gate, WAKE_INTERVAL);
    }
    m_streamTurnOwner = self;
    ++m_s32StreamTurnDepth;
}

// Called with the gate held; notified under it, so that the thread that takes the turn next (a close,
// which may destroy the object) sees it free only after this thread has let go of the gate.
void KxUsbCameraLib::ReleaseStreamTurn()
{
    if (--m_s32StreamTurnDepth == 0) {
        m_streamTurnOwner = std::thread::id();
        m_streamTurnFree.notify_all();
    }
}

bool KxUsbCameraLib::TakeStreamTurn()
{
    std::unique_lock<std::mutex> gate(m_captureGate);
    AcquireStreamTurn(gate, false);
    if (m_s32StopsRunning == 0 && device_open_Flag)
        return true;
    ReleaseStreamTurn();
    return false;
}

void KxUsbCameraLib::GiveStreamTurn()
{
    // The last access to the object: a stop waiting for the turn may go on to destroy it.
    std::lock_guard<std::mutex> gate(m_captureGate);
    ReleaseStreamTurn();
}

void KxUsbCameraLib::StopCaptures()
{
    {
        // The holder of the turn sees the stop at its next capture and returns: its own stream stays as it
        // left it, for this stop to end. A capture looks for the stop before each transfer it decodes and
        // whenever libusb's event handling returns to it. The stop takes no event lock while it waits: the
        // capture could take that lock back each time it is handed over and go on waiting for events that a
        // silent board never sends.
        std::unique_lock<std::mutex> gate(m_captureGate);
        ++m_s32StopsRunning;
        AcquireStreamTurn(gate, true);
        while (m_s32CapturesInside > 0) {
            // A capture waiting in libusb's event handling is woken. The interrupt stays pending until some
            // thread handles events; if another thread's event handling took it first, the next round
            // repeats it.
            libusb_interrupt_event_handler(m_pstUsbContext);
            m_captureLeft.wait_for(gate, WAKE_INTERVAL);
        }
    }
    SetEndCaptureFlag(1);
}

void KxUsbCameraLib::ResumeCaptures()
{
    std::lock_guard<std::mutex> gate(m_captureGate);
    --m_s32StopsRunning;
    ReleaseStreamTurn();
}

bool KxUsbCameraLib::StopRequested()
{
    std::lock_guard<std::mutex> gate(m_captureGate);
    return m_s32StopsRunning > 0;
}
