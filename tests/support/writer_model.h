// Test support: the profile writer's rules, written out plainly. The writer
// streams a profile and takes shortcuts over text that needs no change; this
// model holds every line in memory and applies the text rules, the line
// kinds and the writer's placement rules one line at a time, so that the
// writer test and the writer fuzz target hold the writer to the same rules.
// Nothing here needs GoogleTest.
#ifndef PRFMOD_TESTS_SUPPORT_WRITER_MODEL_H_
#define PRFMOD_TESTS_SUPPORT_WRITER_MODEL_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace testing_support::model {

// The most characters of a line that the reader takes in.
constexpr std::size_t kMaxLine = 255;
// The UTF-8 byte-order mark.
extern const char kUtf8Mark[];

// Whether `bytes` start with a UTF-8 byte-order mark.
bool has_mark(const std::string& bytes);

// The data of a profile: its bytes after a byte-order mark, up to the first
// Ctrl-Z.
std::string data_of(const std::string& bytes);

// Whether a copy of the profile made line by line would lose text: a NUL in
// the data, a CR that is not part of a line end, or a byte other than
// Ctrl-Z after the first Ctrl-Z.
bool loses_text(const std::string& bytes);

// The lines of a profile as the text rules read it: the data without its
// CRs, split at each LF; a last line without an LF counts.
std::vector<std::string> text_lines(const std::string& bytes);

// `s` with the ASCII letters folded to upper case.
std::string fold(std::string s);
bool fold_equal(const std::string& a, const std::string& b);

// Whether `line` is a section header. A line longer than the reader takes
// in never is one.
bool is_header(const std::string& line);
bool is_header_named(const std::string& line, const std::string& app);

// The key of a key line, judged by its first kMaxLine characters; false for
// any other line (a header too: the caller rules those out where it must).
bool key_of(const std::string& line, std::string* key);

// Whether `line` is a line of `key`, as the writer asks of every line of the
// wanted section (its header included).
bool has_key(const std::string& line, const std::string& key);

// The value that a key line's text after its first '=' gives.
std::string value_rule(std::string text);

// Whether a set writes lines that read back as its section, key and value,
// and as nothing else.
bool set_reads_back(const std::string& app, const std::string& key, const std::string& value);

// The new profile that the writer makes of the profile `bytes` for a call
// (with LF line ends when `bytes` hold an LF and no CR, else CR LF)
// with these arguments (`key` null: delete the section; `value` null: delete
// the key), or nothing when the writer must refuse the call. A profile
// whose copy would lose text is refused, unless the call changes no line
// up to the header after the wanted section and the copy would lose
// nothing up to the end of that header's line (see stop_point): such a
// call leaves `bytes` as they are.
std::optional<std::string> rewrite(const std::string& bytes, const char* app, const char* key,
                                   const char* value);

// Where the writer stops reading the profile `bytes` for a call with these
// arguments: after the line of the header that follows the wanted section
// (its LF, or the end of the data), when the call changes no line up to
// that header. Nothing when it reads to the end: there is no such header,
// or a line changes before it.
std::optional<std::size_t> stop_point(const std::string& bytes, const char* app, const char* key,
                                      const char* value);

// The bytes a profile holds after a call whose new content is `after`:
// `before` itself when `after` differs from it only in what the writer
// normalises without changing a line (Ctrl-Z bytes that end `before`, CRs
// at the end of its data, a line end after a last line that had none, the
// form of line ends: a run of CRs ending at an LF and a lone LF are one
// line end), since such a call writes nothing; else `after`.
std::string stored(const std::string& before, const std::string& after);

}  // namespace testing_support::model

#endif  // PRFMOD_TESTS_SUPPORT_WRITER_MODEL_H_
