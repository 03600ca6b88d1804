/*
 * Classifies profile lines as headers, key lines or comments, compares names with ASCII case
 * folded, and works out a value from text that comes in pieces. The flag in Dialect decides
 * whether blanks are trimmed and comments exist. The refusal checks put a line about to be written
 * through the same header and comment tests that classify a line being read. ValueText carries
 * state from one add to the next, so pieces must come in order.
 */
#include "profile/dialect.h"

#include <algorithm>
#include <cstring>

#include "prfmod/status.h"
#include "text/ascii.h"

namespace prfmod::profile {

bool names_match(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = dos::ascii_upper(static_cast<unsigned char>(*a));
    if (x != dos::ascii_upper(static_cast<unsigned char>(*b))) return false;
    if (x == '\0') return true;
  }
}

bool names_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // From the end: names of one length in a profile mostly share their start
  // (Section-000123, Section-004567) and differ at their end.
  for (std::size_t i = a.size(); i > 0; --i) {
    if (dos::ascii_upper(static_cast<unsigned char>(a[i - 1])) !=
        dos::ascii_upper(static_cast<unsigned char>(b[i - 1]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool Dialect::header(std::string_view line, bool whole, std::string_view* name) const {
  if (!whole) return false;
  if (relaxed_) line = trim_blanks(line);
  // The size test comes first because front() and back() need a non-empty line; `[]` passes and
  // gives an empty name.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  *name = line.substr(1, line.size() - 2);
  if (relaxed_) *name = trim_blanks(*name);
  return true;
}

bool Dialect::key_line(std::string_view line, std::string_view* key, std::size_t* eq,
                       std::size_t* value_at) const {
  const std::size_t at = line.find('=');
  if (at == std::string_view::npos || comment(line)) return false;
  *eq = at;
  *key = line.substr(0, at);
  std::size_t v = at + 1;
  if (relaxed_) {
    *key = trim_blanks(*key);
    while (v < line.size() && is_blank(line[v])) ++v;
  }
  *value_at = v;
  return true;
}

bool Dialect::comment(std::string_view line) const {
  if (!relaxed_) return false;
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  return i < line.size() && (line[i] == ';' || line[i] == '#');
}

int Dialect::set_refusal(const char* app, const char* key, const char* value) const {
  constexpr char kBreaks[] = "\r\n\x1a";
  if (std::strpbrk(app, kBreaks) || std::strpbrk(key, kBreaks) || std::strpbrk(value, kBreaks)) {
    return PRFMOD_SET_LINE_BREAK;
  }
  if (std::strchr(key, '=')) return PRFMOD_SET_KEY_EQUALS;
  const std::string_view k = asked(key);
  if (comment(k)) return PRFMOD_SET_COMMENT;
  // Of the 255 characters that classify a line, a section name may take 253 beside its brackets
  // and a key 254 beside its '='.
  if (asked(app).size() + 2 > kLineBuf - 1 || k.size() + 1 > kLineBuf - 1) return PRFMOD_SET_TOO_LONG;
  return key_line_refusal(std::string(k) + '=' + value);
}

int Dialect::key_line_refusal(std::string_view line) const {
  std::string_view name;
  // A key `[a` with the value `b]` makes `[a=b]`, which reads as a header.
  if (header(line, line.size() <= kLineBuf - 1, &name)) return PRFMOD_SET_HEADER;
  if (comment(line)) return PRFMOD_SET_COMMENT;
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos || eq >= kLineBuf - 1 ? PRFMOD_SET_TOO_LONG : PRFMOD_OK;
}

void ValueText::add(const char* data, std::size_t len) {
  if (!started_) {
    // The common dialect drops the blanks that open the value, also where
    // they run on past a piece.
    while (len > 0 && dialect_.relaxed() && is_blank(*data)) ++data, --len;
    // With nothing left, started_ stays false, so an opening quote in a later piece is still
    // dropped.
    if (len == 0) return;
    started_ = true;
    if (dos::is_quote(*data)) ++data, --len;
  }
  if (kept_.size() < cap_) kept_.append(data, std::min(len, cap_ - kept_.size()));
  // A piece of trailing blanks alone leaves body_end_ where it was; a non-blank byte in a later
  // piece then takes those blanks into the value.
  for (std::size_t i = len; i > 0; --i) {
    if (!dialect_.trailing(data[i - 1])) {
      body_end_ = total_ + i;
      last_ = data[i - 1];
      break;
    }
  }
  total_ += len;
}

std::size_t ValueText::length() const {
  // For `"ab" ` the opening quote is already gone, body_end_ is 3 and last_ is the closing quote,
  // so the length is 2.
  return body_end_ > 0 && dos::is_quote(last_) ? body_end_ - 1 : body_end_;
}

// Byte n is the first one left out: while it is a continuation byte (10xxxxxx), cutting there
// would split a character, so n moves back.
std::size_t utf8_cut(const char* text, std::size_t len, std::size_t n) {
  if (n >= len) return len;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace prfmod::profile
