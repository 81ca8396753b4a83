#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace base {

// std::mutex as a capability the thread-safety analysis knows.
class VO_CAPABILITY("mutex") Mutex {
 public:
  void lock() VO_ACQUIRE() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.lock(); }
  void unlock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope; unlock() lets it go early. It is
// BasicLockable, so std::condition_variable_any can wait on it.
class VO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VO_ACQUIRE(mu) VO_NO_THREAD_SAFETY_ANALYSIS : mu_(mu) { mu_.lock(); }
  ~MutexLock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() VO_ACQUIRE() VO_NO_THREAD_SAFETY_ANALYSIS {
    mu_.lock();
    held_ = true;
  }
  void unlock() VO_RELEASE() VO_NO_THREAD_SAFETY_ANALYSIS {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace base
