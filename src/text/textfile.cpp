#include "text/textfile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/textsource.h"
#include "text/blocks.h"

namespace prfmod::dos {
namespace {

constexpr std::size_t kBlock = kReadBlock;
// Room for the text of a block: the block itself, or the decoding of a
// block of UTF-16 and what ending the text adds.
constexpr std::size_t kTextRoom = Utf16Decoder::max_output(kBlock) + 3;
constexpr char kCtrlZ = 0x1A;

// Appends the bytes of [from, to) to `out`, leaving out every CR. Returns
// the position after the last byte stored.
char* copy_without_cr(const char* from, const char* to, char* out) {
  for_each_without_cr(from, to, [&out](const char* text, std::size_t len) {
    std::memcpy(out, text, len);
    out += len;
    return true;
  });
  return out;
}

// Whether `Rule::odd` holds for some pair of neighbouring bytes (data[i],
// data[i + 1]) of the `len` bytes. Where SSE2 is at hand, `Rule::odd16`
// judges 16 pairs at once, given the 16 bytes from i and the 16 from i + 1,
// and gives a byte mask with a bit set for each odd pair.
template <typename Rule>
bool any_pair(const char* data, std::size_t len) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i seen = _mm_setzero_si128();
  for (; i + 17 <= len; i += 16) {
    seen = _mm_or_si128(seen, Rule::odd16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1))));
  }
  if (_mm_movemask_epi8(seen) != 0) return true;
#endif
  for (; i + 1 < len; ++i) {
    if (Rule::odd(data[i], data[i + 1])) return true;
  }
  return false;
}

// A CR followed by neither CR nor LF.
struct StrayCr {
  static bool odd(char here, char next) { return here == '\r' && next != '\r' && next != '\n'; }
#if defined(__SSE2__)
  static __m128i odd16(__m128i here, __m128i next) {
    const __m128i ends =
        _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
    return _mm_andnot_si128(ends, _mm_cmpeq_epi8(here, _mm_set1_epi8('\r')));
  }
#endif
};

// A CR not followed by LF, or an LF that does not follow a CR.
struct UnpairedLineEnd {
  static bool odd(char here, char next) { return (here == '\r') != (next == '\n'); }
#if defined(__SSE2__)
  static __m128i odd16(__m128i here, __m128i next) {
    return _mm_xor_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('\r')),
                         _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
  }
#endif
};

// The LFs in the `len` bytes at `data`. The writer counts every block it
// copies, so where SSE2 is at hand 16 bytes are counted at once: each of 16
// byte counters takes the LFs of its lane for up to 255 steps, and then
// they are summed. (A population count of the byte mask instead is a call
// into the compiler's library on a processor without that instruction.)
std::uintmax_t count_lf(const char* data, std::size_t len) {
  std::uintmax_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= len) {
    __m128i counts = _mm_setzero_si128();
    for (int step = 0; step < 255 && i + 16 <= len; ++step, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));  // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    n += static_cast<std::uintmax_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::uintmax_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < len; ++i) n += data[i] == '\n' ? 1 : 0;
  return n;
}

// The first CR of the first run of CRs in [from, to) that a byte other
// than CR and LF follows; `to` when there is none.
const char* first_stray_cr(const char* from, const char* to) {
  for (const char* p = from; p + 1 < to; ++p) {
    if (p[0] == '\r' && p[1] != '\r' && p[1] != '\n') {
      while (p > from && p[-1] == '\r') --p;
      return p;
    }
  }
  return to;
}

// Whether the `len` bytes at `data`, the start of a file without a mark,
// read as UTF-16 text: a NUL in every other byte and none in the others.
bool looks_like_utf16(const char* data, std::size_t len) {
  len = std::min<std::size_t>(len, 64) & ~static_cast<std::size_t>(1);
  if (len < 2) return false;
  for (std::size_t zero = 0; zero < 2; ++zero) {
    bool all = true;
    for (std::size_t i = 0; i < len && all; ++i) all = (data[i] == '\0') == (i % 2 == zero);
    if (all) return true;
  }
  return false;
}

}  // namespace

TextReader::TextReader()
    : fd_(-1),
      buf_(nullptr),
      raw_(nullptr),
      base_(0),
      pos_(0),
      end_(0),
      mark_{Encoding::kBytes, "", 0},
      decoder_(false),
      utf16_(false),
      started_(true),
      at_end_(true),
      file_ended_(true),
      error_(false),
      saw_nul_(false),
      ctrl_z_tail_(0),
      looking_(false),
      cr_open_(false),
      stray_cr_(false),
      tail_unread_(false),
      text_after_end_(false),
      cr_run_open_(false),
      stray_cr_before_(0),
      line_start_(0),
      wait_left_ms_(kReadWaitMs),
      lines_(0),
      cr_run_at_(0),
      stray_cr_at_(0),
      after_end_at_(0),
      nul_at_(0),
      next_at_(0) {}

TextReader::~TextReader() {
  close();
  std::free(buf_);
  std::free(raw_);
}

bool TextReader::open(const char* dos_path) {
  close();
  int fd = open_text_source(dos_path);
  if (fd < 0) return false;
  adopt(fd);
  return true;
}

void TextReader::adopt(int fd) {
  close();
  fd_ = fd;
  wait_left_ms_ = kReadWaitMs;
  restart();
}

// Starts reading the file from its start, as if nothing had been read.
void TextReader::restart() {
  base_ = 0;
  pos_ = end_ = 0;
  mark_ = Mark{Encoding::kBytes, "", 0};
  decoder_ = Utf16Decoder(false);
  utf16_ = false;
  started_ = false;
  at_end_ = false;
  file_ended_ = false;
  error_ = false;
  saw_nul_ = false;
  ctrl_z_tail_ = 0;
  looking_ = false;
  cr_open_ = false;
  stray_cr_ = false;
  tail_unread_ = false;
  text_after_end_ = false;
  cr_run_open_ = false;
  stray_cr_before_ = 0;
  line_start_ = 0;
  lines_ = 0;
  cr_run_at_ = 0;
  stray_cr_at_ = 0;
  after_end_at_ = 0;
  nul_at_ = 0;
  next_at_ = 0;
  refusal_ = Refusal();
}

void TextReader::look_for_lost_text() {
  looking_ = true;
  if (fd_ < 0 || started_ || !text_source_is_sparse(fd_)) return;
  while (fill()) pos_ = end_;
  if (refusal_.kind != Refusal::kNone || error_) return;
  // Nothing to refuse after all (a compressed file, say): the copy starts.
  if (!rewind_text_source(fd_)) {
    error_ = true;
    return;
  }
  restart();
  looking_ = true;
}

void TextReader::close() {
  if (fd_ >= 0) close_text_source(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  at_end_ = true;
  file_ended_ = true;
  tail_unread_ = false;
}

// Refills the block. Returns false when no more data will come.
bool TextReader::fill() {
  while (!at_end_) {
    if (looking_ && end_ > 0) lines_ += count_lf(buf_, end_);
    base_ += end_;
    pos_ = end_ = 0;
    std::size_t got;
    if (started_) {
      got = take_block();
    } else if (!take_first_block(&got)) {  // memory is short
      error_ = true;
      at_end_ = true;
      break;
    }
    const std::size_t block = got;
    next_at_ = base_ + block;
    if (const void* z = std::memchr(buf_, kCtrlZ, got)) {
      const char* after = static_cast<const char*>(z) + 1;
      ctrl_z_tail_ = 1;
      if (looking_) check_after_ctrl_z(after, buf_ + got, base_ + static_cast<std::uintmax_t>(after - buf_));
      got = static_cast<std::size_t>(after - 1 - buf_);
      at_end_ = true;  // nothing after a Ctrl-Z is ever seen
    }
    end_ = got;
    if (cr_run_open_) {
      cr_run_open_ = false;
      note_cr_run(buf_ + pos_);
    }
    if (!saw_nul_) {
      if (const void* nul = std::memchr(buf_ + pos_, '\0', end_ - pos_)) {
        saw_nul_ = true;
        nul_at_ = base_ + static_cast<std::uintmax_t>(static_cast<const char*>(nul) - buf_);
      }
    }
    if (looking_) {
      check_line_ends();
      judge_block(block);
    }
    if (pos_ < end_) return true;
  }
  if (tail_unread_) read_past_end();
  return false;
}

// Reads the start of the file, and the one place where it is looked at for
// a mark of its encoding. A UTF-8 mark stays in the block, with pos_ after
// it; from a UTF-16 mark on, the file's bytes go into their own block and
// the text is their decoding. False when memory is short.
bool TextReader::take_first_block(std::size_t* got) {
  started_ = true;
  if (buf_ == nullptr && (buf_ = static_cast<char*>(std::malloc(kTextRoom))) == nullptr) return false;
  *got = read_block(buf_, kMaxMarkBytes);
  mark_ = detect_mark(buf_, *got);
  if (mark_.encoding == Encoding::kUtf8Marked) pos_ = mark_.length;
  if (mark_.encoding != Encoding::kUtf16Le && mark_.encoding != Encoding::kUtf16Be) return true;
  if (raw_ == nullptr && (raw_ = static_cast<char*>(std::malloc(kBlock))) == nullptr) return false;
  utf16_ = true;
  decoder_ = Utf16Decoder(mark_.encoding == Encoding::kUtf16Be);
  const std::size_t raw = *got - mark_.length;
  std::memcpy(raw_, buf_ + mark_.length, raw);
  *got = decode(raw);
  return true;
}

// Reads the next block of text into buf_ and returns its length: the file's
// bytes, or the decoding of its UTF-16. At least one byte of the file is
// read unless it has ended, but the text may still be empty.
std::size_t TextReader::take_block() { return utf16_ ? decode(read_block(raw_, 1)) : read_block(buf_, 1); }

// Decodes the `len` bytes at raw_ into buf_, and ends the text at the end of
// the file. Returns the length of the text.
std::size_t TextReader::decode(std::size_t len) {
  char* out = decoder_.decode(raw_, len, buf_);
  if (file_ended_) out = decoder_.finish(out);
  return static_cast<std::size_t>(out - buf_);
}

// Reads into `to`, a block of kBlock bytes, until it holds at least
// `at_least` bytes or the file has ended; returns the count. The end of the
// file and a read error end the data.
std::size_t TextReader::read_block(char* to, std::size_t at_least) {
  std::size_t got = 0;
  while (got < at_least) {
    const long n = read_text_source(fd_, to + got, kBlock - got, &wait_left_ms_);
    if (n <= 0) {
      error_ = error_ || n < 0;
      at_end_ = file_ended_ = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Mark TextReader::encoding_mark() {
  if (!started_ && pos_ == end_) fill();
  return mark_;
}

// Records a CR of the block that is not part of a line end. A run of CRs
// at the end of the block is judged by what the next block begins with.
void TextReader::check_line_ends() {
  const char* p = buf_ + pos_;
  const char* end = buf_ + end_;
  if (cr_open_) {
    while (p < end && *p == '\r') ++p;
    if (p == end) {
      cr_open_ = !at_end_;
      return;
    }
    if (*p != '\n' && !stray_cr_) {
      stray_cr_ = true;
      stray_cr_at_ = cr_run_at_;
    }
    cr_open_ = false;
  }
  if (!stray_cr_ && has_stray_cr(p, static_cast<std::size_t>(end - p))) {
    stray_cr_ = true;
    stray_cr_at_ = base_ + static_cast<std::uintmax_t>(first_stray_cr(p, end) - buf_);
  }
  cr_open_ = end > p && end[-1] == '\r' && !at_end_;
  if (cr_open_) {
    const char* run = end;
    while (run > p && run[-1] == '\r') --run;
    cr_run_at_ = base_ + static_cast<std::uintmax_t>(run - buf_);
  }
}

// Records whether [from, to), which follows the first Ctrl-Z and stands at
// `from_at` in the data, holds a byte other than Ctrl-Z; the rest of the
// file is read once the data is taken.
void TextReader::check_after_ctrl_z(const char* from, const char* to, std::uintmax_t from_at) {
  ctrl_z_tail_ += static_cast<std::uintmax_t>(to - from);
  for (const char* p = from; p < to && !text_after_end_; ++p) {
    text_after_end_ = *p != kCtrlZ;
    if (text_after_end_) after_end_at_ = from_at + static_cast<std::uintmax_t>(p - from);
  }
  tail_unread_ = !text_after_end_;
}

// Ends the data at the block just read (its first `block` bytes read, or
// decoded, before the data's end was cut at a Ctrl-Z) when it holds what
// the copy would lose, and records the first such thing.
void TextReader::judge_block(std::size_t block) {
  if (refusal_.kind != Refusal::kNone) return;
  Refusal::Kind kind = Refusal::kNone;
  std::uintmax_t at = UINTMAX_MAX;
  auto earlier = [&](Refusal::Kind k, std::uintmax_t where) {
    if (where < at) {
      kind = k;
      at = where;
    }
  };
  if (saw_nul_) earlier(Refusal::kNul, nul_at_);
  if (stray_cr_) earlier(Refusal::kStrayCr, stray_cr_at_);
  if (text_after_end_) earlier(Refusal::kAfterEnd, after_end_at_);
  if (decoder_.malformed()) earlier(Refusal::kBadUtf16, decoder_.malformed_at());
  if (kind == Refusal::kNone) return;
  if (kind == Refusal::kNul && !utf16_ && base_ == 0 && looks_like_utf16(buf_, block)) {
    kind = Refusal::kUtf16NoMark;
  }
  refuse(kind, at);
  // None of the block is handed out, and nothing after it is read.
  end_ = pos_;
  at_end_ = true;
  tail_unread_ = false;
}

// Records the refusal `kind` of what stands at `at` in the data.
void TextReader::refuse(Refusal::Kind kind, std::uintmax_t at) {
  refusal_.kind = kind;
  refusal_.offset = utf16_ ? -1 : static_cast<std::int64_t>(at);
  refusal_.line = 0;
  if (kind != Refusal::kAfterEnd) {
    // What lies before `at` in this block; a run of CRs that began in the
    // block before lies in the line that this block goes on with.
    const std::uintmax_t in_block = at > base_ ? std::min<std::uintmax_t>(at - base_, end_) : 0;
    refusal_.line =
        static_cast<std::int64_t>(lines_ + count_lf(buf_, static_cast<std::size_t>(in_block)) + 1);
  }
}

// Reads what the file holds after the data, only to look for text there. A
// UTF-16 file is decoded to its end, so that malformed text there is on
// record too.
void TextReader::read_past_end() {
  base_ += end_;
  pos_ = end_ = 0;
  std::uintmax_t at = next_at_;
  while (!text_after_end_ && !file_ended_) {
    const std::size_t got = take_block();
    check_after_ctrl_z(buf_, buf_ + got, at);
    at += got;
  }
  at_end_ = true;
  tail_unread_ = false;
  if (refusal_.kind != Refusal::kNone) return;
  if (text_after_end_) {
    refuse(Refusal::kAfterEnd, after_end_at_);
  } else if (decoder_.malformed()) {
    refuse(Refusal::kBadUtf16, decoder_.malformed_at());
  }
  refusal_.line = 0;  // past the end of the data: no line holds it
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
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
    if (cr == nullptr) cr = stop;
    std::memcpy(out, from, static_cast<std::size_t>(cr - from));
    out += cr - from;
    // Past a CR, unless it is the one of a CR LF line end: the rest, without
    // CRs, and whether text follows the CR.
    if (cr != stop && (cr + 1 != stop || lf == nullptr)) {
      out = copy_without_cr(cr + 1, stop, out);
      note_cr_run(cr);
    }
    pos_ += static_cast<std::size_t>(stop - from);
    if (lf) {
      ++pos_;
      saw_lf = true;
      break;
    }
  }
  // A full piece: the line may end right here, after nothing but CRs.
  bool skipped_cr = false;
  while (!saw_lf && !data_ended) {
    if (pos_ == end_ && !fill()) {
      data_ended = true;
    } else if (buf_[pos_] == '\r') {
      ++pos_;
      skipped_cr = true;
    } else {
      saw_lf = buf_[pos_] == '\n';
      if (saw_lf) ++pos_;
      if (!saw_lf && skipped_cr) stray_cr_before_ = offset();
      break;
    }
  }
  *out = '\0';
  *len = static_cast<std::size_t>(out - buf);
  *line_ended = saw_lf || data_ended;
  return out != buf || saw_lf;
}

void TextReader::skip_rest_of_line() {
  while (pos_ < end_ || fill()) {
    const void* lf = std::memchr(buf_ + pos_, '\n', end_ - pos_);
    if (lf != nullptr) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_) + 1;
      return;
    }
    pos_ = end_;
  }
}

bool TextReader::skip_to_line_starting_with(char c) {
  // Invariant: pos_ is where a line starts. The block is searched for `c`
  // itself, which is rare in profile text; no line before the first `c` can
  // begin with it, so everything up to that line is passed over at once.
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    if (buf_[pos_] == '\r') {  // dropped: the line starts after it
      ++pos_;
      continue;
    }
    if (buf_[pos_] == c) return true;
    const char* from = buf_ + pos_;
    const char* end = buf_ + end_;
    const char* q = static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    if (q != nullptr) {
      const char* r = q;
      while (r[-1] == '\r') --r;  // from holds neither CR nor `c`, so r stays after it
      if (r[-1] == '\n') {
        pos_ = static_cast<std::size_t>(q - buf_);  // `c` begins a line
        return true;
      }
      from = q;  // `c` stands inside a line: go on after that line
    } else if (const void* lf = memrchr(from, '\n', static_cast<std::size_t>(end - from))) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_) + 1;  // a line start
      continue;
    }
    pos_ = static_cast<std::size_t>(from - buf_);
    skip_rest_of_line();
  }
}

// Records whether the run of CRs that begins at `cr`, in the block and in
// the line being read, is followed by text of the line. A run that reaches
// the end of the block is judged by what the next block begins with.
void TextReader::note_cr_run(const char* cr) {
  const char* end = buf_ + end_;
  const char* p = cr;
  while (p < end && *p == '\r') ++p;
  if (p == end) {
    cr_run_open_ = !at_end_;
  } else if (*p != '\n') {
    stray_cr_before_ = base_ + static_cast<std::uintmax_t>(p - buf_);
  }
}

bool TextReader::read_line(std::string& line) {
  line_start_ = offset();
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

bool has_stray_cr(const char* data, std::size_t len) { return any_pair<StrayCr>(data, len); }

bool is_dos_text(const char* data, std::size_t len) {
  if (len == 0) return true;
  if (data[0] == '\n' || data[len - 1] == '\r') return false;
  return !any_pair<UnpairedLineEnd>(data, len);
}

}  // namespace prfmod::dos
