#pragma once

#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"

namespace base {

// A standard mutex as a capability the thread-safety analysis knows. The
// analysis treats RecursiveMutex as a plain one and reports a second lock
// it can see; one taken again through calls it cannot follow stays legal.
template <typename Std>
class VO_CAPABILITY("mutex") BasicMutex {
 public:
  void lock() VO_ACQUIRE() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.lock(); }
  void unlock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.unlock(); }
  bool try_lock() VO_TRY_ACQUIRE(true) VO_NO_THREAD_SAFETY_ANALYSIS { return mu_.try_lock(); }

 private:
  Std mu_;
};
using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Many readers or one writer: ReaderLock for the readers, WriterLock for
// the writer.
class VO_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() VO_ACQUIRE() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.lock(); }
  void unlock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.unlock(); }
  void lock_shared() VO_ACQUIRE_SHARED() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.lock_shared(); }
  void unlock_shared() VO_RELEASE_SHARED() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a mutex for its scope; unlock() lets it go early. It is
// BasicLockable, so std::condition_variable_any can wait on it.
template <typename M>
class VO_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mu) VO_ACQUIRE(mu) VO_NO_THREAD_SAFETY_ANALYSIS : mu_(mu) { mu_.lock(); }
  ~ScopedLock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) mu_.unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void lock() VO_ACQUIRE() VO_NO_THREAD_SAFETY_ANALYSIS {
    mu_.lock();
    held_ = true;
  }
  void unlock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS {
    held_ = false;
    mu_.unlock();
  }

 private:
  M& mu_;
  bool held_ = true;
};
using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;
using WriterLock = ScopedLock<SharedMutex>;

// Holds a SharedMutex for reading for its scope.
class VO_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) VO_ACQUIRE_SHARED(mu) VO_NO_THREAD_SAFETY_ANALYSIS : mu_(mu) {
    mu_.lock_shared();
  }
  ~ReaderLock() VO_RELEASE_GENERIC() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace base
