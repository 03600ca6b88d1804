#include "text/newcontent.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace prfmod::dos {

NewContent::~NewContent() {
  free_block(cmp_);
  free_block(buf_);
}

bool NewContent::start() {
  if (cmp_ == nullptr) {
    cmp_ = alloc_block(kCompareSize);
    if (cmp_ == nullptr) {
      step_ = Step::kMemory;
      return false;
    }
  }
  failed_ = false;
  writing_ = false;
  step_ = Step::kNone;
  comparing_ = true;
  over_ = false;
  overhang_len_ = 0;
  last_lf_ = false;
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
    // Equal so far; equal throughout when the locked file ends here too, or
    // holds nothing more than Ctrl-Z, or when all that the new content adds
    // is a line end after the old one's last line.
    bool equal;
    if (over_) {
      // A line end after a last line that had none; never an empty line.
      equal = overhang_len_ == 0 || (same_ > 0 && !last_lf_ && is_line_end(overhang_, overhang_len_));
    } else {
      equal = (same_ == cmp_off_ + cmp_len_ && !load(same_)) || only_ctrl_z_from(same_);
    }
    if (failed_) return false;
    if (equal) {
      *unchanged = true;
      return true;
    }
    if (!diverge()) return fail();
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
  if (n < 0) {
    step_ = Step::kRead;
    return fail();
  }
  cmp_off_ = offset;
  cmp_len_ = static_cast<std::size_t>(n);
  return n > 0;
}

// Steps over the leading bytes of [data, data + len) that equal the locked
// file's bytes at same_. Returns true when all of them do; false at the
// first that differs, at the end of the locked file, or on a read error.
bool NewContent::matches(const char*& data, std::size_t& len) {
  while (len > 0) {
    if (over_) return overhang(data, len);
    if (same_ == cmp_off_ + cmp_len_ && !load(same_)) {
      if (failed_) return false;
      over_ = true;  // the old file ends here
      continue;
    }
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
    if (k >= static_cast<std::size_t>(unit_)) last_lf_ = unit_is(data - unit_, '\n');
    if (k < n) {
      // Judged in whole units from here: the old file's rest may be Ctrl-Z
      // alone, which the writer drops.
      if (k > 0 && same_ % static_cast<unsigned>(unit_) != 0) {
        --same_;
        --data;
        ++len;
      }
      if (!only_ctrl_z_from(same_)) return false;
      over_ = true;
    }
  }
  return true;
}

// Takes bytes written past the point from which the old file holds only
// Ctrl-Z while they may still be one line end. False when they cannot.
bool NewContent::overhang(const char* data, std::size_t len) {
  if (overhang_len_ + len > sizeof overhang_) return false;
  char probe[sizeof overhang_];
  std::memcpy(probe, overhang_, overhang_len_);
  std::memcpy(probe + overhang_len_, data, len);
  const std::size_t n = overhang_len_ + len;
  // A prefix of CR LF or of LF, in the content's encoding.
  char crlf[4];
  char lf[2];
  const std::size_t u = static_cast<std::size_t>(unit_);
  std::memset(crlf, 0, sizeof crlf);
  std::memset(lf, 0, sizeof lf);
  const std::size_t low = big_endian_ ? u - 1 : 0;
  crlf[low] = '\r';
  crlf[u + low] = '\n';
  lf[low] = '\n';
  const bool prefix =
      (n <= 2 * u && std::memcmp(probe, crlf, n) == 0) || (n <= u && std::memcmp(probe, lf, n) == 0);
  if (!prefix) return false;
  std::memcpy(overhang_, probe, n);
  overhang_len_ = n;
  return true;
}

bool NewContent::is_line_end(const char* data, std::size_t len) const {
  const std::size_t u = static_cast<std::size_t>(unit_);
  if (len == u) return unit_is(data, '\n');
  return len == 2 * u && unit_is(data, '\r') && unit_is(data + u, '\n');
}

// Whether the unit at `at` is the character `c` (ASCII).
bool NewContent::unit_is(const char* at, char c) const {
  if (unit_ == 1) return *at == c;
  return big_endian_ ? at[0] == 0 && at[1] == c : at[0] == c && at[1] == 0;
}

// Whether the old file holds nothing but Ctrl-Z from `offset` on. A read
// error fails the content.
bool NewContent::only_ctrl_z_from(std::uintmax_t offset) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  while (load(offset)) {
    for (std::size_t i = 0; i + u <= cmp_len_; i += u) {
      if (!unit_is(cmp_ + i, '\x1a')) return false;
    }
    if (cmp_len_ % u != 0) return false;
    offset += cmp_len_;
  }
  return !failed_;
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
      step_ = Step::kWrite;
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
    buf_ = alloc_block(kBufSize);
    if (buf_ == nullptr) {
      step_ = Step::kMemory;
      return false;
    }
  }
  if (!make_file()) return false;
  writing_ = true;
  for (std::uintmax_t at = 0; at < same_;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(kBufSize, same_ - at));
    step_ = Step::kRead;
    const long n = read_old(buf_, want, at);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under the lock: someone ignores it
      return false;
    }
    step_ = Step::kWrite;
    if (!write_new(buf_, static_cast<std::size_t>(n))) return false;
    at += static_cast<std::uintmax_t>(n);
  }
  step_ = Step::kWrite;
  if (overhang_len_ > 0 && !write_new(overhang_, overhang_len_)) return false;
  used_ = 0;
  room_ = kBufSize;
  return true;
}

bool NewContent::flush() {
  if (failed_) return false;
  step_ = Step::kWrite;
  if (used_ > 0 && !write_new(buf_, used_)) return fail();
  used_ = 0;
  room_ = kBufSize;
  return true;
}

}  // namespace prfmod::dos
