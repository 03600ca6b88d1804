#include "cli/frontend.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/json.h"
#include "host/args.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "text/ascii.h"
#include "text/textfile.h"

namespace prfmod {
namespace {

using cli::JsonObject;

const char* const kHelp[] = {
    "",
    "Windows-style profile file manipulation from the command line.",
    "",
    "Command line operation:",
    " - read a keyed value",
    "     PRFMOD inifile section keyname",
    " - read a keyed value, with default",
    "     PRFMOD inifile section keyname default",
    " - set a keyed value",
    "     PRFMOD inifile section keyname=value",
    " - delete a keyed value",
    "     PRFMOD inifile section keyname=",
    " - read an entire section",
    "     PRFMOD inifile section",
    " - delete an entire section",
    "     PRFMOD inifile section=",
    "",
    "Batch operation:",
    " - read and execute a series of operations from command file",
    "     PRFMOD @filename",
    "",
    "NB: any term that contains embedded spaces should be surrounded",
    "    by single or double quotes",
};

// Writes `text` and a line end to `out` and flushes it, so that a script
// reading our output sees each line as soon as it is complete. Returns
// whether the line was handed on whole.
bool put_line(std::FILE* out, const char* text) {
  bool ok = std::fputs(text, out) >= 0;
  ok = std::fputc('\n', out) != EOF && ok;
  return std::fflush(out) == 0 && ok;
}

// Whether the character at `p` is escaped: a backslash stands just before
// it within the text that starts at `start`. The first character has no
// character of the text before it (what lies there is either nothing or a
// NUL left by an earlier split), so it is never escaped.
bool escaped(const char* p, const char* start) { return p != start && p[-1] == '\\'; }

// Whether the character at `p`, the `offset`-th of the scan, is the
// delimiter `eop` and not escaped.
bool ends_term(const char* p, std::size_t offset, char eop) { return *p == eop && !escaped(p, p - offset); }

// Whether every `c` in `arg` has a backslash just before it, so that none
// ends a term that `c` delimits.
bool all_escaped(const char* arg, char c) {
  for (const char* p = std::strchr(arg, c); p != nullptr; p = std::strchr(p + 1, c)) {
    if (!escaped(p, arg)) return false;
  }
  return true;
}

// Whether `arg` stands for a quote of the user's own rather than a term
// that the joiner must carry.
bool opens_own_quote(const char* arg) { return dos::is_quote(*arg) && std::strchr(arg, ' ') == nullptr; }

// The index of the argument that ends the quote that args[first] opens:
// the one holding the next such quote with no backslash just before it.
// `count` when none does; -1 when that quote is not the last character of
// its argument. The character before each later argument is the joining
// blank, so a quote at its start always closes.
int closing_argument(int count, const char* const* args, int first) {
  const char q = *args[first];
  for (int i = first; i < count; ++i) {
    const char* a = args[i];
    for (const char* p = i == first ? a + 1 : a; *p != '\0'; ++p) {
      if (*p == q && !escaped(p, a)) return p[1] == '\0' ? i : -1;
    }
  }
  return count;
}

// Appends `arg` to `line` as one term of its own, in the first form that
// the splitter gives back whole (see joinArguments). Returns false when
// none does.
bool append_term(std::string* line, const char* arg, bool last) {
  const std::size_t n = std::strlen(arg);
  // Whatever ends the term, a blank or a closing quote, would follow the
  // backslash and so be kept in the term: only the end of the line ends it.
  const bool backslash_end = n > 0 && arg[n - 1] == '\\';
  if (backslash_end && !last) return false;
  char q = '\0';
  if (std::strchr(arg, ' ') != nullptr) {
    if (all_escaped(arg, '"')) {
      q = '"';
    } else if (all_escaped(arg, '\'')) {
      q = '\'';
    } else if (!all_escaped(arg, ' ') || dos::is_quote(*arg)) {
      return false;
    }
  }
  if (q != '\0') *line += q;
  line->append(arg, n);
  if (q != '\0' && !backslash_end) *line += q;
  return true;
}

Settings g_settings;

// Where the operation being run was given: a command file's name and line,
// or the command line (a null name).
struct Where {
  const char* file = nullptr;
  long line = 0;
};
Where g_where;

// The transaction the lines of a command file run in (--atomic, --check);
// null when each call stands alone.
prfmod_txn* g_txn = nullptr;

// Writes `n` bytes and a line end to `out` and flushes it. Returns whether
// all of it was handed on.
bool put_bytes(std::FILE* out, const char* text, std::size_t n) {
  bool ok = std::fwrite(text, 1, n, out) == n;
  ok = std::fputc('\n', out) != EOF && ok;
  return std::fflush(out) == 0 && ok;
}

// Names and values as a reason shows them: control characters escaped, so
// that the reason stays one line whatever a name holds.
std::string shown(const char* s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += *s;
    }
  }
  return out;
}

// Whether a failure's reason goes to the error stream: an answer a script
// asks for (nothing found) only on a terminal and with a near miss, any
// other failure on a terminal; every one with --verbose; none with --quiet.
bool reason_wanted(bool answer, bool near) {
  if (g_settings.quiet) return false;
  if (g_settings.verbose) return true;
  return g_settings.terminal && (!answer || near);
}

void write_reason(const std::string& where, const std::string& why) {
  const std::string text = "prfmod: " + where + ": " + why + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The prefix of a reason: the command file and line, or the profile.
std::string where_of(const char* profile) {
  if (g_where.file == nullptr) return *profile != '\0' ? shown(profile) : "the operation line";
  return shown(g_where.file) + ":" + std::to_string(g_where.line);
}

enum class Kind { kRead, kReadDefault, kList, kSet, kDelete, kDeleteSection };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kRead: return "read";
    case Kind::kReadDefault: return "read-default";
    case Kind::kList: return "list";
    case Kind::kSet: return "set";
    case Kind::kDelete: return "delete";
    case Kind::kDeleteSection: return "delete-section";
  }
  return "";
}

// One operation, as processline made it out from its terms.
struct Op {
  Kind kind;
  const char* file;
  const char* section;
  const char* key;    // null for the section operations
  const char* value;  // the value set, or the default of a read; else null
};

// What was asked, as a reason names it: "set [s] k", with " in FILE" when
// the reason's prefix names the command file instead.
std::string asked(const Op& op) {
  std::string text = kind_name(op.kind);
  if (op.kind == Kind::kReadDefault) text = "read";
  if (op.kind == Kind::kDeleteSection) text = "delete";
  text += " [" + shown(op.section) + "]";
  if (op.key != nullptr) text += " " + shown(op.key);
  if (g_where.file != nullptr) text += " in " + shown(op.file);
  return text;
}

// How one operation, or one refused line, ended.
struct Outcome {
  int status = 0;
  const char* result = "";
  std::string code;  // the reason's code; empty when there is no reason
  std::string why;
  std::int64_t offset = -1;
  std::int64_t line = 0;
  bool answer = false;  // nothing found: an answer, not an error
  bool near = false;    // ... but a key line differs only by blanks
};

// With --atomic and --json, the objects of a command file's lines wait for
// the commit, which decides whether their changes were made.
struct Pending {
  JsonObject json;
  Outcome outcome;
  long line;
  bool change;
};
std::vector<Pending> g_pending;
bool g_hold_objects = false;

// Codes a read gives when it finds nothing; a script asks for these.
bool is_answer(int code) {
  return code == PRFMOD_OK || code == PRFMOD_NO_FILE || code == PRFMOD_NO_SECTION || code == PRFMOD_NO_KEY ||
         code == PRFMOD_EMPTY_VALUE;
}

// Codes of a change refused for what the profile holds or what the set
// would write, rather than a failure of the host.
bool is_refusal(int code) { return code >= PRFMOD_BAD_NUL && code <= PRFMOD_NOT_REGULAR; }

// Takes the reason from the library's status of the last call.
void take_reason(const prfmod_status& st, Outcome* o) {
  if (st.code == PRFMOD_OK) {
    o->code = "failed";
    o->why = "the call failed and gave no reason";
    return;
  }
  o->code = prfmod_code_name(st.code);
  o->why = prfmod_code_text(st.code);
  o->offset = st.offset;
  o->line = st.line;
  switch (st.code) {
    case PRFMOD_BAD_NUL:
    case PRFMOD_BAD_AFTER_EOF:
    case PRFMOD_BAD_UTF16:
      if (st.offset >= 0) o->why += " at offset " + std::to_string(st.offset);
      break;
    case PRFMOD_BAD_CR:
      if (st.line > 0) o->why += " at line " + std::to_string(st.line);
      break;
    case PRFMOD_NO_KEY:
      if (st.near != nullptr) {
        o->near = true;
        o->why += "; the section has \"" + shown(st.near) +
                  "\", which differs only by blanks: name it so, in quotes, or use --relaxed";
      }
      break;
    default: break;
  }
  // The system's text adds nothing to these, or misleads (a FIFO is "no
  // such device" to the open that refuses it).
  const bool plain = st.code == PRFMOD_NO_FILE || st.code == PRFMOD_NO_FOLDER ||
                     st.code == PRFMOD_NO_MEMORY || st.code == PRFMOD_NOT_REGULAR ||
                     st.code == PRFMOD_HARD_LINKS;
  if (st.host_error != 0 && !plain) {
    o->why += (st.code == PRFMOD_HOST_ERROR ? ": " : " (") + dos::host_error_text(st.host_error) +
              (st.code == PRFMOD_HOST_ERROR ? "" : ")");
  }
}

void add_reason(JsonObject* json, const Outcome& o) {
  JsonObject r;
  r.add_string("code", o.code);
  r.add_string("message", o.why);
  if (o.offset >= 0) r.add_number("offset", o.offset);
  if (o.line > 0) r.add_number("line", o.line);
  json->add_raw("reason", r.text());
}

// The JSON object of an operation, its fields up to the result.
JsonObject start_object(const Op* op) {
  JsonObject json;
  if (op == nullptr) return json;
  json.add_string("op", kind_name(op->kind));
  json.add_optional("file", op->file);
  json.add_optional("section", op->section);
  json.add_optional("key", op->key);
  if (op->kind == Kind::kSet) json.add_optional("value", op->value);
  return json;
}

// Completes an operation's JSON object and writes it. Returns whether it
// was written.
bool emit(JsonObject& json, const Outcome& o, long line) {
  json.add_number("status", o.status);
  json.add_string("result", o.result);
  if (!o.code.empty()) add_reason(&json, o);
  if (line > 0) json.add_number("line", line);
  const std::string text = json.text();
  return put_bytes(stdout, text.data(), text.size());
}

// Ends an operation: its reason when one is wanted, its JSON object with
// --json (held back while an atomic run has yet to commit). Returns its
// status; 1 when the object could not be written. `file` names the file
// term of a line refused before it made an operation.
int finish(const Op* op, Outcome& o, JsonObject& json, const char* file = "") {
  if (!o.code.empty() && o.status != 0 && reason_wanted(o.answer, o.near)) {
    write_reason(op != nullptr ? where_of(op->file) + ": " + asked(*op) : where_of(file), o.why);
  }
  if (!g_settings.json) return o.status;
  const long line = g_where.file != nullptr ? g_where.line : 0;
  if (g_hold_objects) {
    const bool change = op != nullptr && (op->kind == Kind::kSet || op->kind == Kind::kDelete ||
                                          op->kind == Kind::kDeleteSection);
    g_pending.push_back(Pending{json, o, line, change});
    return o.status;
  }
  return emit(json, o, line) ? o.status : 1;
}

// A line or a run refused by the front end itself, before or instead of a
// profile function. Returns 1.
int refuse_line(const Op* op, const char* code, const std::string& why, const char* file = "") {
  Outcome o;
  o.status = 1;
  o.result = "refused";
  o.code = code;
  o.why = why;
  JsonObject json = start_object(op);
  if (op == nullptr && *file != '\0') json.add_string("file", file, std::strlen(file));
  finish(op, o, json, file);
  return 1;
}

// Output that could not be written fails the operation whatever it found.
void output_failed(Outcome* o) {
  o->status = 1;
  o->result = "failed";
  o->code = "output-failed";
  o->why = "the result could not be written to standard output";
}

// The flags of the library's calls, from the settings.
unsigned call_flags() {
  return (g_settings.relaxed ? PRFMOD_RELAXED : 0u) | (g_settings.check ? PRFMOD_CHECK : 0u);
}

// Keeps what the library hands over: a value, or a listing's entries one
// after the other, each ended by a NUL.
int keep_text(void* ctx, const char* text, std::size_t len) {
  auto* kept = static_cast<std::string*>(ctx);
  try {
    kept->append(text, len);
    kept->push_back('\0');
  } catch (...) {
    return 1;
  }
  return 0;
}

int key_read(const Op& op) {
  Outcome o;
  JsonObject json = start_object(&op);
  std::string value;
  const int found = prfmod_read(g_txn, op.section, op.key, op.file, call_flags(), keep_text, &value);
  prfmod_status st;
  prfmod_last_status(&st);
  if (!value.empty()) value.pop_back();
  if (found && st.code == PRFMOD_OK) {
    o.result = "found";
  } else if (!found && op.kind == Kind::kReadDefault && *op.value != '\0') {
    // A profile that cannot be read counts as missing, as it always has.
    o.result = "default";
    value = op.value;
    take_reason(st, &o);
  } else {
    o.status = 1;
    o.answer = is_answer(st.code);
    o.result = st.code == PRFMOD_EMPTY_VALUE ? "empty" : o.answer ? "missing" : "failed";
    take_reason(st, &o);
    return finish(&op, o, json);
  }
  if (g_settings.json) {
    json.add_string("value", value);
  } else if (!put_bytes(stdout, value.data(), value.size())) {
    output_failed(&o);
  }
  return finish(&op, o, json);
}

// A listing is printed only once the library has read the section to its
// end: a listing from a profile read in part would look whole.
int list_section(const Op& op) {
  Outcome o;
  JsonObject json = start_object(&op);
  std::string kept;
  const int found = prfmod_list(g_txn, op.section, op.file, call_flags(), keep_text, &kept);
  prfmod_status st;
  prfmod_last_status(&st);
  if (!found) {
    o.status = 1;
    o.answer = is_answer(st.code);
    o.result = o.answer ? "missing" : "failed";
    take_reason(st, &o);
    return finish(&op, o, json);
  }
  o.result = "found";
  std::vector<std::string> entries;
  bool ok = true;
  for (std::size_t at = 0; at < kept.size(); at = kept.find('\0', at) + 1) {
    const std::size_t len = kept.find('\0', at) - at;
    if (g_settings.json) {
      entries.emplace_back(kept, at, len);
    } else {
      // A listing whose lines cannot all be delivered (a full disk, a closed
      // pipe) has failed, whatever the reader found.
      ok = put_bytes(stdout, kept.data() + at, len) && ok;
    }
  }
  if (!ok) output_failed(&o);
  if (g_settings.json) json.add_string_array("entries", entries);
  return finish(&op, o, json);
}

// Where a diff goes: standard output as it comes, or with --json the
// operation's object.
struct DiffSink {
  std::string text;
  bool failed = false;
};

int take_diff(void* ctx, const char* text, std::size_t len) {
  auto* sink = static_cast<DiffSink*>(ctx);
  if (g_settings.json) {
    try {
      sink->text.append(text, len);
    } catch (...) {
      return 1;
    }
    return 0;
  }
  // A diff that cannot be shown stops the change it shows.
  if (std::fwrite(text, 1, len, stdout) != len) {
    sink->failed = true;
    return 1;
  }
  return 0;
}

int change(const Op& op) {
  Outcome o;
  JsonObject json = start_object(&op);
  DiffSink diff;
  const char* value = op.kind == Kind::kSet ? op.value : nullptr;
  const int done = prfmod_write(g_txn, op.section, op.key, value, op.file, call_flags(),
                                g_settings.diff ? take_diff : nullptr, &diff);
  prfmod_status st;
  prfmod_last_status(&st);
  if (g_settings.diff && !g_settings.json && std::fflush(stdout) != 0) diff.failed = true;
  if (done != 0) {
    o.result = !st.changed ? "unchanged" : g_settings.check ? "would-change" : "changed";
  } else {
    o.status = 1;
    o.result = is_refusal(st.code) ? "refused" : "failed";
    take_reason(st, &o);
  }
  if (diff.failed) output_failed(&o);
  if (g_settings.json && !diff.text.empty()) json.add_string("diff", diff.text);
  return finish(&op, o, json);
}

int run(const Op& op) {
  switch (op.kind) {
    case Kind::kRead:
    case Kind::kReadDefault: return key_read(op);
    case Kind::kList: return list_section(op);
    default: return change(op);
  }
}

// Whether the term at `start` is quoted and its closing quote is followed
// by a character other than a blank, which the splitter would swallow.
bool swallows(const char* start) {
  if (start == nullptr || !dos::is_quote(*start)) return false;
  for (std::size_t offset = 0; start[offset + 1] != '\0'; ++offset) {
    const char* p = start + 1 + offset;
    if (ends_term(p, offset, *start)) return p[1] != '\0' && p[1] != ' ';
  }
  return false;
}

// Runs the operation line `l`; with `strict` (a command file's line), first
// refuses a line whose words cannot be what was meant.
int run_line(char* l, bool strict) {
  if (*l == '\0') return refuse_line(nullptr, "empty-line", "an empty line names no operation");
  char* pSection = nullptr;
  char* pKeyName = nullptr;
  char* pDefault = nullptr;
  char* dummy = nullptr;
  bool swallowed = swallows(l);
  char* pFileName = extractParam(&pSection, 1, l);
  swallowed = swallows(pSection) || swallowed;
  pSection = extractParam(&pKeyName, 1, pSection);
  int ini_key = 0;
  int ini_def = 0;
  if (pKeyName != nullptr) {
    swallowed = swallows(pKeyName) || swallowed;
    pKeyName = extractParam(&pDefault, 1, pKeyName);
    ini_key = 1;
  }
  if (pDefault != nullptr) {
    swallowed = swallows(pDefault) || swallowed;
    pDefault = extractParam(&dummy, 1, pDefault);
    ini_def = 1;
  }
  if (pSection == nullptr) {
    return refuse_line(nullptr, "one-term", "a line of one term names no operation", pFileName);
  }
  Op op{Kind::kList, pFileName, pSection, nullptr, nullptr};
  if (!ini_key) {
    const std::size_t n = std::strlen(pSection);
    if (n > 0 && pSection[n - 1] == '=') {
      pSection[n - 1] = '\0';
      op.kind = Kind::kDeleteSection;
    }
  } else if (char* eq = std::strchr(pKeyName, '=')) {
    *eq = '\0';
    op.key = pKeyName;
    op.kind = eq[1] != '\0' ? Kind::kSet : Kind::kDelete;
    if (op.kind == Kind::kSet) op.value = eq + 1;
  } else {
    op.key = pKeyName;
    op.kind = ini_def ? Kind::kReadDefault : Kind::kRead;
    op.value = ini_def ? pDefault : "";
  }
  if (strict) {
    if (swallowed) {
      return refuse_line(&op, "quote-inside-term",
                         "a quote closes inside a term, and the character after it would be lost: "
                         "end the term at its closing quote, or quote it whole");
    }
    const bool is_change = op.kind == Kind::kSet || op.kind == Kind::kDelete;
    if (is_change && pDefault != nullptr) {
      return refuse_line(&op, "text-after-key",
                         "text after the key term: quote a value that holds blanks, as in 'k=a b'");
    }
    if (op.kind == Kind::kReadDefault && dummy != nullptr) {
      return refuse_line(&op, "text-after-default",
                         "text after the default term: quote a default that holds blanks");
    }
  }
  return run(op);
}
}  // namespace

void signOn() {
  // One string, so that the unbuffered error stream takes it in one write
  // rather than one for each piece.
  std::fputs(
      "PRFMOD for "
      "DOS "
      "v1:1 (18-Dec-94) "
      "(c) the prfmod developers\n",
      stderr);
}

bool showHelp() {
  bool ok = true;
  for (const char* line : kHelp) ok = put_line(stdout, line) && ok;
  return ok;
}

void configure(const Settings& settings) { g_settings = settings; }

int refuse(const std::string& where, const char* code, const std::string& why) {
  if (reason_wanted(false, false)) write_reason(where, why);
  if (g_settings.json) {
    Outcome o;
    o.status = 1;
    o.result = "refused";
    o.code = code;
    o.why = why;
    JsonObject json;
    json.add_number("status", 1);
    json.add_string("result", o.result);
    add_reason(&json, o);
    const std::string text = json.text();
    put_bytes(stdout, text.data(), text.size());
  }
  return 1;
}

bool joinArguments(int count, const char* const* args, std::string* cmdbuf, std::string* why) {
  std::string& line = *cmdbuf;
  line.clear();
  auto refused = [&](int i, const char* reason) {
    if (why != nullptr) *why = "argument " + std::to_string(i + 1) + " (" + shown(args[i]) + ") " + reason;
    return false;
  };
  for (int i = 0; i < count; ++i) {
    if (opens_own_quote(args[i])) {
      int close = closing_argument(count, args, i);
      if (close < 0) {
        // Name the argument in which the quote closes too early.
        for (close = i; closing_argument(close + 1, args, i) == close + 1; ++close) {
        }
        return refused(close,
                       "closes the quote it opens before its end: the rest of it would be lost; "
                       "write the quote last, or quote the whole argument");
      }
      // The user's quote runs to the end of the line when nothing closes it.
      if (close == count) close = count - 1;
      for (; i < close; ++i) line.append(args[i]) += ' ';
      line += args[i];
    } else if (!append_term(&line, args[i], i + 1 == count)) {
      const std::size_t n = std::strlen(args[i]);
      if (n > 0 && args[i][n - 1] == '\\' && i + 1 < count) {
        return refused(i,
                       "ends in a backslash and is not the last: the backslash would keep the blank "
                       "after it in the term; drop the backslash or make it the last argument");
      }
      return refused(i,
                     "holds a blank and both kinds of quote: put a backslash before each blank, or "
                     "before each quote of one kind");
    }
    if (i + 1 < count) line += ' ';
  }
  return true;
}

int processargs(int count, const char* const* args) {
  std::string cmdbuf;
  std::string why;
  if (!joinArguments(count, args, &cmdbuf, &why)) {
    return refuse("the arguments", "arguments-not-whole", "cannot be carried whole: " + why);
  }
  return run_line(cmdbuf.data(), false);
}

char* extractParam(char** newstart, int removeQuotes, char* start) {
  if (start == nullptr) {
    if (newstart != nullptr) *newstart = nullptr;
    return nullptr;
  }
  char eop = ' ';
  bool quoted = *start == '\'' || *start == '"';
  char* term = start;
  char* p = start;
  if (quoted) {
    eop = *start;
    ++p;
    if (removeQuotes) term = p;
  }
  std::size_t offset = 0;
  while (*p != '\0' && !ends_term(p, offset, eop)) {
    ++p;
    ++offset;
  }
  if (quoted && *p == eop) {
    if (removeQuotes) *p = '\0';
    ++p;
  }
  char* rest = nullptr;
  if (*p != '\0') {
    *p = '\0';
    rest = p + 1;
  }
  if (newstart != nullptr) *newstart = rest;
  return term;
}

int processline(char* l) { return run_line(l, false); }

namespace {

// A command file's own failure, not one of its lines'. Returns 1.
int command_file_failed(const char* name, const char* code, const std::string& why) {
  const Where line = g_where;
  g_where = Where{};
  if (reason_wanted(false, false)) {
    write_reason(line.line > 0 ? shown(name) + ":" + std::to_string(line.line) : shown(name), why);
  }
  if (g_settings.json) {
    Outcome o;
    o.code = code;
    o.why = why;
    JsonObject json;
    json.add_string("command_file", name, std::strlen(name));
    json.add_number("status", 1);
    json.add_string("result", "failed");
    add_reason(&json, o);
    if (line.line > 0) json.add_number("line", line.line);
    const std::string text = json.text();
    put_bytes(stdout, text.data(), text.size());
  }
  return 1;
}

// Why a line read from a command file is not what its writer typed, or
// null when it is.
const char* garbled(const std::string& line, const dos::TextReader& in) {
  // A line with a NUL would end there and run what stands before it, one
  // with a CR inside it would run lines that a CR-only line end kept apart
  // as one, and one with malformed UTF-16 would set or look for a U+FFFD
  // that the file does not hold: commands that were never written.
  if (line.find('\0') != std::string::npos) return "the line holds a NUL byte";
  if (in.line_has_stray_cr()) return "the line holds a CR that is not part of its line end";
  if (in.malformed_at() < in.offset()) return "the line holds malformed UTF-16";
  return nullptr;
}

}  // namespace

namespace {

// A command file's transaction, for as long as its lines run.
class Transaction {
 public:
  explicit Transaction(bool wanted) {
    if (wanted) g_txn = prfmod_begin(g_settings.check ? PRFMOD_CHECK : 0u);
    ok_ = !wanted || g_txn != nullptr;
  }
  ~Transaction() {
    prfmod_end(g_txn);
    g_txn = nullptr;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Writes the held objects of an atomic run: a change not written, because
// a line or the commit failed, fails with `why`.
void emit_pending(bool committed, const Outcome& why) {
  for (Pending& p : g_pending) {
    if (!committed && p.change && p.outcome.status == 0 && std::strcmp(p.outcome.result, "changed") == 0) {
      p.outcome.status = 1;
      p.outcome.result = "failed";
      p.outcome.code = why.code;
      p.outcome.why = why.why;
      p.outcome.offset = why.offset;
      p.outcome.line = why.line;
    }
    emit(p.json, p.outcome, p.line);
  }
  g_pending.clear();
}

// Runs the lines of `in`, a command file named `name`, until one fails.
// Returns the status of the last line run; stores how many lines it read.
int run_lines(const char* name, dos::TextReader& in, long* number) {
  std::string line;
  int rc = 0;
  while (rc == 0 && in.read_line(line)) {
    g_where = Where{name, ++*number};
    if (const char* why = garbled(line, in)) {
      rc = refuse_line(nullptr, "garbled-line", why);
    } else {
      rc = run_line(line.data(), true);
    }
  }
  return rc;
}

}  // namespace

int processfile(const char* name) {
  dos::TextReader in;
  errno = 0;
  if (!in.open(name)) {
    std::string why = "the command file cannot be opened";
    if (errno != 0) why += ": " + dos::host_error_text(errno);
    return command_file_failed(name, "command-file-open", why);
  }
  Transaction txn(g_settings.atomic || g_settings.check);
  if (!txn.ok()) return command_file_failed(name, "no-memory", "out of memory");
  g_hold_objects = g_settings.atomic && g_settings.json;
  long number = 0;
  int rc = run_lines(name, in, &number);
  g_where = Where{name, number + 1};
  if (rc == 0 && in.error()) {
    rc = command_file_failed(name, "command-file-read", "the command file could not be read to its end");
  }
  g_where = Where{};
  if (rc == 0 && number == 0)
    rc = command_file_failed(name, "command-file-empty", "the command file holds no line");
  // All lines or none: the changes are written only once every line has
  // succeeded.
  Outcome not_written;
  not_written.code = "not-committed";
  not_written.why = "not written: a line of the command file failed";
  if (g_settings.atomic && rc == 0 && !prfmod_commit(g_txn)) {
    prfmod_status st;
    prfmod_last_status(&st);
    take_reason(st, &not_written);
    not_written.why = "the changes could not be written: " + not_written.why;
    if (reason_wanted(false, false)) write_reason(shown(name), not_written.why);
    rc = 1;
  }
  g_hold_objects = false;
  emit_pending(rc == 0, not_written);
  return rc;
}

}  // namespace prfmod
