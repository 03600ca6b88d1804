/*
 * Turns raw bytes into JSON text by appending to a string that the caller owns. One strict UTF-8
 * decoder serves both the validity test and the string writer, so a base64 twin appears exactly
 * when the writer had to replace bytes. The object builder keeps its text open, without the
 * closing brace, so a field can be added at any time between two reads of the text.
 */
#include "cli/json.h"

#include <cstring>

namespace prfmod::cli {
namespace {

// The length of the well-formed UTF-8 sequence at `s` (of `n` bytes left),
// or 0 when none starts there.
std::size_t sequence_length(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  // The bounds `lo` and `hi` apply to the second byte only. Some lead bytes narrow them, while
  // later bytes take the full range 80 to BF.
  std::size_t len;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only encode values below 0x80, so they are no lead bytes and fall through to
  // 0, as a stray continuation byte does.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // This must come before the reads of `s[1]` and beyond, which would otherwise pass the end of
  // the input.
  if (n < len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  return len;
}

// Which bytes a JSON string holds as they are: printable ASCII but the
// quote and the backslash.
struct PlainBytes {
  // Indexed by an unsigned byte. DEL and everything from 0x80 up stay false and so leave the fast
  // run for the checks after it.
  bool is[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) is[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

}  // namespace

bool valid_utf8(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_json_string(std::string* out, const char* s, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  // Room for the text and both quotes. Escapes and replacements can need more, and the string then
  // grows by itself.
  out->reserve(out->size() + n + 2);
  *out += '"';
  for (std::size_t i = 0; i < n;) {
    // Values are mostly plain bytes: they go a run at a time.
    std::size_t plain = i;
    while (plain < n && kPlain.is[p[plain]]) ++plain;
    out->append(s + i, plain - i);
    i = plain;
    if (i == n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const std::size_t len = sequence_length(p + i, n - i);
      if (len == 0) {
        *out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so decoding resumes at the very next one: E2 82 41 gives two
        // U+FFFD and then `A`.
        ++i;
      } else {
        out->append(s + i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          *out += "\\u00";
          *out += kHex[c >> 4];
          *out += kHex[c & 0xF];
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

void append_base64(std::string* out, const char* s, std::size_t n) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes make 24 bits, cut into four digits of six: `Man` gives `TWFu`.
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *out += kDigits[v >> 18];
    *out += kDigits[(v >> 12) & 63];
    *out += kDigits[(v >> 6) & 63];
    *out += kDigits[v & 63];
  }
  if (i < n) {
    // A missing second byte counts as zero bits. One byte left gives two digits and two `=`, so
    // `M` becomes `TQ==`; two left give three digits and one `=`.
    const unsigned v = (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0);
    *out += kDigits[v >> 18];
    *out += kDigits[(v >> 12) & 63];
    *out += i + 1 < n ? kDigits[(v >> 6) & 63] : '=';
    *out += '=';
  }
}

void JsonObject::add_name(const char* name) {
  // The text starts as a lone brace, so a length above 1 means a field is already there and a
  // comma is due.
  if (text_.size() > 1) text_ += ',';
  append_json_string(&text_, name, std::strlen(name));
  text_ += ':';
}

void JsonObject::add_string(const char* name, const char* s, std::size_t n) {
  add_name(name);
  append_json_string(&text_, s, n);
  if (valid_utf8(s, n)) return;
  add_name((std::string(name) + "_base64").c_str());
  text_ += '"';
  append_base64(&text_, s, n);
  text_ += '"';
}

void JsonObject::add_optional(const char* name, const char* s) {
  // An empty string still gives a field; null gives none at all.
  if (s != nullptr) add_string(name, s, std::strlen(s));
}

void JsonObject::add_number(const char* name, std::int64_t n) {
  add_name(name);
  text_ += std::to_string(n);
}

// `json` is not checked or escaped, so it must be one complete JSON value.
void JsonObject::add_raw(const char* name, const std::string& json) {
  add_name(name);
  text_ += json;
}

void JsonObject::add_string_array(const char* name, const std::vector<std::string>& items) {
  add_name(name);
  text_ += '[';
  bool all_valid = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text_ += ',';
    append_json_string(&text_, items[i].data(), items[i].size());
    // Once one entry has failed, the later ones are not tested again here.
    all_valid = all_valid && valid_utf8(items[i].data(), items[i].size());
  }
  text_ += ']';
  if (all_valid) return;
  add_name((std::string(name) + "_base64").c_str());
  text_ += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text_ += ',';
    if (valid_utf8(items[i].data(), items[i].size())) {
      text_ += "null";
    } else {
      text_ += '"';
      append_base64(&text_, items[i].data(), items[i].size());
      text_ += '"';
    }
  }
  text_ += ']';
}

}  // namespace prfmod::cli
