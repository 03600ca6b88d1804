// Test support: text converted by the host's own converter, the C library's
// iconv(3) (on Windows, the system's UTF-8 conversion). The code under test
// has its own UTF-16 conversion; expected UTF-16 files come from here, so
// that a fault in that conversion cannot hide in the expectation too.
// Nothing here needs GoogleTest, so the fuzz targets use it as well.
#ifndef PRFMOD_TESTS_SUPPORT_ICONV_H_
#define PRFMOD_TESTS_SUPPORT_ICONV_H_

#include <optional>
#include <string>

namespace testing_support {

// `in` converted from the encoding `from` to the encoding `to`; nothing when
// the converter finds `in` malformed or cut short (glibc and Windows refuse
// unpaired surrogates, half code units, overlong UTF-8, UTF-8 surrogates and
// code points past U+10FFFF). On Windows the encodings are UTF-8, UTF-16LE
// and UTF-16BE alone.
std::optional<std::string> iconv_text(const std::string& in, const char* from, const char* to);

// The UTF-16 file whose text is the UTF-8 `utf8`: the byte-order mark, then
// the text in UTF-16 of that byte order; nothing when `utf8` is not
// well-formed UTF-8.
std::optional<std::string> utf16_file(const std::string& utf8, bool big_endian);

// The text of the UTF-16 file `file` in UTF-8: nothing when it does not
// start with a UTF-16 byte-order mark or is malformed after it.
std::optional<std::string> utf16_file_text(const std::string& file);

// The encodings a text file comes in, for tests that run each case in
// each: bytes as they are, and UTF-16 of either byte order with its mark.
struct Form {
  const char* name;
  bool utf16;
  bool big_endian;
};
extern const Form kForms[3];

// The file in `form` whose text is the UTF-8 `utf8`. Throws
// std::bad_optional_access when `utf8` has no UTF-16 form.
std::string in_form(const Form& form, const std::string& utf8);

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_ICONV_H_
