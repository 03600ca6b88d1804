// JSON text for the command's --json results: strings of any bytes made
// valid JSON (RFC 8259), and one flat object built field by field.
//
// A profile's names and values are bytes; JSON strings are Unicode. Bytes
// that are not well-formed UTF-8 become U+FFFD in the string, and the
// object then carries the exact bytes as well, in base64, in a twin field
// named after the first with "_base64" appended, so nothing is lost.
#ifndef PRFMOD_CLI_JSON_H_
#define PRFMOD_CLI_JSON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace prfmod::cli {

// Whether the `n` bytes at `s` are well-formed UTF-8: no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short.
bool valid_utf8(const char* s, std::size_t n);

// Appends the `n` bytes at `s` to `*out` as a JSON string literal, quotes
// included: '"', '\' and the control characters escaped, every byte that
// is not part of well-formed UTF-8 written as U+FFFD.
void append_json_string(std::string* out, const char* s, std::size_t n);

// Appends the base64 form (RFC 4648, with padding) of the `n` bytes at `s`.
void append_base64(std::string* out, const char* s, std::size_t n);

// One JSON object, written on one line. Fields appear in the order added;
// the caller adds each name once.
class JsonObject {
 public:
  JsonObject() : text_("{") {}

  // A string field; when the bytes are not well-formed UTF-8, also the
  // twin field NAME_base64 with the bytes exactly.
  void add_string(const char* name, const char* s, std::size_t n);
  void add_string(const char* name, const std::string& s) { add_string(name, s.data(), s.size()); }
  // A string field unless `s` is null.
  void add_optional(const char* name, const char* s);

  void add_number(const char* name, std::int64_t n);

  // A field whose value is the JSON text `json`, as it is.
  void add_raw(const char* name, const std::string& json);

  // An array of strings, and, when any entry is not well-formed UTF-8, the
  // twin array NAME_base64 of the same length, which holds null for each
  // entry given whole in the first and the base64 of each other one.
  void add_string_array(const char* name, const std::vector<std::string>& items);

  // The object's text, closing brace included, without a line end.
  std::string text() const { return text_ + "}"; }

 private:
  void add_name(const char* name);

  std::string text_;
};

}  // namespace prfmod::cli

#endif  // PRFMOD_CLI_JSON_H_
