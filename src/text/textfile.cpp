#include "text/textfile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/bytes.h"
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

#if defined(__GNUC__)
// The compiler's vectors of `kBytes` bytes: signed, as its comparisons give
// them, and unsigned for counters.
template <std::size_t kBytes>
struct ByteVector;
template <>
struct ByteVector<16> {
  typedef signed char type __attribute__((vector_size(16)));
  typedef unsigned char counters __attribute__((vector_size(16)));
};
template <>
struct ByteVector<32> {
  typedef signed char type __attribute__((vector_size(32)));
  typedef unsigned char counters __attribute__((vector_size(32)));
};

// The pass over the bytes at `data` that a byte of the same block follows,
// `kBytes` at a time, with 255 steps at most before the byte counters of
// LFs are summed. Returns how many bytes it took; the caller takes the rest
// a byte at a time. Inlined into each caller, so that the caller's
// instruction set makes its code.
template <std::size_t kBytes>
__attribute__((always_inline)) inline std::size_t scan_vectors(const char* data, std::size_t len,
                                                               TextScan* scan, bool* any_cr) {
  using Bytes = typename ByteVector<kBytes>::type;
  // Unsigned, so that a counter wraps as the hardware's does.
  using Counters = typename ByteVector<kBytes>::counters;
  const auto none = [](const Bytes& v) {
    for (std::size_t k = 0; k < kBytes; ++k) {
      if (v[k] != 0) return false;
    }
    return true;
  };
  const Bytes zero = {};
  Bytes unpaired = zero, crs = zero, nuls = zero;
  std::size_t i = 0;
  while (i + kBytes + 1 <= len) {
    Counters counts = {};
    for (int step = 0; step < 255 && i + kBytes + 1 <= len; ++step, i += kBytes) {
      Bytes here, next;
      std::memcpy(&here, data + i, kBytes);
      std::memcpy(&next, data + i + 1, kBytes);
      const Bytes here_cr = here == '\r';
      unpaired |= here_cr ^ (next == '\n');
      crs |= here_cr;
      nuls |= here == 0;
      counts -= reinterpret_cast<Counters>(here == '\n');  // a match is all ones: 255, so 1 more
    }
    for (std::size_t k = 0; k < kBytes; ++k) scan->lfs += counts[k];
  }
  scan->dos_text = none(unpaired);
  *any_cr = !none(crs);
  scan->nul = !none(nuls);
  return i;
}

std::size_t scan_16(const char* data, std::size_t len, TextScan* scan, bool* any_cr) {
  return scan_vectors<16>(data, len, scan, any_cr);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// 32 bytes at a time, on a processor that has AVX2 (asked at run time: the
// build targets every x86-64).
__attribute__((target("avx2"))) std::size_t scan_32(const char* data, std::size_t len, TextScan* scan,
                                                    bool* any_cr) {
  return scan_vectors<32>(data, len, scan, any_cr);
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

TextScan scan_text(const char* data, std::size_t len, Vectors vectors) {
  TextScan scan;
  if (len == 0) return scan;
  bool any_cr = false;
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (vectors == Vectors::kWidest && kHaveAvx2) {
    i = scan_32(data, len, &scan, &any_cr);
  } else if (vectors != Vectors::kNone) {
    i = scan_16(data, len, &scan, &any_cr);
  }
#elif defined(__GNUC__)
  if (vectors != Vectors::kNone) i = scan_16(data, len, &scan, &any_cr);
#endif
  for (; i < len; ++i) {
    scan.lfs += data[i] == '\n' ? 1 : 0;
    any_cr = any_cr || data[i] == '\r';
    scan.nul = scan.nul || data[i] == '\0';
    if (i + 1 < len) scan.dos_text = scan.dos_text && !UnpairedLineEnd::odd(data[i], data[i + 1]);
  }
  scan.dos_text = scan.dos_text && data[0] != '\n' && data[len - 1] != '\r';
  scan.stray_cr = !scan.dos_text && any_cr && has_stray_cr(data, len);
  return scan;
}

namespace {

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

// A reader of no file: every read finds the end of the data.
TextReader::TextReader() { src_.started = src_.at_end = src_.file_ended = true; }

TextReader::~TextReader() {
  close();
  free_block(buf_);
  free_block(raw_);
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

void TextReader::adopt(std::string_view text) {
  close();
  mem_ = MemorySource{text.data() != nullptr ? text.data() : "", text.size()};
  restart();
}

// Starts reading the file from its start, as if nothing had been read.
void TextReader::restart() {
  src_ = Source();
  line_ = Lines();
  lost_ = LostText();
}

void TextReader::look_for_lost_text() {
  lost_.looking = true;
  if (fd_ < 0 || src_.started || !text_source_is_sparse(fd_)) return;
  while (fill()) src_.pos = src_.end;
  if (lost_.refusal.kind != Refusal::kNone || src_.error) return;
  // Nothing to refuse after all (a compressed file, say): the copy starts.
  if (!rewind_text_source(fd_)) {
    src_.error = true;
    return;
  }
  restart();
  lost_.looking = true;
}

void TextReader::close() {
  if (fd_ >= 0) close_text_source(fd_);
  fd_ = -1;
  mem_ = MemorySource();
  src_.pos = src_.end = 0;
  src_.at_end = true;
  src_.file_ended = true;
  lost_.tail_unread = false;
}

// Refills the block. Returns false when no more data will come.
bool TextReader::fill() {
  while (!src_.at_end) {
    lost_.lines += lost_.block_lfs;
    lost_.block_lfs = 0;
    lost_.dos_text_at = nullptr;
    src_.base += src_.end;
    src_.pos = src_.end = 0;
    std::size_t got;
    if (src_.started) {
      got = take_block();
    } else if (!take_first_block(&got)) {  // memory is short
      src_.error = true;
      src_.at_end = true;
      break;
    }
    const std::size_t block = got;
    src_.next_at = src_.base + block;
    if (const void* z = std::memchr(buf_, kCtrlZ, got)) {
      const char* after = static_cast<const char*>(z) + 1;
      lost_.ctrl_z_tail = 1;
      if (lost_.looking) {
        lost_.check_after_ctrl_z(after, buf_ + got, src_.base + static_cast<std::uintmax_t>(after - buf_));
      }
      got = static_cast<std::size_t>(after - 1 - buf_);
      src_.at_end = true;  // nothing after a Ctrl-Z is ever seen
    }
    src_.end = got;
    if (line_.cr_run_open) {
      line_.cr_run_open = false;
      note_cr_run(buf_ + src_.pos);
    }
    // While looking for lost text, the pass that judges the block tells
    // whether it holds a NUL too.
    const bool nul_here = lost_.looking ? lost_.check_line_ends(buf_ + src_.pos, buf_ + src_.end,
                                                                src_.base + src_.pos, src_.at_end)
                                        : !src_.saw_nul;
    if (nul_here && !src_.saw_nul) {
      if (const void* nul = std::memchr(buf_ + src_.pos, '\0', src_.end - src_.pos)) {
        src_.saw_nul = true;
        src_.nul_at = src_.base + static_cast<std::uintmax_t>(static_cast<const char*>(nul) - buf_);
      }
    }
    if (lost_.looking) judge_block(block);
    if (src_.pos < src_.end) return true;
  }
  if (lost_.tail_unread) read_past_end();
  return false;
}

// Reads the start of the file, and the one place where it is looked at for
// a mark of its encoding. A UTF-8 mark stays in the block, with src_.pos after
// it; from a UTF-16 mark on, the file's bytes go into their own block and
// the text is their decoding. False when memory is short.
bool TextReader::take_first_block(std::size_t* got) {
  src_.started = true;
  if (buf_ == nullptr && (buf_ = alloc_block(kTextRoom)) == nullptr) return false;
  *got = read_block(buf_, kMaxMarkBytes);
  src_.mark = detect_mark(buf_, *got);
  if (src_.mark.encoding == Encoding::kUtf8Marked) src_.pos = src_.mark.length;
  if (src_.mark.encoding != Encoding::kUtf16Le && src_.mark.encoding != Encoding::kUtf16Be) return true;
  if (raw_ == nullptr && (raw_ = alloc_block(kBlock)) == nullptr) return false;
  src_.utf16 = true;
  src_.decoder = Utf16Decoder(src_.mark.encoding == Encoding::kUtf16Be);
  const std::size_t raw = *got - src_.mark.length;
  std::memcpy(raw_, buf_ + src_.mark.length, raw);
  *got = decode(raw);
  return true;
}

// Reads the next block of text into buf_ and returns its length: the file's
// bytes, or the decoding of its UTF-16. At least one byte of the file is
// read unless it has ended, but the text may still be empty.
std::size_t TextReader::take_block() {
  return src_.utf16 ? decode(read_block(raw_, 1)) : read_block(buf_, 1);
}

// Decodes the `len` bytes at raw_ into buf_, and ends the text at the end of
// the file. Returns the length of the text.
std::size_t TextReader::decode(std::size_t len) {
  char* out = src_.decoder.decode(raw_, len, buf_);
  if (src_.file_ended) out = src_.decoder.finish(out);
  return static_cast<std::size_t>(out - buf_);
}

// Reads into `to`, a block of kBlock bytes, until it holds at least
// `at_least` bytes or the file has ended; returns the count. The end of the
// file and a read error end the data.
std::size_t TextReader::read_block(char* to, std::size_t at_least) {
  std::size_t got = 0;
  while (got < at_least) {
    const long n = mem_.data != nullptr ? static_cast<long>(mem_.read(to + got, kBlock - got))
                                        : read_text_source(fd_, to + got, kBlock - got, &wait_left_ms_);
    if (n <= 0) {
      src_.error = src_.error || n < 0;
      src_.at_end = src_.file_ended = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Mark TextReader::read_encoding_mark() {
  if (!src_.started && src_.pos == src_.end) fill();
  return src_.mark;
}

// Records a CR of [from, end), the block's data from `from_at` on, that is
// not part of a line end, counts the block's LFs and notes whether it is
// DOS text, in one pass that also tells whether a NUL stands in it. A run
// of CRs at the end of the block is judged by what the next block begins
// with, unless `last`.
bool TextReader::LostText::check_line_ends(const char* from, const char* end, std::uintmax_t from_at,
                                           bool last) {
  const char* p = from;
  if (cr_open) {
    while (p < end && *p == '\r') ++p;
    if (p == end) {
      cr_open = !last;
      return false;
    }
    if (*p != '\n' && !stray_cr) {
      stray_cr = true;
      stray_cr_at = cr_run_at;
    }
    cr_open = false;
  }
  const TextScan scan = scan_text(p, static_cast<std::size_t>(end - p));
  block_lfs += scan.lfs;
  if (scan.dos_text) dos_text_at = p;
  if (!stray_cr && scan.stray_cr) {
    stray_cr = true;
    stray_cr_at = from_at + static_cast<std::uintmax_t>(first_stray_cr(p, end) - from);
  }
  cr_open = end > p && end[-1] == '\r' && !last;
  if (cr_open) {
    const char* run = end;
    while (run > p && run[-1] == '\r') --run;
    cr_run_at = from_at + static_cast<std::uintmax_t>(run - from);
  }
  return scan.nul;
}

// Records whether [from, to), which follows the first Ctrl-Z and stands at
// `from_at` in the data, holds a byte other than Ctrl-Z; the rest of the
// file is read once the data is taken.
void TextReader::LostText::check_after_ctrl_z(const char* from, const char* to, std::uintmax_t from_at) {
  ctrl_z_tail += static_cast<std::uintmax_t>(to - from);
  for (const char* p = from; p < to && !text_after_end; ++p) {
    text_after_end = *p != kCtrlZ;
    if (text_after_end) after_end_at = from_at + static_cast<std::uintmax_t>(p - from);
  }
  tail_unread = !text_after_end;
}

// Ends the data at the block just read (its first `block` bytes read, or
// decoded, before the data's end was cut at a Ctrl-Z) when it holds what
// the copy would lose, and records the first such thing.
void TextReader::judge_block(std::size_t block) {
  if (lost_.refusal.kind != Refusal::kNone) return;
  Refusal::Kind kind = Refusal::kNone;
  std::uintmax_t at = UINTMAX_MAX;
  auto earlier = [&](Refusal::Kind k, std::uintmax_t where) {
    if (where < at) {
      kind = k;
      at = where;
    }
  };
  if (src_.saw_nul) earlier(Refusal::kNul, src_.nul_at);
  if (lost_.stray_cr) earlier(Refusal::kStrayCr, lost_.stray_cr_at);
  if (lost_.text_after_end) earlier(Refusal::kAfterEnd, lost_.after_end_at);
  if (src_.decoder.malformed()) earlier(Refusal::kBadUtf16, src_.decoder.malformed_at());
  if (kind == Refusal::kNone) return;
  if (kind == Refusal::kNul && !src_.utf16 && src_.base == 0 && looks_like_utf16(buf_, block)) {
    kind = Refusal::kUtf16NoMark;
  }
  refuse(kind, at);
  // Nothing from the line that holds it on is handed out, and nothing after
  // the block is read.
  src_.end = line_start_before(at);
  src_.at_end = true;
  lost_.tail_unread = false;
}

// Where, in the block, the line that holds what stands at `at` starts; the
// end of the data when `at` stands past it, and the block's first unread
// byte when the line began before it.
std::size_t TextReader::line_start_before(std::uintmax_t at) const {
  if (at >= src_.base + src_.end) return src_.end;
  if (at <= src_.base + src_.pos) return src_.pos;
  const std::size_t in_block = static_cast<std::size_t>(at - src_.base);
  const char* lf = find_last(buf_ + src_.pos, '\n', in_block - src_.pos);
  return lf != nullptr ? static_cast<std::size_t>(lf - buf_) + 1 : src_.pos;
}

// Records the refusal `kind` of what stands at `at` in the data.
void TextReader::refuse(Refusal::Kind kind, std::uintmax_t at) {
  lost_.refusal.kind = kind;
  lost_.refusal.at = at;
  lost_.refusal.offset = src_.utf16 ? -1 : static_cast<std::int64_t>(at);
  lost_.refusal.line = 0;
  if (kind != Refusal::kAfterEnd) {
    // What lies before `at` in this block; a run of CRs that began in the
    // block before lies in the line that this block goes on with.
    const std::uintmax_t in_block = at > src_.base ? std::min<std::uintmax_t>(at - src_.base, src_.end) : 0;
    lost_.refusal.line =
        static_cast<std::int64_t>(lost_.lines + scan_text(buf_, static_cast<std::size_t>(in_block)).lfs + 1);
  }
}

// Reads what the file holds after the data, only to look for text there. A
// UTF-16 file is decoded to its end, so that malformed text there is on
// record too.
void TextReader::read_past_end() {
  src_.base += src_.end;
  src_.pos = src_.end = 0;
  std::uintmax_t at = src_.next_at;
  while (!lost_.text_after_end && !src_.file_ended) {
    const std::size_t got = take_block();
    lost_.check_after_ctrl_z(buf_, buf_ + got, at);
    at += got;
  }
  src_.at_end = true;
  lost_.tail_unread = false;
  if (lost_.refusal.kind != Refusal::kNone) return;
  if (lost_.text_after_end) {
    refuse(Refusal::kAfterEnd, lost_.after_end_at);
  } else if (src_.decoder.malformed()) {
    refuse(Refusal::kBadUtf16, src_.decoder.malformed_at());
  }
  lost_.refusal.line = 0;  // past the end of the data: no line holds it
}

bool TextReader::read_piece(char* buf, std::size_t max, std::size_t* len, bool* line_ended) {
  char* out = buf;
  bool saw_lf = false;
  bool data_ended = false;
  while (static_cast<std::size_t>(out - buf) < max) {
    if (src_.pos == src_.end && !fill()) {
      data_ended = true;
      break;
    }
    const char* from = buf_ + src_.pos;
    std::size_t room = max - static_cast<std::size_t>(out - buf);
    std::size_t window = src_.end - src_.pos < room ? src_.end - src_.pos : room;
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
    src_.pos += static_cast<std::size_t>(stop - from);
    if (lf) {
      ++src_.pos;
      saw_lf = true;
      break;
    }
  }
  // A full piece: the line may end right here, after nothing but CRs.
  bool skipped_cr = false;
  while (!saw_lf && !data_ended) {
    if (src_.pos == src_.end && !fill()) {
      data_ended = true;
    } else if (buf_[src_.pos] == '\r') {
      ++src_.pos;
      skipped_cr = true;
    } else {
      saw_lf = buf_[src_.pos] == '\n';
      if (saw_lf) ++src_.pos;
      if (!saw_lf && skipped_cr) line_.stray_cr_before = offset();
      break;
    }
  }
  *out = '\0';
  *len = static_cast<std::size_t>(out - buf);
  *line_ended = saw_lf || data_ended;
  return out != buf || saw_lf;
}

void TextReader::skip_rest_of_line() {
  while (src_.pos < src_.end || fill()) {
    const void* lf = std::memchr(buf_ + src_.pos, '\n', src_.end - src_.pos);
    if (lf != nullptr) {
      src_.pos = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_) + 1;
      return;
    }
    src_.pos = src_.end;
  }
}

bool TextReader::skip_to_line_starting_with(char c, bool after_blanks) {
  return after_blanks ? skip_to<true>(c) : skip_to<false>(c);
}

// skip_to_line_starting_with, made twice so that the profile format's own
// headers pay nothing for the blanks of the common dialect.
template <bool after_blanks>
bool TextReader::skip_to(char c) {
  // Invariant: src_.pos is where a line starts. The block is searched for `c`
  // itself, which is rare in profile text; no line before the first `c` can
  // begin with it, so everything up to that line is passed over at once.
  const auto blank = [](char b) { return b == ' ' || b == '\t'; };
  const auto leads = [blank](char b) { return b == '\r' || (after_blanks && blank(b)); };
  for (;;) {
    if (src_.pos == src_.end && !fill()) return false;
    if (buf_[src_.pos] == '\r') {  // dropped: the line starts after it
      ++src_.pos;
      continue;
    }
    if (buf_[src_.pos] == c) return true;
    const char* from = buf_ + src_.pos;
    const char* end = buf_ + src_.end;
    const char* q = static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    if (q != nullptr) {
      const char* r = q;
      while (r > from && leads(r[-1])) --r;
      if (r == from || r[-1] == '\n') {
        // `c` begins a line; with blanks before it, the line is left whole,
        // so that its length counts them.
        src_.pos = static_cast<std::size_t>((after_blanks ? r : q) - buf_);
        return true;
      }
      from = q;  // `c` stands inside a line: go on after that line
    } else {
      const char* lf = find_last(from, '\n', static_cast<std::size_t>(end - from));
      const char* last = lf != nullptr ? lf + 1 : from;
      if (after_blanks && !src_.at_end && std::all_of(last, end, leads) && std::any_of(last, end, blank)) {
        // Blanks end the block at the start of a line: what follows them
        // stands in the next block, so the line is left for the caller.
        src_.pos = static_cast<std::size_t>(last - buf_);
        return true;
      }
      if (lf != nullptr) {
        src_.pos = static_cast<std::size_t>(last - buf_);  // a line start
        continue;
      }
    }
    src_.pos = static_cast<std::size_t>(from - buf_);
    skip_rest_of_line();
  }
}

// Records whether the run of CRs that begins at `cr`, in the block and in
// the line being read, is followed by text of the line. A run that reaches
// the end of the block is judged by what the next block begins with.
void TextReader::note_cr_run(const char* cr) {
  const char* end = buf_ + src_.end;
  const char* p = cr;
  while (p < end && *p == '\r') ++p;
  if (p == end) {
    line_.cr_run_open = !src_.at_end;
  } else if (*p != '\n') {
    line_.stray_cr_before = src_.base + static_cast<std::uintmax_t>(p - buf_);
  }
}

bool TextReader::peek_line(std::size_t max, std::string_view* line) const {
  // Once a NUL has stood in the data, lines are read: the text of a line
  // ends at its first NUL.
  return !src_.saw_nul && whole_line(buf_ + src_.pos, buf_ + src_.end, max, line) != nullptr;
}

const char* whole_line(const char* line, const char* end, std::size_t max, std::string_view* text) {
  // The text's `max` characters and a CR LF line end; a longer run of CRs
  // is left to be read.
  const std::size_t window = std::min(static_cast<std::size_t>(end - line), max + 2);
  const char* lf = static_cast<const char*>(std::memchr(line, '\n', window));
  if (lf == nullptr) return nullptr;
  const char* text_end = lf > line && lf[-1] == '\r' ? lf - 1 : lf;
  const std::size_t len = static_cast<std::size_t>(text_end - line);
  if (len > max || std::memchr(line, '\r', len) != nullptr) return nullptr;
  *text = std::string_view(line, len);
  return lf + 1;
}

bool TextReader::read_line(std::string& line) {
  line_.start = offset();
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

bool TextReader::peek_block(const char** data, std::size_t* len) {
  if (src_.pos == src_.end && !fill()) return false;
  *data = buf_ + src_.pos;
  *len = src_.end - src_.pos;
  return true;
}

bool has_stray_cr(const char* data, std::size_t len) { return any_pair<StrayCr>(data, len); }

bool is_dos_text(const char* data, std::size_t len) {
  if (len == 0) return true;
  if (data[0] == '\n' || data[len - 1] == '\r') return false;
  return !any_pair<UnpairedLineEnd>(data, len);
}

}  // namespace prfmod::dos
