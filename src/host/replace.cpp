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
  if (!restart(target, sink)) return false;
  start_host();
  source_ = source;
  return true;
}

// Ends what came before and starts content of `target` into `sink` that no
// host holds yet.
bool Replacement::restart(LockedFile& target, Sink sink) {
  discard();
  if (!start()) return false;
  target_ = &target;
  sink_ = sink;
  source_ = -1;
  old_ = nullptr;
  old_len_ = 0;
  made_ = nullptr;
  prepared_ = false;
  unchanged_ = false;
  replaced_ = false;
  return true;
}

bool Replacement::start_content(LockedFile& target, Sink sink, std::string_view old, std::string* made) {
  // No host is asked for anything: not even the file-size limit.
  if (!restart(target, sink)) return false;
  old_ = old.data() != nullptr ? old.data() : "";
  old_len_ = old.size();
  made_ = sink == Sink::kMemory ? made : nullptr;
  if (made_ != nullptr) made_->clear();
  return true;
}

long Replacement::read_old(char* buf, std::size_t len, std::uintmax_t offset) {
  if (old_ == nullptr) return read_target(buf, len, offset);
  return read_at(std::string_view(old_, old_len_), buf, len, offset);
}

bool Replacement::write_new(const char* data, std::size_t len) {
  if (old_ == nullptr) return write_host(data, len);
  if (made_ != nullptr) made_->append(data, len);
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
  if (source_ < 0 && old_ == nullptr && !judge_commit()) return false;
  if (sink_ == Sink::kCheck || made_ != nullptr) return true;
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
