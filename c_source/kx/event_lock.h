// The lock under which the streaming state is touched: libusb's own event-handling lock of the default
// context. libusb runs read_callback only while it holds that lock, on whichever thread handles events (the
// capturing thread, or another thread waiting in a control transfer), so every other access to the state that
// the callback writes takes the same lock. No libusb call that handles events may be made while it is held.
#ifndef PELLIX_KX_EVENT_LOCK_H
#define PELLIX_KX_EVENT_LOCK_H

#include <libusb.h>

class EventLock {
public:
    // bContextHeld: the object holds a reference to the default context (a board is open). Without one no
    // transfer exists, no callback can run and there is nothing to lock.
    explicit EventLock(bool bContextHeld) : m_bActive(bContextHeld) { lock(); }
    ~EventLock() { unlock(); }
    EventLock(const EventLock &) = delete;
    EventLock &operator=(const EventLock &) = delete;

    void lock()
    {
        if (m_bActive && !m_bLocked) {
            // A thread that holds the lock while it waits in poll (another camera's capture) is woken, so
            // that taking the lock costs at most the callbacks it is running.
            if (libusb_try_lock_events(nullptr) != 0) {
                libusb_interrupt_event_handler(nullptr);
                libusb_lock_events(nullptr);
            }
            m_bLocked = true;
        }
    }
    void unlock()
    {
        if (m_bLocked) {
            libusb_unlock_events(nullptr);
            m_bLocked = false;
        }
    }

private:
    bool m_bActive;
    bool m_bLocked = false;
};

#endif // PELLIX_KX_EVENT_LOCK_H
