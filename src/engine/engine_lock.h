// The engine's one lock, and the annotations through which clang checks its
// rules at compile time (-Wthread-safety): what a field is guarded by, what
// a routine needs held, where the lock is taken and let go. Other compilers
// see none of them. Without threads the lock is nothing.
#pragma once

#if VEMRO_WITH_THREADS
#include <mutex>
#endif

#if defined(__clang__)
#define VEMRO_THREAD_ATTRIBUTE(attribute) __attribute__((attribute))
#else
#define VEMRO_THREAD_ATTRIBUTE(attribute)
#endif

#define VEMRO_CAPABILITY(name) VEMRO_THREAD_ATTRIBUTE(capability(name))
#define VEMRO_SCOPED_CAPABILITY VEMRO_THREAD_ATTRIBUTE(scoped_lockable)
#define VEMRO_GUARDED_BY(lock) VEMRO_THREAD_ATTRIBUTE(guarded_by(lock))
#define VEMRO_REQUIRES(...) VEMRO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define VEMRO_ACQUIRE(...) VEMRO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VEMRO_RELEASE(...) VEMRO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define VEMRO_TRY_ACQUIRE(...) VEMRO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// For the lock's own insides, which the annotations describe from outside.
#define VEMRO_NOT_CHECKED VEMRO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// std::mutex carries no annotations in libstdc++: this one does. Taking it
// spins a little before it sleeps (workers_threads.cpp): it is held only for
// short stretches, and every worker meets it at the end of each job.
struct VEMRO_CAPABILITY("mutex") EngineMutex {
#if VEMRO_WITH_THREADS
    void lock() VEMRO_ACQUIRE() VEMRO_NOT_CHECKED;
    bool try_lock() VEMRO_TRY_ACQUIRE(true) VEMRO_NOT_CHECKED {
        return mutex.try_lock();
    }
    void unlock() VEMRO_RELEASE() VEMRO_NOT_CHECKED {
        mutex.unlock();
    }
    std::mutex mutex; // for the condition variables' waits alone
#else
    void lock() VEMRO_ACQUIRE() {}
    void unlock() VEMRO_RELEASE() {}
#endif
};

// The lock for the rest of a block, let go however the block ends: an
// allocation that fails under it cannot leave it taken. A worker lets go of
// it and takes it again on the way.
struct VEMRO_SCOPED_CAPABILITY EngineLock {
    explicit EngineLock(EngineMutex& mutex) VEMRO_ACQUIRE(mutex) VEMRO_NOT_CHECKED : mutex(mutex) {
        mutex.lock();
    }
    ~EngineLock() VEMRO_RELEASE() VEMRO_NOT_CHECKED {
        if (held) {
            mutex.unlock();
        }
    }
    void unlock() VEMRO_RELEASE() VEMRO_NOT_CHECKED {
        mutex.unlock();
        held = false;
    }
    void lock() VEMRO_ACQUIRE() VEMRO_NOT_CHECKED {
        mutex.lock();
        held = true;
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    EngineMutex& mutex;
    bool held = true;
};
