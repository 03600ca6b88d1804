// The prfmod command's front end: the banner, the help text, the joining of
// command-line arguments into an operation line, the splitting of an
// operation line into terms, the dispatch of one operation to the profile
// engine, command files, and the reasons and JSON results of the options.
//
// An operation line holds up to four blank-separated terms: file, section,
// key, default. The key term `key=value` sets a key, `key=` deletes one; a
// section term ending in `=` with no key term deletes the section; without a
// key term the section is listed. Single or double quotes keep blanks inside
// a term.
//
// These functions write to standard output (help, values, listings, JSON
// objects, diffs) and the error stream (banner, reasons) only; each line
// written is flushed at once and ends with LF. Statuses are 0 for success
// and 1 for failure, nothing else. Without options no failure writes a
// message unless the error stream is a terminal (see Settings).
#ifndef PRFMOD_CLI_FRONTEND_H_
#define PRFMOD_CLI_FRONTEND_H_

#include <string>

namespace prfmod {

// How a run reports, from its options. The defaults are the specified
// command line's: values and listings on standard output, no reasons.
struct Settings {
  bool json = false;      // one JSON object per operation instead of values
  bool check = false;     // run to the commit and stop: nothing written
  bool diff = false;      // a unified diff of each change
  bool relaxed = false;   // the common dialect (blanks around names, comments)
  bool atomic = false;    // a command file as one transaction
  bool quiet = false;     // no reasons at all
  bool verbose = false;   // the reason of every failure
  bool terminal = false;  // the error stream is a terminal: errors and near
                          // misses write their reasons
};

// Sets how the operations after it report. Not thread-safe: the front end
// serves one run.
void configure(const Settings& settings);

// Refuses the run before any operation: writes the reason line
// `prfmod: WHERE: WHY` to the error stream when the settings want an
// error's reason, and with --json an object with the result "refused" and
// the reason `code`. Returns 1, the run's status.
int refuse(const std::string& where, const char* code, const std::string& why);

// Writes the one-line banner to the error stream.
void signOn();

// Writes the 23-line help text to standard output. Returns whether every
// line was written.
bool showHelp();

// Joins `count` arguments (non-null, NUL-terminated) into the operation line
// `*cmdbuf`, one blank between each two, so that extractParam splits every
// argument back off whole: never cut, never merged with the next one, not a
// character gained or lost. The form of each term:
// - An argument without a blank is appended as it is.
// - An argument with a blank is enclosed in double quotes; in single quotes
//   when it holds a double quote with no backslash just before it; or, when
//   both kinds of quote occur that way, appended as it is if a backslash
//   stands before each of its blanks and it does not begin with a quote.
//   When it is the last argument and ends in a backslash, its closing quote
//   is left off: a quote after a backslash would not close the term, and an
//   unclosed one runs to the end of the line.
// - An argument without a blank that begins with a quote opens a quote of
//   the user's own, as on an operation line: it and the arguments after it,
//   up to the one that ends with the next such quote not preceded by a
//   backslash, are appended as they are and split back as one term, the
//   text between the two quotes. When no argument closes the quote, the term
//   runs to the end of the line. So `'my` and `section'` give `my section`.
// Returns false, with `*cmdbuf` of no use, when some argument cannot come
// back whole: one outside a quote of the user's own that ends in a
// backslash and is not the last (the backslash would keep the blank or
// quote after it in the term); one with a blank that none of the forms
// above carries; or a quote of the user's own that closes before the end of
// an argument (the rest of that argument would be lost or become a term of
// its own). No length limit.
// When `why` is not null, a refusal stores there which argument could not
// be carried and why.
bool joinArguments(int count, const char* const* args, std::string* cmdbuf, std::string* why = nullptr);

// Runs the operation given by `count` command-line arguments: joins them
// with joinArguments and runs the line with processline. Returns the
// status of processline; 1, with no profile function called and nothing
// written on standard output (but a reason, or a JSON object), when the
// arguments cannot be joined.
int processargs(int count, const char* const* args);

// Splits the next term off the text at `start`, in place: writes a NUL where
// the term ends and returns a pointer to its first character (an empty term
// is an empty string). `*newstart` (when `newstart` is not null) receives
// where the rest of the text begins, or null when no term follows.
// - An unquoted term ends at the next blank; the blank becomes the NUL.
// - A term that starts with ' or " ends at the next such quote; with
//   `removeQuotes` non-zero the term excludes both quotes, else it keeps
//   them. The one character after the closing quote, normally the
//   separating blank, is consumed whatever it is. A quote never closed makes
//   the term run to the end of the text, and no term follows.
// - A backslash just before the delimiter makes the delimiter part of the
//   term; the backslash stays too.
// A null `start` gives null (and null in `*newstart`).
char* extractParam(char** newstart, int removeQuotes, char* start);

// Runs one operation line `l` (non-null, changed in place by the splitting):
// makes at most one call of the profile library with the file term as the
// profile's path, and writes a read's result to standard output, one line
// per value or listing entry, whole however long (a listing only once the
// section was read to its end), or with --json one object.
// Returns 0 when the call succeeded and, for a read, found a value that is
// not empty (or used a default that is not) and its result was written
// whole to standard output; else 1. Also 1, with no call, for an empty
// line or a line of one term.
int processline(char* l);

// Runs the command file `name` (a DOS path, non-null) line by line through
// processline, stopping at the first line whose status is 1. A line whose
// words cannot be what was meant is not run and has status 1: one where a
// quote closes inside a term (the splitter would swallow the character
// after it), a set or delete with a term after its key term, a read with a
// term after its default term. With the atomic setting, or the check
// setting, the lines run in one transaction: each sees what the lines
// before it changed, and the changes are written (atomic) only once every
// line has succeeded. Lines are read
// whole, of any length, as DOS text (CRs dropped, a Ctrl-Z ends the file),
// in UTF-8 or, after a UTF-16 mark, decoded from UTF-16; text after the last
// line end is a line only when it is not empty. A line that holds a NUL, a
// CR that is not part of its line end (one that text of the line follows,
// as CR-only line ends do), or an unpaired surrogate of its UTF-16, is not
// run and has status 1.
// Returns the status of the last line run; 1 when the file cannot be opened,
// holds no line, or cannot be read to its end.
int processfile(const char* name);

}  // namespace prfmod

#endif  // PRFMOD_CLI_FRONTEND_H_
