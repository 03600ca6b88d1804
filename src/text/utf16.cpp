/*
 * Converts text between UTF-16 and UTF-8 in pieces that may be cut anywhere. The decoder keeps an
 * odd byte and a pending high surrogate from call to call, the encoder an unfinished UTF-8
 * sequence, so the pieces must come in order and finish must follow the last one. Runs of ASCII
 * take a vector path where SSE2 is present; other characters go one at a time. Malformed input
 * becomes U+FFFD and sets a flag that stays set, except that an odd last byte yields no output.
 */
#include "text/utf16.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace prfmod::dos {
namespace {

constexpr unsigned kReplacement = 0xFFFD;

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

unsigned load_unit(const unsigned char* p, bool big_endian) {
  return big_endian ? (unsigned{p[0]} << 8) | p[1] : p[0] | (unsigned{p[1]} << 8);
}

// Takes code points that are no surrogates; the decoder has put U+FFFD in place of unpaired ones.
// U+00E9, for example, becomes C3 A9.
char* put_utf8(unsigned cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char* put_unit16(unsigned u, char* out, bool big_endian) {
  out[big_endian ? 1 : 0] = static_cast<char>(u & 0xFF);
  out[big_endian ? 0 : 1] = static_cast<char>(u >> 8);
  return out + 2;
}

#if defined(__SSE2__)
// Eight code units at `p` in the host's order (little-endian).
__m128i load_units(const unsigned char* p, bool big_endian) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Swaps the two bytes of each unit, so that the tests on values below hold for either byte
  // order.
  return big_endian ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
}
#endif

// Profiles are mostly ASCII, and a UTF-16 profile twice the size of its
// text: the runs of ASCII code units are narrowed 32 at a time, and only the
// rest goes unit by unit. Advances `*in` past the run and returns the end of
// the output.
char* narrow_ascii(const unsigned char** in, const unsigned char* end, char* out, bool big_endian) {
  const unsigned char* p = *in;
#if defined(__SSE2__)
  const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 64) {
    __m128i a = load_units(p, big_endian);
    __m128i b = load_units(p + 16, big_endian);
    __m128i c = load_units(p + 32, big_endian);
    __m128i d = load_units(p + 48, big_endian);
    // One test for all 32 units: a bit of 0xFF80 set in any of them means a unit of 0x80 or more.
    // The loop below then narrows the ASCII units ahead of it.
    __m128i high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), non_ascii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) != 0xFFFF) break;
    // The pack saturates, but each unit is below 0x80 here, so its low byte comes out unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(c, d));
    p += 64;
    out += 32;
  }
#endif
  // An odd last byte is left for the decoder to carry.
  while (end - p >= 2) {
    unsigned u = load_unit(p, big_endian);
    if (u >= 0x80) break;
    *out++ = static_cast<char>(u);
    p += 2;
  }
  *in = p;
  return out;
}

// The ASCII bytes at the start of [*in, end) widened to code units. Advances
// `*in` past them and returns the end of the output.
char* widen_ascii(const unsigned char** in, const unsigned char* end, char* out, bool big_endian) {
  const unsigned char* p = *in;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The top bit of a byte is set exactly when it is not ASCII.
    if (_mm_movemask_epi8(v) != 0) break;
    // The order of the operands places the zero byte: 0x41 becomes 41 00 in little-endian and 00
    // 41 in big-endian.
    __m128i lo = big_endian ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero);
    __m128i hi = big_endian ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
    p += 16;
    out += 32;
  }
#endif
  for (; p < end && *p < 0x80; ++p) out = put_unit16(*p, out, big_endian);
  *in = p;
  return out;
}

}  // namespace

Mark detect_mark(const char* data, std::size_t len) {
  static const Mark kMarks[] = {
      {Encoding::kUtf8Marked, "\xEF\xBB\xBF", 3},
      {Encoding::kUtf16Le, "\xFF\xFE", 2},
      {Encoding::kUtf16Be, "\xFE\xFF", 2},
  };
  for (const Mark& m : kMarks) {
    // The length is tested first, so data shorter than a mark is not read past its end.
    if (len >= m.length && std::memcmp(data, m.bytes, m.length) == 0) return m;
  }
  return {Encoding::kBytes, "", 0};
}

Utf16Decoder::Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

char* Utf16Decoder::decode(const char* in, std::size_t len, char* out) {
  // Malformed positions are measured from here, on top of what earlier calls wrote.
  call_start_ = out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* end = p + len;
  // The last call ended in the middle of a unit; its first byte is joined to the first byte of
  // this input.
  if (carry_ >= 0 && p < end) {
    const unsigned char unit[2] = {static_cast<unsigned char>(carry_), *p++};
    carry_ = -1;
    out = put_unit(load_unit(unit, big_endian_), out);
  }
  while (end - p >= 2) {
    // With a high surrogate pending, even an ASCII unit must go through put_unit, which reports
    // the surrogate as unpaired.
    if (high_ == 0) {
      out = narrow_ascii(&p, end, out, big_endian_);
      if (end - p < 2) break;
    }
    out = put_unit(load_unit(p, big_endian_), out);
    p += 2;
  }
  if (p < end) carry_ = *p;
  written_ += static_cast<std::uintmax_t>(out - call_start_);
  return out;
}

void Utf16Decoder::note_malformed(const char* out) {
  // Only the first position is kept. Callers come here before writing the U+FFFD, so it is the
  // offset at which that character starts.
  if (!malformed_) malformed_at_ = written_ + static_cast<std::uintmax_t>(out - call_start_);
  malformed_ = true;
}

char* Utf16Decoder::put_unit(unsigned unit, char* out) {
  if (high_ != 0) {
    if (is_low_surrogate(unit)) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unsigned cp = 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00);
      high_ = 0;
      return put_utf8(cp, out);
    }
    // The high surrogate had no partner. It yields its own U+FFFD, and the current unit is then
    // judged afresh, as it may itself be a high surrogate.
    high_ = 0;
    note_malformed(out);
    out = put_utf8(kReplacement, out);
  }
  if (is_high_surrogate(unit)) {
    // Nothing is written until the next unit, or finish, settles whether this one has a partner.
    high_ = unit;
    return out;
  }
  if (is_low_surrogate(unit)) {
    note_malformed(out);
    unit = kReplacement;
  }
  return put_utf8(unit, out);
}

char* Utf16Decoder::finish(char* out) {
  call_start_ = out;
  if (high_ != 0) {
    note_malformed(out);
    out = put_utf8(kReplacement, out);
  }
  // Half a unit has no text to give, so it is only put on record.
  if (carry_ >= 0) note_malformed(out);
  high_ = 0;
  carry_ = -1;
  written_ += static_cast<std::uintmax_t>(out - call_start_);
  return out;
}

Utf16Encoder::Utf16Encoder(bool big_endian) : big_endian_(big_endian) {}

char* Utf16Encoder::encode(const char* in, std::size_t len, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* end = p + len;
  while (p < end) {
    if (need_ > 0) {
      if (*p < lo_ || *p > hi_) {
        // The sequence is cut short; the byte that cut it starts afresh.
        need_ = 0;
        out = put_replacement(out);
        continue;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp_ = (cp_ << 6) | (*p++ & 0x3F);
      // Only the first continuation byte can have a narrower range; the later ones take 80 to BF.
      lo_ = 0x80;
      hi_ = 0xBF;
      if (--need_ == 0) out = put_code_point(cp_, out);
      continue;
    }
    out = widen_ascii(&p, end, out, big_endian_);
    if (p == end) break;
    // A lead byte: how many continuation bytes follow, and the range of the
    // first one (Unicode's table of well-formed byte sequences).
    const unsigned char b = *p++;
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
      cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      cp_ = b & 0x0F;
      if (b == 0xE0) lo_ = 0xA0;  // below: overlong
      if (b == 0xED) hi_ = 0x9F;  // above: a surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      cp_ = b & 0x07;
      if (b == 0xF0) lo_ = 0x90;  // below: overlong
      if (b == 0xF4) hi_ = 0x8F;  // above: past U+10FFFF
    } else {
      // A stray continuation byte, C0, C1 or F5 and above. need_ stays 0, so each such byte gives
      // one U+FFFD.
      out = put_replacement(out);
    }
  }
  return out;
}

char* Utf16Encoder::finish(char* out) {
  // The text ended inside a sequence, which counts as malformed.
  if (need_ > 0) {
    need_ = 0;
    out = put_replacement(out);
  }
  return out;
}

char* Utf16Encoder::put_code_point(unsigned cp, char* out) const {
  if (cp < 0x10000) return put_unit16(cp, out, big_endian_);
  // The 20 bits left are split in halves: 0x1F600 leaves 0xF600, giving D83D and DE00.
  cp -= 0x10000;
  out = put_unit16(0xD800 + (cp >> 10), out, big_endian_);
  return put_unit16(0xDC00 + (cp & 0x3FF), out, big_endian_);
}

char* Utf16Encoder::put_replacement(char* out) {
  malformed_ = true;
  return put_code_point(kReplacement, out);
}

}  // namespace prfmod::dos
