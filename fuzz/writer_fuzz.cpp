// The writer on arbitrary profiles and operations, some of them under a
// fault injected at the host-call seam. Checked for every input:
// - a result of 0 leaves the profile byte for byte as it was, and no call
//   leaves a file behind in the profile's directory;
// - without a fault only a NUL byte in the text makes the writer refuse; a
//   fault that strikes makes it refuse; a fault that never strikes, short
//   reads and writes included, changes nothing in what it writes;
// - the lines before the wanted section come back unchanged, and so do the
//   lines from the header that follows it; when the section is missing a
//   delete changes no line and a set appends exactly the section and the
//   key line;
// - after a set the key reads back as the value rule makes the value, after
//   a delete it reads as missing, and a second identical call changes
//   nothing, on every input where the text rules let that hold (see
//   `Layout` and the checks below).
#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/sys.h"
#include "prfmod/profile.h"
#include "support.h"

namespace {

using fuzz::check;

// The reader takes a line in pieces of at most this many characters.
constexpr std::size_t kPiece = 255;

enum class Mode { kSet, kDeleteKey, kDeleteSection };

struct Op {
  Mode mode;
  std::string app;
  std::string key;
  std::string value;
  const char* key_arg() const { return mode == Mode::kDeleteSection ? nullptr : key.c_str(); }
  const char* value_arg() const { return mode == Mode::kSet ? value.c_str() : nullptr; }
};

// ---- The text rules, written out plainly --------------------------------

// The data of a profile: its bytes up to the first Ctrl-Z.
std::string data_of(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1a')); }

bool has_nul(const std::string& bytes) { return data_of(bytes).find('\0') != std::string::npos; }

// The physical lines of a profile as the text rules read it: the data
// without its CRs, split at each LF; a last line without an LF counts.
std::vector<std::string> text_lines(const std::string& bytes) {
  std::string text;
  for (char c : data_of(bytes)) {
    if (c != '\r') text += c;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

bool fold_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool is_header(const std::string& piece) {
  return piece.size() >= 2 && piece.front() == '[' && piece.back() == ']';
}

bool is_header_named(const std::string& piece, const std::string& app) {
  return is_header(piece) && fold_equal(piece.substr(1, piece.size() - 2), app);
}

// Whether `piece` is a line of `key`, as the writer asks of every line of
// the wanted section (headers included).
bool has_key(const std::string& piece, const std::string& key) {
  std::size_t eq = piece.find('=');
  return eq != std::string::npos && fold_equal(piece.substr(0, eq), key);
}

std::string first_piece(const std::string& line) { return line.substr(0, kPiece); }

// Every piece of `line` after its first (an empty last piece is left out: it
// is never a header or a key line).
std::vector<std::string> later_pieces(const std::string& line) {
  std::vector<std::string> pieces;
  for (std::size_t at = kPiece; at < line.size(); at += kPiece) pieces.push_back(line.substr(at, kPiece));
  return pieces;
}

// The value that a key line's text after its first '=' gives.
std::string value_rule(std::string text) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  if (!text.empty() && quote(text.front())) text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && quote(text.back())) text.pop_back();
  return text;
}

// Text that a DOS text line can carry and give back: no CR, LF or Ctrl-Z.
bool storable(const std::string& s) { return s.find_first_of("\r\n\x1a") == std::string::npos; }

// ---- Where the operation lands in the old profile ---------------------

// The writer's view of the old profile: each physical line classified by
// its first piece.
struct Layout {
  std::vector<std::string> lines;
  long h = -1;  // the wanted header: the first line whose first piece is a header named app
  long e = 0;   // the first header line after it, or lines.size()
  long j = -1;  // the first line of the key in [h, e), or -1

  Layout(const std::string& bytes, const Op& op) : lines(text_lines(bytes)) {
    const long n = static_cast<long>(lines.size());
    e = n;
    for (long i = 0; i < n && h < 0; ++i) {
      if (is_header_named(first_piece(lines[i]), op.app)) h = i;
    }
    if (h < 0) return;
    for (long i = h + 1; i < n; ++i) {
      if (is_header(first_piece(lines[i]))) {
        e = i;
        break;
      }
    }
    for (long i = h; i < e && j < 0; ++i) {
      if (has_key(first_piece(lines[i]), op.key)) j = i;
    }
  }

  // The wanted header itself is a line of the key: the writer replaces or
  // drops it, and the section's shape changes.
  bool header_is_key_line() const { return h >= 0 && j == h; }

  // Whether the reader, which classifies every piece on its own, walks the
  // same way as the writer up to line `stop`: no later piece before the
  // wanted header names the section, and none from it up to `stop` is a
  // header or a line of the key.
  bool reader_agrees_until(long stop, const Op& op) const {
    const long before = h >= 0 ? h : static_cast<long>(lines.size());
    for (long i = 0; i < before; ++i) {
      for (const std::string& p : later_pieces(lines[i])) {
        if (is_header_named(p, op.app)) return false;
      }
    }
    for (long i = h < 0 ? before : h; i < stop; ++i) {
      for (const std::string& p : later_pieces(lines[i])) {
        if (is_header(p) || has_key(p, op.key)) return false;
      }
    }
    return true;
  }

  std::size_t trailing_empty_before(long end) const {
    std::size_t n = 0;
    while (end - static_cast<long>(n) > 0 && lines[end - n - 1].empty()) ++n;
    return n;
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
  dos::SysCalls real;
};
Injection g_inj;

// At most `n` of `count` bytes.
size_t at_most(size_t count, int n) { return count < static_cast<size_t>(n) ? count : static_cast<size_t>(n); }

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

int fault_rename(const char*, const char*) {
  g_inj.struck = true;
  errno = EBUSY;
  return -1;
}

int fault_mkstemp(char*) {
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
  g_inj.real = dos::sys();
  dos::SysCalls& t = dos::sys();
  switch (kind) {
    case kWriteFails: t.write = fault_write; break;
    case kReadFails: t.read = fault_read; break;
    case kFsyncFails: t.fsync = fault_fsync; break;
    case kRenameFails: t.rename = fault_rename; break;
    case kNoTempFile: t.mkstemp = fault_mkstemp; break;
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
  dos::reset_sys();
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

// A profile with CR LF line ends only, ending in one unless empty.
bool dos_text(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  }
  return bytes.empty() || bytes.back() == '\n';
}

// A keyed read through the reader; a missing key gives kMissing.
const char kMissing[] = "\x01missing";
std::string read_key(const Op& op, const std::string& path) {
  char buf[256];
  WinINI_GetProfileString(op.app.c_str(), op.key.c_str(), kMissing, buf, sizeof buf, path.c_str());
  return buf;
}

// The checks of one successful call, from the old bytes to the new.
void check_rewrite(const Op& op, const std::string& before, const std::string& after,
                   const std::string& path) {
  const Layout old(before, op);
  const std::vector<std::string> now = text_lines(after);
  const bool set = op.mode == Mode::kSet;
  const bool clean = !set || (storable(op.app) && storable(op.key) && storable(op.value));
  if (clean) check(dos_text(after), "the new profile is DOS text");

  // Lines before the wanted section; a deleted section takes the empty
  // lines just above its header with it.
  std::size_t kept = old.h >= 0 ? static_cast<std::size_t>(old.h) : old.lines.size();
  if (op.mode == Mode::kDeleteSection && old.h >= 0) kept -= old.trailing_empty_before(old.h);
  check(now.size() >= kept, "lines before the section kept");
  for (std::size_t i = 0; i < kept; ++i) check(now[i] == old.lines[i], "line before the section unchanged");

  // Lines from the header after the section on.
  const std::size_t tail = old.lines.size() - static_cast<std::size_t>(old.e);
  if (old.h >= 0 && clean) {
    check(now.size() >= tail, "lines after the section kept");
    for (std::size_t i = 0; i < tail; ++i) {
      check(now[now.size() - tail + i] == old.lines[static_cast<std::size_t>(old.e) + i],
            "line after the section unchanged");
    }
  }

  // A missing section.
  if (old.h < 0 && !set) check(now == old.lines, "a delete of a missing section changes no line");
  if (old.h < 0 && set && clean) {
    std::vector<std::string> want = old.lines;
    if (old.trailing_empty_before(static_cast<long>(want.size())) == 0) want.push_back("");
    want.push_back("[" + op.app + "]");
    want.push_back(op.key + "=" + op.value);
    check(now == want, "a set of a missing section appends it");
  }

  // Reading back.
  const std::string key_line = op.key + "=" + op.value;
  const bool key_fits = op.key.find('=') == std::string::npos && op.key.size() + 1 <= kPiece &&
                        op.app.size() + 2 <= kPiece && !is_header(first_piece(key_line));
  if (set && clean && key_fits && !old.header_is_key_line() &&
      old.reader_agrees_until(old.j > old.h ? old.j : old.e, op)) {
    const std::string want = value_rule(first_piece(key_line).substr(op.key.size() + 1));
    check(read_key(op, path) == want, "a set key reads back as its value");
  }
  if (op.mode == Mode::kDeleteKey && !old.header_is_key_line() && old.reader_agrees_until(old.e, op)) {
    check(read_key(op, path) == kMissing, "a deleted key reads as missing");
  }

  // The same call again.
  if ((set && clean && key_fits && !old.header_is_key_line()) ||
      (op.mode == Mode::kDeleteKey && !old.header_is_key_line())) {
    int16_t again = WinINI_WriteProfileString(op.app.c_str(), op.key_arg(), op.value_arg(), path.c_str());
    check(again == 1, "the second call succeeds");
    check(fuzz::ScratchProfile::get().bytes() == after, "the second call changes nothing");
  }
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
  const std::string after = scratch.bytes();
  check(only_the_profile(scratch.dir()), "nothing left beside the profile");
  check(rc == (has_nul(before) ? 0 : 1), "only a NUL byte makes the writer refuse");
  if (rc == 0) {
    check(after == before, "a refused call changes nothing");
    return 0;
  }
  if (fault != kNone && faulted_rc == 1) check(faulted == after, "a fault that never struck changes nothing");
  if (fault == kSizeLimit) {
    check((faulted_rc == 1) == (after.size() <= static_cast<std::size_t>(param) * 8), "the size limit decides");
  }
  if (fault == kShortIo) check(faulted_rc == 1, "short reads and writes still complete");
  check_rewrite(op, before, after, path);
  return 0;
}
