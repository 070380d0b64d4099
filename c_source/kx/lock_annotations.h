// Locks that say what they guard. The attributes let clang's thread-safety analysis (-Wthread-safety, the
// PELLIX_THREAD_SAFETY build) check at every access that the lock a member names is held, and that a helper
// marked REQUIRES is only called with its lock; g++ ignores them. KxMutex and KxLock stand in for std::mutex
// and std::lock_guard / std::unique_lock, which carry no attributes.
#ifndef PELLIX_KX_LOCK_ANNOTATIONS_H
#define PELLIX_KX_LOCK_ANNOTATIONS_H

#include <mutex>

#if defined(__clang__)
#define PELLIX_TSA(x) __attribute__((x))
#else
#define PELLIX_TSA(x)
#endif

#define CAPABILITY(x) PELLIX_TSA(capability(x))
#define SCOPED_CAPABILITY PELLIX_TSA(scoped_lockable)
#define GUARDED_BY(x) PELLIX_TSA(guarded_by(x))
#define ACQUIRED_BEFORE(...) PELLIX_TSA(acquired_before(__VA_ARGS__))
#define REQUIRES(...) PELLIX_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PELLIX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELLIX_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) PELLIX_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELLIX_TSA(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS PELLIX_TSA(no_thread_safety_analysis)

class CAPABILITY("mutex") KxMutex {
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    // The mutex itself, for a condition variable's wait (which gives it back held).
    std::mutex &native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Holds a KxMutex for its scope; unlock and lock let it go and take it again within the scope.
class SCOPED_CAPABILITY KxLock {
public:
    explicit KxLock(KxMutex &mutex) ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~KxLock() RELEASE() {}
    KxLock(const KxLock &) = delete;
    KxLock &operator=(const KxLock &) = delete;

    void lock() ACQUIRE() { m_lock.lock(); }
    void unlock() RELEASE() { m_lock.unlock(); }
    // For std::condition_variable's waits, which return with the mutex held again.
    std::unique_lock<std::mutex> &native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

#endif // PELLIX_KX_LOCK_ANNOTATIONS_H
