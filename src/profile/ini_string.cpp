// The line classifier shared by the profile reader and writer.
#include <cstring>

#include "prfmod/profile.h"
#include "text/ascii.h"

namespace prfmod {
namespace {

// Writes the value of a key line, made from `text` (what follows the first
// '='), into `value`: one leading quote, then trailing blanks, then one
// trailing quote are dropped.
void apply_value_rule(const char* text, char* value) {
  std::size_t len = std::strlen(text);
  if (len > 0 && dos::is_quote(text[0])) {
    ++text;
    --len;
  }
  while (len > 0 && text[len - 1] == ' ') --len;
  if (len > 0 && dos::is_quote(text[len - 1])) --len;
  std::memcpy(value, text, len);
  value[len] = '\0';
}

}  // namespace
}  // namespace prfmod

using prfmod::apply_value_rule;

INI_String::INI_String() noexcept : linebuf(nullptr) {}

INI_String::INI_String(const char* line) noexcept : linebuf(line) {}

void INI_String::SetLine(const char* line) noexcept { linebuf = line; }

int16_t INI_String::IsAppTag(char* tag) const noexcept {
  if (tag == nullptr || linebuf == nullptr) return 0;
  std::size_t len = std::strlen(linebuf);
  if (len < 2 || linebuf[0] != '[' || linebuf[len - 1] != ']') return 0;
  std::memcpy(tag, linebuf + 1, len - 2);
  tag[len - 2] = '\0';
  return 1;
}

int16_t INI_String::IsValue(char* tag, char* value) const noexcept {
  if (tag == nullptr || value == nullptr || linebuf == nullptr) return 0;
  const char* eq = std::strchr(linebuf, '=');
  if (eq == nullptr) return 0;
  std::size_t keylen = static_cast<std::size_t>(eq - linebuf);
  std::memcpy(tag, linebuf, keylen);
  tag[keylen] = '\0';
  apply_value_rule(eq + 1, value);
  return 1;
}
