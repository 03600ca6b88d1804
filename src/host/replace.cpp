// Replacing a file safely: the steps that are the same on every host. Each
// host half adds its own (the hooks declared last in host/replace.h).
#include "host/replace.h"

namespace prfmod::dos {

bool LockedFile::open(const char* dos_path, int max_rounds) {
  const long long deadline = now_ms() + kLockWaitMs;
  for (int round = 0; round < max_rounds; ++round) {
    if (!open_unlocked(dos_path)) return false;
    switch (lock_until(deadline)) {
      case Lock::kHeld: return true;
      case Lock::kFailed: return false;
      case Lock::kReplaced: break;
    }
  }
  set_replaced_error();
  return false;
}

LockedFile::Lock LockedFile::lock() { return lock_until(now_ms() + kLockWaitMs); }

bool Replacement::start_content(LockedFile& target, Sink sink, int source) {
  discard();
  if (!start()) return false;
  start_host();
  target_ = &target;
  sink_ = sink;
  source_ = source;
  prepared_ = false;
  unchanged_ = false;
  replaced_ = false;
  return true;
}

bool Replacement::take_lock() {
  at_step(Step::kLock);
  switch (target_->lock()) {
    case LockedFile::Lock::kHeld: return true;
    case LockedFile::Lock::kReplaced:
      replaced_ = true;
      LockedFile::set_replaced_error();
      return false;
    case LockedFile::Lock::kFailed: break;
  }
  return false;
}

bool Replacement::make_file() {
  if (!take_lock()) return false;
  if (sink_ == Sink::kFile) return make_new_file();
  // Content that replaces earlier pending content was judged with it.
  if (source_ < 0 && !judge_commit()) return false;
  if (sink_ == Sink::kCheck) return true;
  at_step(Step::kWrite);
  return make_memory_file();
}

bool Replacement::prepare(bool* unchanged) {
  *unchanged = false;
  if (target_ == nullptr) return false;
  if (prepared_) {
    *unchanged = unchanged_;
    return true;
  }
  if (!finish(&unchanged_)) return false;
  *unchanged = unchanged_;
  if (!unchanged_ && sink_ == Sink::kFile && !seal()) return fail();
  prepared_ = true;
  return true;
}

bool Replacement::commit() {
  bool unchanged;
  if (!prepare(&unchanged)) return false;
  if (unchanged || sink_ != Sink::kFile) return true;
  return put_in_place();
}

}  // namespace prfmod::dos
