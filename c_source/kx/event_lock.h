// The lock under which the streaming state is touched: libusb's own event-handling lock of the camera's
// context. libusb runs read_callback only while it holds that lock, on whichever thread handles the
// context's events (the capturing thread, or another thread waiting in a control transfer of the same
// camera), so every other access to the state that the callback writes takes the same lock. No libusb call
// that handles events may be made while it is held. Each opened camera has a context of its own, so the lock
// is never shared between cameras: one camera's callbacks and decodes never wait for another's.
#ifndef PELLIX_KX_EVENT_LOCK_H
#define PELLIX_KX_EVENT_LOCK_H

#include <libusb.h>

#include "lock_annotations.h"

// Stands for one camera's event lock in the thread-safety analysis: the members it guards name it, and
// EventLock takes it. It holds no state; the lock itself is libusb's.
class CAPABILITY("libusb event lock") KxEventLockRole {
public:
    // For read_callback, which libusb calls with the lock held.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}
};

class SCOPED_CAPABILITY EventLock {
public:
    // pstContext: the camera's context, or null while no board is open. Without one no transfer exists, no
    // callback can run and there is nothing to lock.
    EventLock(libusb_context *pstContext, [[maybe_unused]] const KxEventLockRole &role) ACQUIRE(role)
        : m_pstContext(pstContext)
    {
        lock();
    }
    ~EventLock() RELEASE() { unlock(); }
    EventLock(const EventLock &) = delete;
    EventLock &operator=(const EventLock &) = delete;

    void lock() ACQUIRE()
    {
        if (m_pstContext != nullptr && !m_bLocked) {
            // A thread that holds the lock while it waits in poll (the capture, while a control request or a
            // stop comes from another thread) is woken, so that taking the lock costs at most the callbacks
            // it is running.
            if (libusb_try_lock_events(m_pstContext) != 0) {
                libusb_interrupt_event_handler(m_pstContext);
                libusb_lock_events(m_pstContext);
            }
            m_bLocked = true;
        }
    }
    void unlock() RELEASE()
    {
        if (m_bLocked) {
            libusb_unlock_events(m_pstContext);
            m_bLocked = false;
        }
    }

private:
    libusb_context *m_pstContext;
    bool m_bLocked = false;
};

#endif // PELLIX_KX_EVENT_LOCK_H
