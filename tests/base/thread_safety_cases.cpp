// Compiled by check_thread_safety.cmake, not linked: the sound uses must
// draw no diagnostic, and each VO_CASE_ one from the analysis, or the
// capabilities of base/mutex.h have stopped binding.
#include "base/mutex.h"

namespace {

class Account {
 public:
  void sound() {
    {
      base::MutexLock lock(mu_);
      ++balance_;
      lock.unlock();
      lock.lock();
      add();
    }
    {
      base::ReaderLock lock(shared_);
      (void)seen_;
    }
    {
      base::WriterLock lock(shared_);
      ++seen_;
    }
    if (recursive_.try_lock()) {
      ++count_;
      recursive_.unlock();
    }
  }

#if defined(VO_CASE_unlocked_read)
  int wrong() {
    return balance_;
  }
#elif defined(VO_CASE_write_under_reader_lock)
  void wrong() {
    base::ReaderLock lock(shared_);
    ++seen_;
  }
#elif defined(VO_CASE_required_lock_not_held)
  void wrong() {
    add();
  }
#elif defined(VO_CASE_used_after_unlock)
  void wrong() {
    base::MutexLock lock(mu_);
    lock.unlock();
    ++balance_;
  }
#elif defined(VO_CASE_failed_try_lock)
  void wrong() {
    if (!recursive_.try_lock()) ++count_;
  }
#endif

 private:
  void add() VO_REQUIRES(mu_) {
    ++balance_;
  }

  base::Mutex mu_;
  int balance_ VO_GUARDED_BY(mu_) = 0;
  base::SharedMutex shared_;
  int seen_ VO_GUARDED_BY(shared_) = 0;
  base::RecursiveMutex recursive_;
  int count_ VO_GUARDED_BY(recursive_) = 0;
};

}  // namespace

void touch() {
  Account account;
  account.sound();
}
