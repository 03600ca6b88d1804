/*
 * Converts text between encodings, and builds and reads UTF-16 files with their byte-order mark.
 * iconv_text does the converting, on Windows by way of UTF-16 units and UTF-8, elsewhere with one
 * iconv descriptor. The UTF-16 file functions call it and add or strip the mark, and in_form
 * chooses between plain bytes and such a file. A failed conversion comes back as an empty
 * optional.
 */
#include "support/iconv.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstring>

namespace testing_support {

#if defined(_WIN32)
namespace {

// `in`, in one of the encodings UTF-8, UTF-16LE and UTF-16BE, as UTF-16
// code units; false when the encoding is another or `in` is cut short.
bool to_units(const std::string& in, const char* from, std::wstring* out) {
  out->clear();
  if (std::strcmp(from, "UTF-8") == 0) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (in.empty()) return true;
    // With no output buffer the call only measures; the second call fills exactly that many units.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                               &(*out)[0], n) == n;
  }
  const bool big = std::strcmp(from, "UTF-16BE") == 0;
  if ((!big && std::strcmp(from, "UTF-16LE") != 0) || in.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 2) {
    const unsigned char a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    // The bytes 20 AC in big-endian order and AC 20 in little-endian order both give 0x20AC.
    // Surrogate pairing is not checked here but in the step to UTF-8.
    out->push_back(static_cast<wchar_t>(big ? a << 8 | b : b << 8 | a));
  }
  return true;
}

}  // namespace

// Windows' own converters, which refuse malformed UTF-8 and, with
// WC_ERR_INVALID_CHARS, unpaired surrogates.
std::optional<std::string> iconv_text(const std::string& in, const char* from, const char* to) {
  std::wstring units;
  if (!to_units(in, from, &units)) return std::nullopt;
  std::string utf8;
  // UTF-8 is made even when the target is UTF-16, since this step is what rejects unpaired
  // surrogates.
  if (!units.empty()) {
    const int len = static_cast<int>(units.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    utf8.resize(static_cast<std::size_t>(n));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), len, &utf8[0], n, nullptr,
                            nullptr) != n) {
      return std::nullopt;
    }
  }
  if (std::strcmp(to, "UTF-8") == 0) return utf8;
  const bool big = std::strcmp(to, "UTF-16BE") == 0;
  if (!big && std::strcmp(to, "UTF-16LE") != 0) return std::nullopt;
  std::string out;
  for (wchar_t u : units) {
    const char hi = static_cast<char>(u >> 8 & 0xFF), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}
#else
std::optional<std::string> iconv_text(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // ASCII to UTF-16 takes two bytes for each one, so 100 bytes fit in the 216 given. The extra 16
  // keep the buffer non-empty for empty input, so that doubling can always enlarge it.
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = 0;
  bool ok = true;
  while (ok) {
    // Worked out afresh on each pass, because resizing may move the string's storage.
    char* dst = &out[done];
    std::size_t dst_left = out.size() - done;
    const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    done = out.size() - dst_left;
    if (rc != static_cast<std::size_t>(-1)) break;
    // iconv has moved `src` and `src_left` past what it converted, so the next pass continues from
    // there into the larger buffer.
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
#endif

std::optional<std::string> utf16_file(const std::string& utf8, bool big_endian) {
  // Naming the byte order keeps the converter from writing a mark of its own beside the one added
  // below.
  std::optional<std::string> text = iconv_text(utf8, "UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE");
  if (!text) return std::nullopt;
  return (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + *text;
}

std::optional<std::string> utf16_file_text(const std::string& file) {
  // A file shorter than two bytes gives a shorter string that matches neither mark, so the later
  // substr(2) cannot throw. A file of the mark alone yields empty text.
  const std::string mark = file.substr(0, 2);
  if (mark != "\xFF\xFE" && mark != "\xFE\xFF") return std::nullopt;
  return iconv_text(file.substr(2), mark == "\xFE\xFF" ? "UTF-16BE" : "UTF-16LE", "UTF-8");
}

const Form kForms[3] = {{"UTF-8", false, false}, {"UTF-16LE", true, false}, {"UTF-16BE", true, true}};

std::string in_form(const Form& form, const std::string& utf8) {
  return form.utf16 ? utf16_file(utf8, form.big_endian).value() : utf8;
}

}  // namespace testing_support
