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
  rest_is_old_ = false;
  relaxed_ends_ = 0;
  end_form_ = 0;
  pending_crs_ = 0;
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
    // holds nothing more than CRs (which end no line) and Ctrl-Z, or when
    // all that the new content adds is a line end after the old one's last
    // line. CRs that began a line end the new content did not finish make
    // it differ.
    bool equal;
    if (rest_is_old_) {
      equal = true;
    } else if (pending_crs_ > 0) {
      equal = false;
    } else if (over_) {
      // A line end after a last line that had none (CRs that end that line
      // begin it); never an empty line.
      equal = overhang_len_ == 0 || (is_line_end(overhang_, overhang_len_) && ends_open_line(same_));
    } else {
      equal = (same_ == cmp_off_ + cmp_len_ && !load(same_)) || only_line_end_start_from(same_);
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
bool NewContent::load(std::uintmax_t offset, std::size_t most) {
  const long n = read_old(cmp_, std::min(most, kCompareSize), offset);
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
    if (pending_crs_ > 0) {
      if (!end_pending_line_end(data, len)) return false;
      continue;
    }
    const char* old;
    std::size_t room;
    std::uintmax_t held_from = UINTMAX_MAX;
    if (!held_by_reader(&old, &room, &held_from)) {
      // Up to where the reader's bytes begin, when they follow: a line that
      // began in the reader's block before.
      const std::size_t most =
          held_from > same_
              ? static_cast<std::size_t>(std::min<std::uintmax_t>(held_from - same_, kCompareSize))
              : kCompareSize;
      if ((same_ < cmp_off_ || same_ >= cmp_off_ + cmp_len_) && !load(same_, most)) {
        if (failed_) return false;
        over_ = true;  // the old file ends here
        continue;
      }
      old = cmp_ + (same_ - cmp_off_);
      room = static_cast<std::size_t>(cmp_off_ + cmp_len_ - same_);
    }
    const std::size_t n = std::min(len, room);
    // Bytes taken from where the reader holds the old ones are those.
    if (data != old && std::memcmp(data, old, n) != 0) {
      if (!step_to_difference(data, len, old)) return false;
      continue;
    }
    same_ += n;
    data += n;
    len -= n;
  }
  return true;
}

// Whether a reader of the locked file holds its bytes from same_ on: then
// `*old` points at them, `*room` of them. Else `*from` tells where the
// bytes it holds begin, if it holds any.
bool NewContent::held_by_reader(const char** old, std::size_t* room, std::uintmax_t* from) const {
  const char* data;
  std::size_t len;
  std::uintmax_t at;
  if (held_ == nullptr || !held_->old_bytes(&data, &len, &at) || len == 0) return false;
  *from = at;
  if (same_ < at || same_ - at >= len) return false;
  *old = data + (same_ - at);
  *room = static_cast<std::size_t>(len - (same_ - at));
  return true;
}

// matches() where the next bytes differ from the locked file's at `old`
// (same_): steps over the equal ones before the difference, and over the
// difference when both hold a line end there. Returns true to go on
// comparing, false when the content differs (or on a read error).
bool NewContent::step_to_difference(const char*& data, std::size_t& len, const char* old) {
  std::size_t k = 0;
  while (data[k] == old[k]) ++k;
  // Judged in whole units from the difference on.
  if (k > 0 && (same_ + k) % static_cast<unsigned>(unit_) != 0) --k;
  same_ += k;
  data += k;
  len -= k;
  // Both may hold a line end here, in two forms; or the old file's rest may
  // be Ctrl-Z alone, which the writer drops, after CRs that end its last
  // line where the new content may end it with a line end.
  if (line_ends_agree(data, len)) return true;
  if (failed_ || !only_line_end_start_from(same_)) return false;
  over_ = true;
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

// At a unit where the content first differs from the locked file (same_):
// steps over a line end in each when both hold one there, in two forms that
// the writer takes as one (CRs, then an LF). When this write's data ends
// inside the content's line end, after CRs, those are held as pending_crs_
// and the next write decides. Returns false, and steps over nothing, when
// they differ.
bool NewContent::line_ends_agree(const char*& data, std::size_t& len) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  if (len < u) return false;
  const bool new_cr = unit_is(data, '\r');
  if (!new_cr && !unit_is(data, '\n')) return false;
  // One of the two holds an LF here, the other one CR or more before its LF.
  std::uintmax_t old_lf = same_;
  while (old_unit_is(old_lf, '\r')) old_lf += u;
  if (failed_ || !old_unit_is(old_lf, '\n') || (new_cr && old_lf != same_)) return false;
  std::size_t crs = 0;  // the new content's CRs from here, in bytes
  if (new_cr) {
    while (crs + u <= len && unit_is(data + crs, '\r')) crs += u;
    if (crs == len) {
      pending_crs_ = crs / u;
      data += crs;
      len = 0;
      return true;
    }
    if (crs + u > len || !unit_is(data + crs, '\n')) return false;
  }
  const std::uintmax_t before = crs_before(same_);
  if (failed_ || !same_line_end_form(before + crs / u)) return false;
  data += crs + u;
  len -= crs + u;
  same_ = old_lf + u;
  ++relaxed_ends_;
  if (same_ < cmp_off_ || same_ > cmp_off_ + cmp_len_) load(same_);
  return !failed_;
}

// Carries on a line end of the new content whose CRs went past the end of
// a write, where the locked file holds an LF at same_. Returns false when
// it is no line end, or one in a form other than the rest; its CRs are
// then pending_crs_, to be written by diverge().
bool NewContent::end_pending_line_end(const char*& data, std::size_t& len) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  std::size_t crs = 0;
  while (crs + u <= len && unit_is(data + crs, '\r')) crs += u;
  pending_crs_ += crs / u;
  data += crs;
  len -= crs;
  if (len == 0) return true;
  if (len < u || !unit_is(data, '\n')) return false;
  const std::uintmax_t before = crs_before(same_);
  if (failed_ || !same_line_end_form(before + pending_crs_)) return false;
  pending_crs_ = 0;
  data += u;
  len -= u;
  same_ += u;
  ++relaxed_ends_;
  if (same_ < cmp_off_ || same_ > cmp_off_ + cmp_len_) load(same_);
  return !failed_;
}

// Whether a line end that counts as equal has `form` CRs, as those before
// it did: the copy in diverge() writes all of them alike.
bool NewContent::same_line_end_form(std::uintmax_t form) {
  if (relaxed_ends_ > 0 && form != end_form_) return false;
  end_form_ = form;
  return true;
}

// Whether the locked file's unit at `at` is the character `c`, loaded into
// the compare buffer as needed. False at the end of the file and on a read
// error (which fails the content).
bool NewContent::old_unit_is(std::uintmax_t at, char c) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  if (at < cmp_off_ || at + u > cmp_off_ + cmp_len_) {
    if (!load(at)) return false;
    if (cmp_len_ < u) {
      const long more = read_fully(cmp_ + cmp_len_, u - cmp_len_, at + cmp_len_);
      if (more < 0) {
        step_ = Step::kRead;
        return fail();
      }
      cmp_len_ += static_cast<std::size_t>(more);
      if (cmp_len_ < u) return false;
    }
  }
  return unit_is(cmp_ + (at - cmp_off_), c);
}

// Reads `len` bytes of the locked file at `offset`, however few each read
// gives. Returns the count, less only at the end of the file, or -1.
long NewContent::read_fully(char* buf, std::size_t len, std::uintmax_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const long n = read_old(buf + got, len - got, offset + got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

// How many CRs end the locked file's bytes before `at`: those of a line
// end that began before a difference. A read error fails the content.
std::uintmax_t NewContent::crs_before(std::uintmax_t at) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  std::uintmax_t count = 0;
  for (; at >= u; at -= u, ++count) {
    char unit[2];
    const char* p = unit;
    if (at - u >= cmp_off_ && at <= cmp_off_ + cmp_len_) {
      p = cmp_ + (at - u - cmp_off_);
    } else if (read_fully(unit, u, at - u) != static_cast<long>(u)) {
      step_ = Step::kRead;
      fail();
      return 0;
    }
    if (!unit_is(p, '\r')) break;
  }
  return count;
}

// Whether the unit at `at` is the character `c` (ASCII).
bool NewContent::unit_is(const char* at, char c) const {
  if (unit_ == 1) return *at == c;
  return big_endian_ ? at[0] == 0 && at[1] == c : at[0] == c && at[1] == 0;
}

// Whether the old file holds nothing from `offset` on but CRs, which end
// no line there, then Ctrl-Z. A read error fails the content.
bool NewContent::only_line_end_start_from(std::uintmax_t offset) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  bool in_crs = true;
  while (load(offset)) {
    for (std::size_t i = 0; i + u <= cmp_len_; i += u) {
      if (in_crs && unit_is(cmp_ + i, '\r')) continue;
      in_crs = false;
      if (!unit_is(cmp_ + i, '\x1a')) return false;
    }
    if (cmp_len_ % u != 0) return false;
    offset += cmp_len_;
  }
  return !failed_;
}

// Whether the locked file's bytes before `at`, but for the CRs that end
// them, end in a line that has not ended: there are some, and their last
// is no LF. A line end added there adds no empty line. A read error fails
// the content.
bool NewContent::ends_open_line(std::uintmax_t at) {
  const std::size_t u = static_cast<std::size_t>(unit_);
  const std::uintmax_t text_end = at - crs_before(at) * u;
  if (failed_ || text_end < u) return false;
  char unit[2];
  const char* p = unit;
  if (text_end - u >= cmp_off_ && text_end <= cmp_off_ + cmp_len_) {
    p = cmp_ + (text_end - u - cmp_off_);
  } else if (read_fully(unit, u, text_end - u) != static_cast<long>(u)) {
    step_ = Step::kRead;
    return fail();
  }
  return !unit_is(p, '\n');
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
  // Content that goes nowhere needs no copy of the equal part.
  if (!discards_content() && !copy_equal_part()) return false;
  step_ = Step::kWrite;
  if (pending_crs_ > 0) {
    char cr[2] = {};
    cr[big_endian_ ? unit_ - 1 : 0] = '\r';
    for (; pending_crs_ > 0; --pending_crs_) {
      if (!write_new(cr, static_cast<std::size_t>(unit_))) return false;
    }
  }
  if (overhang_len_ > 0 && !write_new(overhang_, overhang_len_)) return false;
  used_ = 0;
  room_ = kBufSize;
  return true;
}

// Copies the part of the content that equalled the locked file's first
// same_ bytes into the new file: the file's own bytes, with the line ends
// that counted as equal in another form written in the content's form.
bool NewContent::copy_equal_part() {
  if (relaxed_ends_ > 0) return copy_with_line_ends();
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
  return true;
}

// copy_equal_part() where line ends counted as equal: the file's bytes go
// through the buffer unit by unit, each line end in a form other than the
// content's (end_form_ CRs, then an LF) written in it. CRs that end the
// part began a line end the content went on with: they are copied as they
// are. The line ends so rewritten must be those that counted as equal,
// else the content had line ends of two forms and its bytes are not known.
bool NewContent::copy_with_line_ends() {
  const std::size_t u = static_cast<std::size_t>(unit_);
  char cr[2] = {};
  cr[big_endian_ ? u - 1 : 0] = '\r';
  std::size_t out = 0;
  auto put = [&](const char* unit, std::size_t n) {
    if (out + n > kBufSize) {
      step_ = Step::kWrite;
      if (!write_new(buf_, out)) return false;
      out = 0;
    }
    std::memcpy(buf_ + out, unit, n);
    out += n;
    return true;
  };
  auto put_crs = [&](std::uintmax_t count) {
    for (; count > 0; --count) {
      if (!put(cr, u)) return false;
    }
    return true;
  };
  std::uintmax_t crs = 0;  // read and not yet written
  std::uintmax_t rewritten = 0;
  for (std::uintmax_t at = 0; at < same_;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(kCompareSize, same_ - at));
    step_ = Step::kRead;
    const long n = read_fully(cmp_, want, at);
    if (n != static_cast<long>(want)) {
      if (n >= 0) errno = EIO;  // the file shrank under the lock: someone ignores it
      return false;
    }
    const std::size_t len = want;
    for (std::size_t i = 0; i < len; i += u) {
      const char* p = cmp_ + i;
      if (len - i < u) {
        // Part of a unit, where the content went on with the rest of it.
        if (!put_crs(crs) || !put(p, len - i)) return false;
        crs = 0;
        break;
      }
      if (unit_is(p, '\r')) {
        ++crs;
        continue;
      }
      if (unit_is(p, '\n') && crs != end_form_) {
        ++rewritten;
        crs = end_form_;
      }
      if (!put_crs(crs) || !put(p, u)) return false;
      crs = 0;
    }
    at += len;
  }
  if (!put_crs(crs)) return false;
  step_ = Step::kWrite;
  if (out > 0 && !write_new(buf_, out)) return false;
  if (rewritten != relaxed_ends_) {
    errno = EIO;
    return false;
  }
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
