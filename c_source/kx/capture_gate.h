// The gate between capture and the operations that end a stream (endCapture, close), which may run on
// another thread while capture waits for frames: a stop waits until no capture is inside and keeps new ones
// out until it is done, so that nothing a capture uses is freed under it. The operations that run a stream of
// their own (getSingleFrame in both modes, shot) start, arm and free transfers outside any capture: they hold
// the stream turn for their whole call, and a stop waits for it as well.
#ifndef PELLIX_KX_CAPTURE_GATE_H
#define PELLIX_KX_CAPTURE_GATE_H

#include <condition_variable>
#include <thread>

#include <libusb.h>

#include "common.h"
#include "lock_annotations.h"

class KxCaptureGate {
public:
    // Captures and stream turns are admitted only while a board is open. Close refuses them under the gate,
    // so that a capture either entered before (and the stop waits for it) or sees the board closed.
    void Open(bool bOpen) EXCLUDES(m_mutex);

    // Around each capture; false (nothing entered) while a stop is under way or no board is open.
    bool EnterCapture() EXCLUDES(m_mutex);
    void LeaveCapture() EXCLUDES(m_mutex);
    // The stream turn: held by each operation that runs a stream of its own (getSingleFrame, shot) for the
    // whole call, and by a stop from StopCaptures to ResumeCaptures. Recursive, because those operations stop
    // and start their stream themselves. TakeStreamTurn is false when a stop is under way or no board is
    // open.
    bool TakeStreamTurn() EXCLUDES(m_mutex);
    void GiveStreamTurn() EXCLUDES(m_mutex);
    // Waits for the stream turn and until no capture is inside, waking whichever waits in the event
    // handling of pstContext (the camera's context); from then until ResumeCaptures no capture enters.
    void StopCaptures(libusb_context *pstContext) EXCLUDES(m_mutex);
    void ResumeCaptures() EXCLUDES(m_mutex);
    bool StopRequested() EXCLUDES(m_mutex);

private:
    void AcquireStreamTurn(KxLock &gate, bool bWake, libusb_context *pstContext) REQUIRES(m_mutex);
    void ReleaseStreamTurn() REQUIRES(m_mutex);

    // Taken on its own: no other lock is held while it is taken, and it is held only for a few members'
    // worth of work or a wait on one of its condition variables.
    KxMutex m_mutex;
    bool m_bOpen GUARDED_BY(m_mutex) = false;
    // The thread that holds the stream turn, and how many times it took it.
    std::thread::id m_streamTurnOwner GUARDED_BY(m_mutex);
    Int32 m_s32StreamTurnDepth GUARDED_BY(m_mutex) = 0;
    // Captures between EnterCapture and LeaveCapture, and stops under way.
    Int32 m_s32CapturesInside GUARDED_BY(m_mutex) = 0;
    Int32 m_s32StopsRunning GUARDED_BY(m_mutex) = 0;
    // Waited on with m_mutex.
    std::condition_variable m_streamTurnFree;
    std::condition_variable m_captureLeft;
};

#endif // PELLIX_KX_CAPTURE_GATE_H
