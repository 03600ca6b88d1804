#include "dos/newcontent.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace prfmod::dos {

NewContent::~NewContent() {
  std::free(cmp_);
  std::free(buf_);
}

bool NewContent::start() {
  if (cmp_ == nullptr) {
    cmp_ = static_cast<char*>(std::malloc(kCompareSize));
    if (cmp_ == nullptr) return false;
  }
  failed_ = false;
  writing_ = false;
  comparing_ = true;
  same_ = 0;
  cmp_off_ = 0;
  cmp_len_ = 0;
  used_ = 0;
  room_ = 0;
  return true;
}

bool NewContent::finish(bool* unchanged) {
  *unchanged = false;
  if (failed_) return false;
  if (comparing_) {
    // Equal so far; equal throughout when the locked file ends here too.
    if (same_ == cmp_off_ + cmp_len_ && !load(same_)) {
      *unchanged = !failed_;
      return !failed_;
    }
    if (failed_ || !diverge()) return fail();
  }
  if (!writing_) return fail();
  return flush();
}

bool NewContent::fail() {
  failed_ = true;
  room_ = 0;
  return false;
}

void NewContent::stop() {
  writing_ = false;
  comparing_ = false;
  used_ = 0;
  room_ = 0;
}

// Reads the locked file's bytes from `offset` on into the compare buffer.
// Returns false at the end of the file, or on a read error (which fails
// the content).
bool NewContent::load(std::uintmax_t offset) {
  const long n = read_old(cmp_, kCompareSize, offset);
  if (n < 0) return fail();
  cmp_off_ = offset;
  cmp_len_ = static_cast<std::size_t>(n);
  return n > 0;
}

// Steps over the leading bytes of [data, data + len) that equal the locked
// file's bytes at same_. Returns true when all of them do; false at the
// first that differs, at the end of the locked file, or on a read error.
bool NewContent::matches(const char*& data, std::size_t& len) {
  while (len > 0) {
    if (same_ == cmp_off_ + cmp_len_ && !load(same_)) return false;
    const char* old = cmp_ + (same_ - cmp_off_);
    const std::size_t n = std::min<std::size_t>(len, static_cast<std::size_t>(cmp_off_ + cmp_len_ - same_));
    std::size_t k = n;
    if (std::memcmp(data, old, n) != 0) {
      k = 0;
      while (data[k] == old[k]) ++k;
    }
    same_ += k;
    data += k;
    len -= k;
    if (k < n) return false;
  }
  return true;
}

bool NewContent::write_slow(const char* data, std::size_t len) {
  if (failed_) return false;
  if (comparing_) {
    if (matches(data, len)) return true;
    if (failed_ || !diverge()) return fail();
  }
  if (!writing_) return fail();
  while (len > 0) {
    if (used_ == kBufSize && !flush()) return false;
    if (used_ == 0 && len >= kBufSize) {
      // A block larger than the buffer goes to the host without a copy.
      return write_new(data, len) || fail();
    }
    std::size_t take = std::min(kBufSize - used_, len);
    std::memcpy(buf_ + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
  }
  room_ = kBufSize - used_;
  return true;
}

bool NewContent::write_many_line_ends(std::uintmax_t count) {
  if (lf_) return write_lfs(count);
  static const char kEnds[] =
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
  constexpr std::uintmax_t kPairs = (sizeof kEnds - 1) / 2;
  while (count > 0) {
    std::uintmax_t n = count < kPairs ? count : kPairs;
    if (!write(kEnds, static_cast<std::size_t>(n * 2))) return false;
    count -= n;
  }
  return true;
}

bool NewContent::write_lfs(std::uintmax_t count) {
  static const char kLfs[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
  constexpr std::uintmax_t kAtOnce = sizeof kLfs - 1;
  while (count > 0) {
    std::uintmax_t n = count < kAtOnce ? count : kAtOnce;
    if (!write(kLfs, static_cast<std::size_t>(n))) return false;
    count -= n;
  }
  return true;
}

bool NewContent::old_has_lf_only(std::uintmax_t start, std::size_t unit, bool big_endian, bool* yes) {
  // The compare buffer holds nothing yet; it serves the scan and is loaded
  // afresh by the first write.
  bool lf = false;
  bool cr = false;
  // A profile with CRs shows one in its first line, mostly: the scan starts
  // small, and takes the rest in the compare buffer's whole size.
  std::size_t step = 4096;
  for (std::uintmax_t at = start; !cr; step = kCompareSize) {
    const long n = read_old(cmp_, step, at);
    if (n < 0) return fail();
    const std::size_t len = static_cast<std::size_t>(n) / unit * unit;
    if (len == 0) break;
    if (unit == 1) {
      cr = std::memchr(cmp_, '\r', len) != nullptr;
      lf = lf || std::memchr(cmp_, '\n', len) != nullptr;
    } else {
      const std::size_t low = big_endian ? 1 : 0;
      for (std::size_t i = 0; i < len && !cr; i += 2) {
        if (cmp_[i + 1 - low] != 0) continue;
        cr = cmp_[i + low] == '\r';
        lf = lf || cmp_[i + low] == '\n';
      }
    }
    at += len;
  }
  *yes = lf && !cr;
  return true;
}

// The content has just stopped equalling the locked file: makes the new
// file and copies the equal part into it.
bool NewContent::diverge() {
  comparing_ = false;
  if (buf_ == nullptr) {
    buf_ = static_cast<char*>(std::malloc(kBufSize));
    if (buf_ == nullptr) return false;
  }
  if (!make_file()) return false;
  writing_ = true;
  for (std::uintmax_t at = 0; at < same_;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(kBufSize, same_ - at));
    const long n = read_old(buf_, want, at);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under the lock: someone ignores it
      return false;
    }
    if (!write_new(buf_, static_cast<std::size_t>(n))) return false;
    at += static_cast<std::uintmax_t>(n);
  }
  used_ = 0;
  room_ = kBufSize;
  return true;
}

bool NewContent::flush() {
  if (failed_) return false;
  if (used_ > 0 && !write_new(buf_, used_)) return fail();
  used_ = 0;
  room_ = kBufSize;
  return true;
}

}  // namespace prfmod::dos
