// The file-name helpers: MakeDOSFileName, SetFileExt, QueryFilename,
// QueryFileExt and NoDot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "prfmod/filesys.h"
#include "support/process.h"

namespace {

// Both buffer tests walk the same rows, so a new row is checked with a caller's buffer and with an
// allocated one. A result must fit, with its NUL, in the 32-byte buffer of IntoCallersBuffer.
struct MakeCase {
  const char* org;
  const char* defext;
  const char* result;
};

// Eight characters is the limit before the dot and four after it. A ninth character, valid or not,
// ends the name and discards the text's own extension: "abcdefgh+.txt" takes "ini", while
// "abcdefgh.txt" keeps "txt". Dropped characters do not count towards the eight, so "semi;colon"
// fills up as "semicolo" and loses the "n". A leading dot is skipped, and a second dot inside an
// extension is dropped.
const MakeCase kMakeCases[] = {
    {"readme.txt", "ini", "readme.txt"},
    {"report", "ini", "report.ini"},
    {"report", ".ini", "report.ini"},
    {"report", "", "report."},
    {"abcdefgh.txt", "ini", "abcdefgh.txt"},
    {"abcdefghij.txt", "ini", "abcdefgh.ini"},
    {"abcdefgh+.txt", "ini", "abcdefgh.ini"},
    {"abcdefgh.ijklmnop", "ini", "abcdefgh.ijkl"},
    {"ab.cdefgh", "ini", "ab.cdef"},
    {".profile", "ini", "profile.ini"},
    {"x.y.z", "ini", "x.yz"},
    {"name.", "ini", "name."},
    {"my file.txt", "ini", "myfile.txt"},
    {"C:\\DIR\\FILE.TXT", "ini", "CDIRFILE.TXT"},
    {"ReadMe.Txt", "ini", "ReadMe.Txt"},
    {"semi;colon", "txt", "semicolo.txt"},
    {"", "ini", ".ini"},
    {"+++", "ini", ".ini"},
    // The default extension is taken whole, unfiltered and unshortened.
    {"a", ".x y*", "a.x y*"},
    {"a", "..", "a.."},
};

TEST(MakeDOSFileName, IntoCallersBuffer) {
  for (const MakeCase& c : kMakeCases) {
    SCOPED_TRACE(std::string(c.org) + " / " + c.defext);
    char buf[32];
    // The fill makes a stray write visible: any byte past the result that is no longer '#' fails
    // the check below.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(MakeDOSFileName(buf, c.org, c.defext), buf);
    EXPECT_STREQ(buf, c.result);
    // Nothing is written past the result's NUL.
    std::size_t len = std::strlen(c.result);
    // For "a.x y*" the length is 6, so the 25 bytes from index 7 on must still be '#'.
    EXPECT_EQ(std::string(buf + len + 1, sizeof buf - len - 1), std::string(sizeof buf - len - 1, '#'));
  }
}

TEST(MakeDOSFileName, IntoAllocatedBuffer) {
  for (const MakeCase& c : kMakeCases) {
    SCOPED_TRACE(std::string(c.org) + " / " + c.defext);
    char* p = MakeDOSFileName(nullptr, c.org, c.defext);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, c.result);
    // The caller owns the allocated buffer and releases it with free. The text check above is an
    // EXPECT, so a mismatch still reaches this line.
    std::free(p);
  }
}

TEST(MakeDOSFileName, AllocatesForALongDefaultExtension) {
  // The allocation has to follow the length of the default extension: this result needs 8 + 1 +
  // 300 characters and a NUL, 310 bytes.
  const std::string ext(300, 'e');
  char* p = MakeDOSFileName(nullptr, "abcdefghij", ext.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), "abcdefgh." + ext);
  std::free(p);
}

TEST(MakeDOSFileName, AllocatedBufferHoldsAnyNameWithShortExtension) {
  // A short result still comes in a buffer that takes the longest name with
  // a 4-character extension, so a caller may reuse it for one.
  char* p = MakeDOSFileName(nullptr, "a", "");
  ASSERT_NE(p, nullptr);
  // This takes 14 bytes with its NUL, far more than the "a." that the call produced.
  std::strcpy(p, "abcdefgh.ijkl");
  EXPECT_STREQ(SetFileExt(p, "mnop"), "abcdefgh.mnop");
  std::free(p);
}

TEST(MakeDOSFileName, CopiesLettersAndTheOtherValidCharactersOnly) {
  const std::string others = "~!@#$%^&()-_{}'0123456789";
  EXPECT_STREQ(validOtherChars, others.c_str());
  // Zero is left out because it would end org early.
  for (int b = 1; b < 256; ++b) {
    // Where char is signed, bytes from 128 up become negative here; they fall outside both letter
    // ranges and must be dropped.
    char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || others.find(c) != std::string::npos;
    // The tested byte sits between two letters, so a dropped byte shows as "ab.x" and a kept one,
    // such as '5', as "a5b.x".
    const char org[] = {'a', c, 'b', '\0'};
    char buf[16];
    MakeDOSFileName(buf, org, "x");
    // A dot after 'a' starts the extension; any other byte is kept or dropped.
    std::string want = c == '.' ? "a.b" : valid ? std::string("a") + c + "b.x" : "ab.x";
    EXPECT_EQ(std::string(buf), want);
  }
}

TEST(MakeDOSFileName, ReadsNoDefaultExtensionWhenTheTextGivesOne) {
  char buf[16];
  // A null default is allowed once the text holds a dot after its name. In "name." the dot alone
  // counts, though nothing follows it.
  EXPECT_STREQ(MakeDOSFileName(buf, "a.b", nullptr), "a.b");
  EXPECT_STREQ(MakeDOSFileName(buf, "name.", nullptr), "name.");
}

#if defined(_WIN32)
// Windows has no fork: GoogleTest's death test runs the call in a new
// process of this program. Its regular expressions are simple ones.
TEST(MakeDOSFileName, NullTextStopsTheProgram) {
  char buf[16];
  EXPECT_EXIT(MakeDOSFileName(buf, nullptr, "ini"), ::testing::ExitedWithCode(3),
              "^Assertion failed: orgfilename!=NULL, file names\\.cpp, line \\d+\r?\n"
              "Abnormal program termination\r?\n$");
}
#else
// Lines count from one: for 5 the loop reads five lines and the fifth stays in the string. A file
// that cannot be opened or is too short leaves the stream failed and gives an empty string.
std::string source_line(const std::string& path, int number) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < number && std::getline(in, line); ++i) {
  }
  return in ? line : "";
}

TEST(MakeDOSFileName, NullTextStopsTheProgram) {
  const testing_support::ProcessResult run = testing_support::run_child({}, {}, 60, [] {
    char buf[16];
    MakeDOSFileName(buf, nullptr, "ini");
  });
  ASSERT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 3);
  const std::string head = "Assertion failed: orgfilename!=NULL, file names.cpp, line ";
  const std::string tail = "\nAbnormal program termination\n";
  // The strict comparison leaves at least one character for the line number and keeps the unsigned
  // subtractions below from wrapping.
  ASSERT_GT(run.err.size(), head.size() + tail.size()) << run.err;
  EXPECT_EQ(run.err.substr(0, head.size()), head);
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
  std::string number = run.err.substr(head.size(), run.err.size() - head.size() - tail.size());
  // Only digits may reach std::stoi, which throws on text that does not start with a number.
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  // The line named is the check itself.
  std::string line =
      source_line(std::string(PRFMOD_SOURCE_DIR) + "/src/filesys/names.cpp", std::stoi(number));
  EXPECT_NE(line.find("orgfilename == nullptr"), std::string::npos) << line;
}
#endif  // _WIN32

TEST(SetFileExt, ReplacesOrAddsTheExtension) {
  const struct {
    const char* file;
    const char* ext;
    const char* result;
  } cases[] = {
      {"report.txt", "ini", "report.ini"},
      {"report", "ini", "report.ini"},
      {"C:\\DIR.OLD\\REPORT", "ini", "C:\\DIR.OLD\\REPORT.ini"},
      {"report.longext", "z", "report.z"},
      {"report.txt", "", "report."},
      {"report", ".ini", "report..ini"},
      // Only the backslash separates: the dot before the slash is the extension.
      {"dir.d/report", "ini", "dir.ini"},
  };
  // SetFileExt writes its own dot in front of whatever it is given, so ".ini" yields two dots,
  // whereas MakeDOSFileName accepts ".ini" and "ini" alike. A dot in a directory before the last
  // backslash is not taken for the extension.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.ext);
    char buf[64];
    std::strcpy(buf, c.file);
    EXPECT_EQ(SetFileExt(buf, c.ext), buf);
    EXPECT_STREQ(buf, c.result);
  }
}

// For QueryFilename and QueryFileExt: a path and the tail of it that the
// result must point at.
struct TailCase {
  const char* path;
  // This must be a suffix of path, since its position is found by subtracting the lengths.
  const char* tail;
};

// Each query runs on a char* and on a const char*, and both must return a pointer into the buffer
// passed in.
template <typename Query>
void expect_tails(const TailCase* begin, const TailCase* end, Query query) {
  for (const TailCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->path);
    char buf[64];
    std::strcpy(buf, c->path);
    // "C:\DIR\FILE.TXT" has 15 characters and its tail 8, so the result must point at offset 7. An
    // empty tail means a pointer to the terminating NUL, not a null pointer.
    std::size_t at = std::strlen(c->path) - std::strlen(c->tail);
    const char* cbuf = buf;
    EXPECT_EQ(query(buf), buf + at);
    EXPECT_EQ(query(cbuf), cbuf + at);
    EXPECT_STREQ(buf + at, c->tail);
  }
}

TEST(QueryFilename, PointsAfterTheLastBackslash) {
  const TailCase cases[] = {
      {"C:\\DIR\\FILE.TXT", "FILE.TXT"}, {"FILE.TXT", "FILE.TXT"}, {"C:\\DIR\\", ""},
      {"C:FILE.TXT", "C:FILE.TXT"},      {"dir/file", "dir/file"}, {"", ""},
  };
  expect_tails(std::begin(cases), std::end(cases), [](auto s) { return QueryFilename(s); });
}

// A leading dot does start an extension here: ".profile" is returned whole, unlike in
// MakeDOSFileName, which skips that dot.
TEST(QueryFileExt, PointsAtTheExtensionOfTheLastComponent) {
  const TailCase cases[] = {
      {"C:\\DIR\\FILE.TXT", ".TXT"}, {"C:\\DIR.OLD\\FILE", ""}, {"FILE.", "."},
      {".profile", ".profile"},      {"x.y.z", ".z"},           {"README", ""},
      {"dir.d/file", ".d/file"},
  };
  expect_tails(std::begin(cases), std::end(cases), [](auto s) { return QueryFileExt(s); });
}

TEST(NoDot, RemovesOneLeadingDot) {
  const struct {
    const char* s;
    const char* result;
  } cases[] = {
      {".abc", "abc"},
      {"..x", ".x"},
      {".", ""},
      {"abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    char buf[16];
    std::strcpy(buf, c.s);
    // The text is shifted within the buffer. Returning a pointer one past the dot would give the
    // right text but fail this check.
    EXPECT_EQ(NoDot(buf), buf);
    EXPECT_STREQ(buf, c.result);
  }
}

}  // namespace
