// The writer on arbitrary profiles and operations, some of them under a
// fault injected at the host-call seam. Checked for every input:
// - the writer refuses exactly what it must: a profile whose copy would
//   lose text (a NUL, a CR that is not part of a line end, a byte other
//   than Ctrl-Z after the first Ctrl-Z) where the call reads it (one that
//   changes nothing stops at the header after its section), and a set whose lines would read
//   back as something else (a name or value holding CR, LF or Ctrl-Z, a key
//   holding '=', a key line that is a section header, a new header longer
//   than 255 characters, a key that puts '=' past the 255th character);
// - a result of 0 leaves the profile byte for byte as it was, and no call
//   leaves a file behind in the profile's directory; a fault that strikes
//   makes the writer refuse; a fault that never strikes, short reads and
//   writes included, changes nothing in what it writes;
// - the new profile is byte for byte what the plain model of the rules
//   (tests/support/writer_model.h, which the writer test uses too) makes;
// - the new profile is DOS text, with LF line ends where the old one held
//   an LF and no CR, else CR LF, and keeps a byte-order mark; the lines
//   before the wanted section come back unchanged, and so do the lines from
//   the header that follows it; when the section is missing a delete
//   changes no line and a set appends exactly the section and the key line;
// - what a reader finds changes exactly as asked: after a set the key reads
//   back as the value rule makes the value, after a key delete it is
//   missing, after a section delete the section reads as the next one of
//   that name, and every other key of every section reads as before, with
//   no key or section that was not there (checked through the real reader
//   too); a second identical call changes nothing. The one exception is a
//   wanted header that is itself a line of the key, which the set or delete
//   replaces or drops (see `Layout`);
// - a profile that starts with a UTF-16 mark is refused, byte for byte, when
//   its UTF-16 is malformed (unless the call changes nothing and stops
//   reading before it) or a set's names or value are not UTF-8 (iconv(3)
//   judges both); otherwise everything above holds for its text in UTF-8,
//   and the new profile is the UTF-16 form of that result, mark and byte
//   order kept. The NUL bytes of UTF-16 are no NUL: only a U+0000 is.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/posix/sys.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support.h"
#include "support/iconv.h"
#include "support/writer_model.h"

namespace {

using fuzz::check;
using testing_support::model::fold;
using testing_support::model::has_key;
using testing_support::model::has_mark;
using testing_support::model::is_header;
using testing_support::model::is_header_named;
using testing_support::model::key_of;
using testing_support::model::kMaxLine;
using testing_support::model::kUtf8Mark;
using testing_support::model::text_lines;
using testing_support::model::value_rule;

enum class Mode { kSet, kDeleteKey, kDeleteSection };

struct Op {
  Mode mode;
  std::string app;
  std::string key;
  std::string value;
  const char* key_arg() const { return mode == Mode::kDeleteSection ? nullptr : key.c_str(); }
  const char* value_arg() const { return mode == Mode::kSet ? value.c_str() : nullptr; }
};

// ---- What a reader finds ------------------------------------------------

// For each section name (folded), the first section of that name: for each
// key (folded) of its key lines, the value of the first such line.
using View = std::map<std::string, std::map<std::string, std::string>>;

View view_of(const std::vector<std::string>& lines) {
  View view;
  std::map<std::string, std::string>* section = nullptr;
  for (const std::string& line : lines) {
    std::string key;
    if (is_header(line)) {
      const std::string name = fold(line.substr(1, line.size() - 2));
      section = view.count(name) ? nullptr : &view[name];
    } else if (section != nullptr && key_of(line, &key) && !section->count(fold(key))) {
      (*section)[fold(key)] = value_rule(line.substr(key.size() + 1));
    }
  }
  return view;
}

// A keyed read through the reader, of the whole value; a missing key gives
// kMissing. Folded names serve: the reader folds them too.
const char kMissing[] = "\x01missing";
std::string read_key(const std::string& app, const std::string& key, const std::string& path) {
  std::string value = kMissing;
  prfmod_read(
      nullptr, app.c_str(), key.c_str(), path.c_str(), 0,
      [](void* ctx, const char* text, std::size_t len) {
        static_cast<std::string*>(ctx)->assign(text, len);
        return 0;
      },
      &value);
  return value;
}

// ---- Where the operation lands in the old profile ---------------------

// The writer's view of the old profile.
struct Layout {
  std::vector<std::string> lines;
  long h = -1;  // the wanted header: the first header named app
  long e = 0;   // the first header line after it, or lines.size()
  long j = -1;  // the first line of the key in [h, e), or -1; none for a section delete

  Layout(const std::string& bytes, const Op& op) : lines(text_lines(bytes)) {
    const long n = static_cast<long>(lines.size());
    e = n;
    for (long i = 0; i < n && h < 0; ++i) {
      if (is_header_named(lines[i], op.app)) h = i;
    }
    if (h < 0) return;
    for (long i = h + 1; i < n; ++i) {
      if (is_header(lines[i])) {
        e = i;
        break;
      }
    }
    for (long i = h; i < e && j < 0 && op.mode != Mode::kDeleteSection; ++i) {
      if (has_key(lines[i], op.key)) j = i;
    }
  }

  // The wanted header itself is a line of the key: the writer replaces or
  // drops it, and the section's shape changes.
  bool header_is_key_line() const { return h >= 0 && j == h; }

  std::size_t trailing_empty_before(long end) const {
    std::size_t n = 0;
    while (end - static_cast<long>(n) > 0 && lines[end - n - 1].empty()) ++n;
    return n;
  }

  // What a reader should find once the operation is done.
  View view_after(const Op& op) const {
    if (op.mode == Mode::kDeleteSection) {
      std::vector<std::string> rest = lines;
      if (h >= 0) rest.erase(rest.begin() + h, rest.begin() + e);
      return view_of(rest);
    }
    View view = view_of(lines);
    if (op.mode == Mode::kSet) {
      view[fold(op.app)][fold(op.key)] = value_rule(op.value);
    } else if (view.count(fold(op.app))) {
      view[fold(op.app)].erase(fold(op.key));
    }
    return view;
  }
};

// ---- Faults ----------------------------------------------------------------

enum Fault : int {
  kNone = 0,
  kWriteFails,
  kReadFails,
  kFsyncFails,
  kRenameFails,
  kSizeLimit,
  kNoTempFile,
  kShortIo,  // not a fault: reads and writes that take few bytes at a time
};

struct Injection {
  int kind = kNone;
  int param = 0;
  int calls = 0;
  bool struck = false;
  prfmod::dos::SysCalls real;
};
Injection g_inj;

// At most `n` of `count` bytes.
size_t at_most(size_t count, int n) {
  return count < static_cast<size_t>(n) ? count : static_cast<size_t>(n);
}

ssize_t fault_write(int fd, const void* buf, size_t count) {
  if (g_inj.kind == kShortIo) return g_inj.real.write(fd, buf, at_most(count, g_inj.param % 7 + 1));
  if (g_inj.calls++ == g_inj.param % 4) {
    g_inj.struck = true;
    errno = ENOSPC;
    return -1;
  }
  return g_inj.real.write(fd, buf, count);
}

ssize_t fault_read(int fd, void* buf, size_t count) {
  if (g_inj.kind == kShortIo) return g_inj.real.read(fd, buf, at_most(count, g_inj.param % 13 + 1));
  if (g_inj.calls++ == g_inj.param % 3) {
    g_inj.struck = true;
    errno = EIO;
    return -1;
  }
  return g_inj.real.read(fd, buf, count);
}

int fault_fsync(int) {
  g_inj.struck = true;
  errno = EIO;
  return -1;
}

int fault_renameat(int, const char*, int, const char*) {
  g_inj.struck = true;
  errno = EBUSY;
  return -1;
}

int fault_openat(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) != O_TMPFILE && !(flags & O_CREAT))
    return g_inj.real.openat(dirfd, path, flags, mode);
  g_inj.struck = true;
  errno = EACCES;
  return -1;
}

// Makes the writer's call with the fault `kind` in place; the file-size
// limit is the process's own and is lifted again at once.
int16_t write_with_fault(const Op& op, const std::string& path, int kind, int param) {
  g_inj = Injection();
  g_inj.kind = kind;
  g_inj.param = param;
  g_inj.real = prfmod::dos::sys();
  prfmod::dos::SysCalls& t = prfmod::dos::sys();
  switch (kind) {
    case kWriteFails: t.write = fault_write; break;
    case kReadFails: t.read = fault_read; break;
    case kFsyncFails: t.fsync = fault_fsync; break;
    case kRenameFails: t.renameat = fault_renameat; break;
    case kNoTempFile: t.openat = fault_openat; break;
    case kShortIo:
      t.write = fault_write;
      t.read = fault_read;
      break;
    default: break;
  }
  struct rlimit saved;
  check(getrlimit(RLIMIT_FSIZE, &saved) == 0, "getrlimit");
  if (kind == kSizeLimit) {
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(param) * 8;
    if (saved.rlim_cur != RLIM_INFINITY && low.rlim_cur > saved.rlim_cur) low.rlim_cur = saved.rlim_cur;
    check(setrlimit(RLIMIT_FSIZE, &low) == 0, "setrlimit");
  }
  int16_t rc = WinINI_WriteProfileString(op.app.c_str(), op.key_arg(), op.value_arg(), path.c_str());
  if (kind == kSizeLimit) check(setrlimit(RLIMIT_FSIZE, &saved) == 0, "setrlimit back");
  prfmod::dos::reset_sys();
  return rc;
}

// Whether the scratch directory holds nothing but the profile.
bool only_the_profile(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  check(d != nullptr, "opendir");
  bool only = true;
  while (dirent* ent = readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != ".." && n != "p.ini") only = false;
  }
  closedir(d);
  return only;
}

// A profile with CR LF line ends only (with `lf`, lone LF line ends only),
// ending in one unless empty.
bool dos_text(const std::string& bytes, bool lf) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (lf || i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
    if (bytes[i] == '\n' && !lf && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return bytes.empty() || bytes.back() == '\n';
}

// Checks that the real reader finds what `view` says, for its first keys.
void check_reads(const View& view, const std::string& path) {
  int reads = 0;
  for (const auto& section : view) {
    for (const auto& key : section.second) {
      if (++reads > 24) return;
      check(read_key(section.first, key.first, path) == key.second, "the reader finds what the lines say");
    }
  }
}

// The checks of one successful call, from the old bytes to the new.
void check_rewrite(const Op& op, const std::string& before, const std::string& after,
                   const std::string& path) {
  const Layout old(before, op);
  const std::vector<std::string> now = text_lines(after);
  const bool set = op.mode == Mode::kSet;
  check(has_mark(after) == has_mark(before), "a byte-order mark is kept, and none is added");
  const bool lf = before.find('\r') == std::string::npos && before.find('\n') != std::string::npos;
  check(dos_text(after.substr(has_mark(after) ? std::strlen(kUtf8Mark) : 0), lf),
        "the new profile is DOS text, with the old one's line ends");

  // Lines before the wanted section; a deleted section takes the empty
  // lines just above its header with it.
  std::size_t kept = old.h >= 0 ? static_cast<std::size_t>(old.h) : old.lines.size();
  if (op.mode == Mode::kDeleteSection && old.h >= 0) kept -= old.trailing_empty_before(old.h);
  check(now.size() >= kept, "lines before the section kept");
  for (std::size_t i = 0; i < kept; ++i) check(now[i] == old.lines[i], "line before the section unchanged");

  // Lines from the header after the section on.
  const std::size_t tail = old.lines.size() - static_cast<std::size_t>(old.e);
  if (old.h >= 0) {
    check(now.size() >= tail, "lines after the section kept");
    for (std::size_t i = 0; i < tail; ++i) {
      check(now[now.size() - tail + i] == old.lines[static_cast<std::size_t>(old.e) + i],
            "line after the section unchanged");
    }
  }

  // A missing section.
  if (old.h < 0 && !set) check(now == old.lines, "a delete of a missing section changes no line");
  if (old.h < 0 && set) {
    std::vector<std::string> want = old.lines;
    if (old.trailing_empty_before(static_cast<long>(want.size())) == 0) want.push_back("");
    want.push_back("[" + op.app + "]");
    want.push_back(op.key + "=" + op.value);
    check(now == want, "a set of a missing section appends it");
  }

  if (old.header_is_key_line()) return;

  // What a reader finds.
  check(view_of(now) == old.view_after(op), "every key reads as before, but the one changed");
  if (set) check(read_key(op.app, op.key, path) == value_rule(op.value), "a set key reads back as its value");
  if (op.mode == Mode::kDeleteKey)
    check(read_key(op.app, op.key, path) == kMissing, "a deleted key is missing");
  check_reads(view_of(now), path);

  // The same call again.
  if (op.mode != Mode::kDeleteSection) {
    int16_t again = WinINI_WriteProfileString(op.app.c_str(), op.key_arg(), op.value_arg(), path.c_str());
    check(again == 1, "the second call succeeds");
    check(fuzz::ScratchProfile::get().bytes() == after, "the second call changes nothing");
  }
}

// Makes the call `op` on a profile of the bytes `before`, first under the
// fault `fault` (unless kNone), and checks everything that the call must
// do. Returns the result of the call without the fault; `*after` gets the
// profile's bytes after it.
int16_t check_call(const Op& op, const std::string& before, int fault, int param, std::string* after) {
  const fuzz::ScratchProfile& scratch = fuzz::ScratchProfile::get();
  const std::string& path = scratch.path();
  scratch.set(before);

  std::string faulted;
  int16_t faulted_rc = -1;
  if (fault != kNone) {
    faulted_rc = write_with_fault(op, path, fault, param);
    check(only_the_profile(scratch.dir()), "nothing left beside the profile after a fault");
    if (g_inj.struck) check(faulted_rc == 0, "a fault that strikes gives 0");
    if (faulted_rc == 0) check(scratch.bytes() == before, "a refused call changes nothing");
    faulted = scratch.bytes();
    scratch.set(before);
  }

  const int16_t rc = WinINI_WriteProfileString(op.app.c_str(), op.key_arg(), op.value_arg(), path.c_str());
  *after = scratch.bytes();
  check(only_the_profile(scratch.dir()), "nothing left beside the profile");
  const std::optional<std::string> model =
      testing_support::model::rewrite(before, op.app.c_str(), op.key_arg(), op.value_arg());
  check(rc == (model ? 1 : 0), "the writer refuses exactly what it must");
  if (rc == 0) {
    check(*after == before, "a refused call changes nothing");
    return rc;
  }
  if (fault != kNone && faulted_rc == 1)
    check(faulted == *after, "a fault that never struck changes nothing");
  if (fault == kSizeLimit) {
    // A call that leaves the bytes as they were writes nothing, so no limit
    // can stop it.
    const bool fits = *after == before || after->size() <= static_cast<std::size_t>(param) * 8;
    check((faulted_rc == 1) == fits, "the size limit decides");
  }
  if (fault == kShortIo) check(faulted_rc == 1, "short reads and writes still complete");
  // A call that changes nothing but what the writer normalises writes
  // nothing.
  const std::string stored = testing_support::model::stored(before, *model);
  if (stored != before) check_rewrite(op, before, *after, path);
  check(*after == stored, "the new profile is what the plain model of the rules makes");
  return rc;
}

bool is_utf8(const std::string& s) { return testing_support::iconv_text(s, "UTF-8", "UTF-16LE").has_value(); }

// The text, in UTF-8, that the reader hands out of the UTF-16 file `bytes`
// (mark and all), malformed somewhere: what comes before the line that
// holds the first unpaired surrogate; all of it when that is an odd last
// byte, or when a Ctrl-Z ends the data before it, which then stands past
// the data.
std::string text_before_malformed(const std::string& bytes, bool big_endian) {
  auto unit = [&](std::size_t i) {
    const unsigned char a = static_cast<unsigned char>(bytes[i]);
    const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 2;
  while (i + 1 < bytes.size()) {
    const int u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      i += 4;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      break;
    } else {
      i += 2;
    }
  }
  const std::string text = testing_support::utf16_file_text(bytes.substr(0, i)).value();
  // An odd last byte stands past all the text.
  if (i + 1 >= bytes.size() || text.find('\x1a') != std::string::npos) return text;
  const std::size_t lf = text.rfind('\n');
  return lf == std::string::npos ? std::string() : text.substr(0, lf + 1);
}

// A profile that starts with a UTF-16 mark. Malformed UTF-16, and a set
// whose names or value are not UTF-8, give 0 with the profile byte for
// byte; otherwise the call does to the profile's text exactly what it does
// to the same text in UTF-8 (checked in full there), and the new profile is
// the UTF-16 form of that result, with the mark.
void check_utf16(const Op& op, const std::string& before, int fault, int param) {
  const fuzz::ScratchProfile& scratch = fuzz::ScratchProfile::get();
  const std::string& path = scratch.path();
  const bool big_endian = before[0] == '\xFE';
  const std::optional<std::string> text = testing_support::utf16_file_text(before);
  const bool utf8_names = op.mode != Mode::kSet || (is_utf8(op.app) && is_utf8(op.key) && is_utf8(op.value));
  int16_t want_rc = 0;
  std::string want = before;
  if (text && utf8_names) {
    // After a UTF-8 mark, a text that starts with U+FEFF keeps it as text,
    // as the UTF-16 profile does.
    std::string after;
    want_rc = check_call(op, kUtf8Mark + *text, fault, param, &after);
    if (want_rc == 1)
      want = testing_support::utf16_file(after.substr(std::strlen(kUtf8Mark)), big_endian).value();
  } else if (utf8_names) {
    // Malformed UTF-16 is refused, unless the call has changed nothing by
    // the header after its section and stops reading there, before it.
    const std::string seen = kUtf8Mark + text_before_malformed(before, big_endian);
    const std::optional<std::size_t> stop =
        testing_support::model::stop_point(seen, op.app.c_str(), op.key_arg(), op.value_arg());
    if (stop && !testing_support::model::loses_text(seen.substr(0, *stop))) want_rc = 1;
  }

  if (fault != kNone) {
    scratch.set(before);
    const int16_t faulted_rc = write_with_fault(op, path, fault, param);
    check(only_the_profile(scratch.dir()), "nothing left beside the UTF-16 profile after a fault");
    if (g_inj.struck) check(faulted_rc == 0, "a fault that strikes gives 0");
    check(faulted_rc == 0 || want_rc == 1, "a fault never makes a refusal succeed");
    check(scratch.bytes() == (faulted_rc == 1 ? want : before), "a faulted call on UTF-16: all or nothing");
    if (fault == kShortIo) check(faulted_rc == want_rc, "short reads and writes of UTF-16 still complete");
  }
  scratch.set(before);
  const int16_t rc = WinINI_WriteProfileString(op.app.c_str(), op.key_arg(), op.value_arg(), path.c_str());
  check(only_the_profile(scratch.dir()), "nothing left beside the UTF-16 profile");
  check(rc == want_rc, "a UTF-16 profile is refused exactly when it must be");
  check(scratch.bytes() == want, "a UTF-16 profile becomes the UTF-16 form of its changed text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t what = in.byte();
  const int param = in.byte();
  Op op;
  op.mode = (what & 3) == 2 ? Mode::kDeleteKey : (what & 3) == 3 ? Mode::kDeleteSection : Mode::kSet;
  const int fault = (what >> 2) & 7;
  op.app = in.text();
  op.key = in.text();
  op.value = in.text();
  const std::string before = in.rest();

  if (before.compare(0, 2, "\xFF\xFE") == 0 || before.compare(0, 2, "\xFE\xFF") == 0) {
    check_utf16(op, before, fault, param);
  } else {
    std::string after;
    check_call(op, before, fault, param, &after);
  }
  return 0;
}
