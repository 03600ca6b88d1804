#include "support/iconv.h"

#include <iconv.h>

#include <cerrno>

namespace testing_support {

std::optional<std::string> iconv_text(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = 0;
  bool ok = true;
  while (ok) {
    char* dst = &out[done];
    std::size_t dst_left = out.size() - done;
    const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    done = out.size() - dst_left;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      ok = false;  // EILSEQ: malformed; EINVAL: cut short at the end
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(done);
  return out;
}

std::optional<std::string> utf16_file(const std::string& utf8, bool big_endian) {
  std::optional<std::string> text = iconv_text(utf8, "UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE");
  if (!text) return std::nullopt;
  return (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + *text;
}

std::optional<std::string> utf16_file_text(const std::string& file) {
  const std::string mark = file.substr(0, 2);
  if (mark != "\xFF\xFE" && mark != "\xFE\xFF") return std::nullopt;
  return iconv_text(file.substr(2), mark == "\xFE\xFF" ? "UTF-16BE" : "UTF-16LE", "UTF-8");
}

const Form kForms[3] = {{"UTF-8", false, false}, {"UTF-16LE", true, false}, {"UTF-16BE", true, true}};

std::string in_form(const Form& form, const std::string& utf8) {
  return form.utf16 ? utf16_file(utf8, form.big_endian).value() : utf8;
}

}  // namespace testing_support
