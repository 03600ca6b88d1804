#include "dos/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/path.h"
#include "dos/sys.h"

namespace dos {
namespace {

constexpr std::size_t kBlock = 128 * 1024;
constexpr char kCtrlZ = 0x1A;

// Appends the bytes of [from, to) to `out`, leaving out every CR. Returns
// the position after the last byte stored.
char* copy_without_cr(const char* from, const char* to, char* out) {
  while (from < to) {
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', to - from));
    const char* stop = cr ? cr : to;
    std::memcpy(out, from, stop - from);
    out += stop - from;
    from = cr ? cr + 1 : to;
  }
  return out;
}

// Whether a file can yield text: a regular file or a pipe.
bool is_text_source(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

}  // namespace

TextReader::TextReader()
    : fd_(-1), buf_(nullptr), base_(0), pos_(0), end_(0), at_end_(true), error_(false), saw_nul_(false) {}

TextReader::~TextReader() {
  close();
  std::free(buf_);
}

bool TextReader::open(const char* dos_path) {
  close();
  // Opening a device can have effects of its own (a tape rewinds, a serial
  // line raises its signals), so the type is checked before the open, and
  // again after it in case the name changed in between. O_NONBLOCK keeps the
  // open of a FIFO without a writer from hanging; it is cleared again before
  // the first read.
  const std::string path = host_path(dos_path);
  struct stat st;
  if (sys().stat(path.c_str(), &st) != 0 || !is_text_source(st)) return false;
  int fd = sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return false;
  if (sys().fstat(fd, &st) != 0 || !is_text_source(st)) {
    sys().close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  adopt(fd);
  return true;
}

void TextReader::adopt(int fd) {
  close();
  fd_ = fd;
  base_ = 0;
  pos_ = end_ = 0;
  at_end_ = false;
  error_ = false;
  saw_nul_ = false;
}

void TextReader::close() {
  if (fd_ >= 0) sys().close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  at_end_ = true;
}

// Refills the block. Returns false when no more data will come.
bool TextReader::fill() {
  if (at_end_) return false;
  if (buf_ == nullptr) {
    buf_ = static_cast<char*>(std::malloc(kBlock));
    if (buf_ == nullptr) {
      error_ = true;
      at_end_ = true;
      return false;
    }
  }
  base_ += end_;
  pos_ = end_ = 0;
  ssize_t n;
  do {
    n = sys().read(fd_, buf_, kBlock);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    error_ = n < 0;
    at_end_ = true;
    pos_ = end_ = 0;
    return false;
  }
  std::size_t got = static_cast<std::size_t>(n);
  if (const void* z = std::memchr(buf_, kCtrlZ, got)) {
    got = static_cast<std::size_t>(static_cast<const char*>(z) - buf_);
    at_end_ = true;  // nothing after a Ctrl-Z is ever seen
  }
  if (!saw_nul_ && std::memchr(buf_, '\0', got) != nullptr) saw_nul_ = true;
  pos_ = 0;
  end_ = got;
  return got > 0;
}

bool TextReader::read_piece(char* buf, std::size_t max, std::size_t* len, bool* line_ended) {
  char* out = buf;
  bool saw_lf = false;
  bool data_ended = false;
  while (static_cast<std::size_t>(out - buf) < max) {
    if (pos_ == end_ && !fill()) {
      data_ended = true;
      break;
    }
    const char* from = buf_ + pos_;
    std::size_t room = max - static_cast<std::size_t>(out - buf);
    std::size_t window = end_ - pos_ < room ? end_ - pos_ : room;
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', window));
    const char* stop = lf ? lf : from + window;
    out = copy_without_cr(from, stop, out);
    pos_ += static_cast<std::size_t>(stop - from);
    if (lf) {
      ++pos_;
      saw_lf = true;
      break;
    }
  }
  *out = '\0';
  *len = static_cast<std::size_t>(out - buf);
  *line_ended = saw_lf || data_ended;
  return out != buf || saw_lf;
}

bool TextReader::skip_to_piece_starting_with(char c) {
  // Invariant: pos_ is where a piece starts. The block is searched for `c`
  // itself, which is rare in profile text; no piece that begins before the
  // first `c` can begin with it, so everything up to there is passed over
  // without looking at its lines.
  constexpr std::size_t kExactSpan = 4096;
  char scratch[kPieceChars + 1];
  std::size_t len;
  bool ended;
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    if (buf_[pos_] == '\r') {  // dropped: the piece starts after it
      ++pos_;
      continue;
    }
    if (buf_[pos_] == c) return true;
    const char* from = buf_ + pos_;
    const char* q = static_cast<const char*>(std::memchr(from, c, end_ - pos_));
    const char* stop = q ? q : buf_ + end_;
    if (const void* lf = memrchr(from, '\n', static_cast<std::size_t>(stop - from))) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_) + 1;  // a line start
      continue;
    }
    // No line ends between here and `q` (or the end of the block): the
    // piece starting here begins with neither CR nor `c`.
    if (q != nullptr && static_cast<std::size_t>(q - from) <= kExactSpan) {
      std::size_t crs = 0;
      for (const char* p = from; (p = static_cast<const char*>(std::memchr(p, '\r', q - p))); ++p) ++crs;
      if ((static_cast<std::size_t>(q - from) - crs) % kPieceChars == 0) {
        pos_ = static_cast<std::size_t>(q - buf_);  // `c` begins a piece of a long line
        return true;
      }
    }
    // `c` stands inside a piece, far away, or in a later block: take one
    // piece exactly.
    if (!read_piece(scratch, kPieceChars, &len, &ended)) return false;
  }
}

bool TextReader::read_line(std::string& line) {
  line.clear();
  char piece[4096];
  std::size_t len;
  bool ended = false;
  bool any = false;
  while (!ended && read_piece(piece, sizeof piece - 1, &len, &ended)) {
    line.append(piece, len);
    any = true;
  }
  return any;
}

bool TextReader::read_raw(const char** data, std::size_t* len) {
  if (pos_ == end_ && !fill()) return false;
  *data = buf_ + pos_;
  *len = end_ - pos_;
  pos_ = end_;
  return true;
}

bool is_dos_text(const char* data, std::size_t len) {
  if (len == 0) return true;
  if (data[0] == '\n' || data[len - 1] == '\r') return false;
  // Byte i is a CR exactly when byte i + 1 is an LF.
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  __m128i odd = _mm_setzero_si128();
  for (; i + 17 <= len; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    odd = _mm_or_si128(odd, _mm_xor_si128(_mm_cmpeq_epi8(here, cr), _mm_cmpeq_epi8(next, lf)));
  }
  if (_mm_movemask_epi8(odd) != 0) return false;
#endif
  for (; i + 1 < len; ++i) {
    if ((data[i] == '\r') != (data[i + 1] == '\n')) return false;
  }
  return true;
}

}  // namespace dos
