#include "capture_gate.h"

#include <chrono>

namespace {

// How often a stop repeats its wake-up while a capture is still inside.
constexpr std::chrono::milliseconds WAKE_INTERVAL{10};

} // namespace

void KxCaptureGate::Open(bool bOpen)
{
    KxLock gate(m_mutex);
    m_bOpen = bOpen;
}

bool KxCaptureGate::EnterCapture()
{
    KxLock gate(m_mutex);
    if (m_s32StopsRunning > 0 || !m_bOpen)
        return false;
    ++m_s32CapturesInside;
    return true;
}

void KxCaptureGate::LeaveCapture()
{
    KxLock gate(m_mutex);
    --m_s32CapturesInside;
    // Notified with the gate held: the stopping thread sees the count reach 0 only after this thread has let
    // go of the gate, and close may then destroy the object; nothing of it is touched after the unlock.
    m_captureLeft.notify_all();
}

// A stop (bWake) wakes a holder that waits in libusb's event handling of pstContext, again at every round,
// as for captures.
void KxCaptureGate::AcquireStreamTurn(KxLock &gate, bool bWake, libusb_context *pstContext)
{
    const std::thread::id self = std::this_thread::get_id();
    while (m_s32StreamTurnDepth > 0 && m_streamTurnOwner != self) {
        if (bWake)
            libusb_interrupt_event_handler(pstContext);
        m_streamTurnFree.wait_for(gate.native(), WAKE_INTERVAL);
    }
    m_streamTurnOwner = self;
    ++m_s32StreamTurnDepth;
}

// Notified under the gate, so that the thread that takes the turn next (a close, which may destroy the
// object) sees it free only after this thread has let go of the gate.
void KxCaptureGate::ReleaseStreamTurn()
{
    if (--m_s32StreamTurnDepth == 0) {
        m_streamTurnOwner = std::thread::id();
        m_streamTurnFree.notify_all();
    }
}

bool KxCaptureGate::TakeStreamTurn()
{
    KxLock gate(m_mutex);
    AcquireStreamTurn(gate, false, nullptr);
    if (m_s32StopsRunning == 0 && m_bOpen)
        return true;
    ReleaseStreamTurn();
    return false;
}

void KxCaptureGate::GiveStreamTurn()
{
    // The last access to the object: a stop waiting for the turn may go on to destroy it.
    KxLock gate(m_mutex);
    ReleaseStreamTurn();
}

void KxCaptureGate::StopCaptures(libusb_context *pstContext)
{
    // The holder of the turn sees the stop at its next capture and returns: its own stream stays as it left
    // it, for this stop to end. A capture looks for the stop before each transfer it decodes and whenever
    // libusb's event handling returns to it. The stop takes no event lock while it waits: the capture could
    // take that lock back each time it is handed over and go on waiting for events that a silent board never
    // sends.
    KxLock gate(m_mutex);
    ++m_s32StopsRunning;
    AcquireStreamTurn(gate, true, pstContext);
    while (m_s32CapturesInside > 0) {
        // A capture waiting in libusb's event handling is woken. The interrupt stays pending until some
        // thread handles events; if another thread's event handling took it first, the next round repeats it.
        libusb_interrupt_event_handler(pstContext);
        m_captureLeft.wait_for(gate.native(), WAKE_INTERVAL);
    }
}

void KxCaptureGate::ResumeCaptures()
{
    KxLock gate(m_mutex);
    --m_s32StopsRunning;
    ReleaseStreamTurn();
}

bool KxCaptureGate::StopRequested()
{
    KxLock gate(m_mutex);
    return m_s32StopsRunning > 0;
}
