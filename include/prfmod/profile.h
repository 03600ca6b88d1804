// prfmod profile engine: reading and changing Windows-style profile files.
//
// A profile is DOS text: `[section]` header lines, each followed by
// `key=value` lines. Every call opens the named profile, works through it in
// one forward pass, closes it and returns; nothing is cached between calls.
// Section names and keys match when they are equal after folding the ASCII
// letters a-z to A-Z; nothing is trimmed (<prfmod/status.h> has reads and
// writes in the common dialect, which trims). A line longer than 255
// characters is one line, known by its first 255 characters: never a
// section header, a key line when they hold '='; a key line's value is the
// whole rest of the line. A UTF-8 byte-order mark at the start of a
// profile is no part of its text. A profile that starts with a UTF-16
// byte-order mark (FF FE or FE FF) is read as its text in UTF-8: the text
// rules, the classifier, names, values and every count of characters apply
// to that text, each unpaired surrogate of malformed UTF-16 reads as U+FFFD
// and an odd last byte is left out. Names, keys, values and defaults are
// bytes, UTF-8 for text beyond ASCII. Results are 16-bit, as the profile API
// has always had them.
//
// The calls have C linkage, and this header compiles as C99 and as C++;
// C++ programs also get the line classifier INI_String
// (<prfmod/ini_string.h>). No function prints, throws or exits: a shortage
// of memory gives a failure result, as stated with each call.
//
// Threads: the calls keep no state of their own between or during calls, so
// any number of threads may call them at once, on different profiles or on
// the same one. Readers take no lock and see a profile either as it was
// before a rewrite or as it is after it, whole. Writers on one profile take
// turns through a lock on an open file description that each call makes for
// itself, so two writers in one process exclude each other just as writers
// in two processes do. Relative file names are resolved against the
// process's current directory, which all threads share. No call may be made
// from a signal handler.
//
// File names are host paths in which a backslash also separates directories.
#ifndef PRFMOD_PROFILE_H_
#define PRFMOD_PROFILE_H_

#include <stdint.h>

#include "prfmod/api.h"

#ifdef __cplusplus
#include "prfmod/ini_string.h"

extern "C" {
#endif

// Reads from the profile `lpFileName` either one key's value (`lpKeyName`
// given) or a section listing (`lpKeyName` null) of section
// `lpApplicationName` into `lpReturnedString`, a buffer of `nsize` bytes.
//
// - Key read: the value of the first line of that key in the first section
//   of that name, however long, cut to nsize - 1 bytes. Returns the length
//   copied; 0 for an empty value (the default is then not used). A cut
//   value gives nsize - 1, as the Windows call does, except in a UTF-16
//   profile: there a cut never ends inside a character (the text is its
//   UTF-8), so it may give up to 3 bytes fewer. prfmod_last_status() tells
//   the whole value's length, so a caller can tell a cut value (length
//   above the result) and ask again with a larger buffer or prfmod_read().
// - Listing: every key line of the section as read, whole, each followed by
//   a NUL, then one more NUL. Returns the bytes the entries took, their
//   NULs included and the final NUL not; nsize - 1 when the buffer filled
//   (the last entry may then be cut; in a UTF-16 profile on a character's
//   end, which may leave up to 3 bytes of the buffer unused and the result
//   lower by as much).
// - Nothing found (no such file, section or key; a listing of a section
//   without key lines): `lpDefault` is copied as one string, cut to
//   nsize - 1 characters, and its length returned; with a null `lpDefault`
//   returns 0 and leaves the buffer untouched.
// - nsize below 4, or a null section name, buffer or file name: returns 0,
//   reads nothing, leaves the buffer untouched.
// Never writes outside the nsize bytes of `lpReturnedString`, and never
// creates a file. A profile that cannot be opened (for want of memory too)
// counts as no such file, and so does one in which a read error comes
// before the call has its answer (a key read stops reading at the key's
// line): no value or listing is ever taken from a profile read in part.
// With a null `lpDefault`, a listing cut short so may have written into the
// buffer. prfmod_last_status() says what was found (PRFMOD_OK,
// PRFMOD_EMPTY_VALUE, PRFMOD_NO_SECTION, PRFMOD_NO_KEY with a near miss)
// or why the profile could not be read, also when the default was given.
PRFMOD_API int16_t WinINI_GetProfileString(const char* lpApplicationName, const char* lpKeyName,
                                           const char* lpDefault, char* lpReturnedString, int16_t nsize,
                                           const char* lpFileName) PRFMOD_NOEXCEPT;

// Reads the value of `lpKeyName` in section `lpApplicationName` as an integer:
// at most 49 characters of it are converted like strtol with base 0, clamped
// to 32 bits and then cut to the low 16 bits. Returns `nDefault` when the
// value is empty or nothing was found (also when the value is literally
// "$DEF$"). With a null `lpKeyName` converts the first entry of the section
// listing, that is the section's first key line.
PRFMOD_API int16_t WinINI_GetProfileInt(const char* lpApplicationName, const char* lpKeyName,
                                        int16_t nDefault, const char* lpFileName) PRFMOD_NOEXCEPT;

// Changes the profile `lpFileName` by rewriting it whole:
// - `lpKeyName` and `lpString` given: sets the key. Every line of that key in
//   the first section of that name becomes `lpKeyName=lpString`; without one,
//   the line goes after the section's last non-empty line; without the
//   section, an empty line (unless the file already ends in one),
//   `[lpApplicationName]` and the key line are appended.
// - `lpKeyName` given, `lpString` null: drops every line of that key from
//   that section.
// - `lpKeyName` null: drops the section: its header, the empty lines just
//   above it and every line after it up to its last non-empty line; the
//   empty lines after that stay (before the next header, or at the end).
// The new profile has CR LF line ends, unless the old one held an LF and no
// CR anywhere: then LF line ends, new and changed lines included. It keeps a
// byte-order mark at its start; every line but those changed comes back
// whole, and a key line of any length is written whole. A UTF-16 profile is
// written in UTF-16 of the same byte order. When it would change no line,
// nothing is written and the profile keeps its bytes, inode and times: when
// it would hold exactly the old profile's bytes, or differ from them only by
// the Ctrl-Z that ended the old profile, by CRs after its last line end,
// by a line end after a last line that had none (CRs that end that line
// begin it), or by the form of line
// ends (a run of CRs ending at an LF and a lone LF each count as one line
// end, whatever the CRs; in UTF-16, in code units). Deciding so takes no
// lock. Otherwise it is made in the
// profile's directory and replaces the old one in one step, with the old
// one's permission bits, owner, group, ACL and extended attributes; a
// symbolic link stays a link and its target is rewritten. Writers on one
// profile take turns from their first change on, waiting at most 20 seconds
// for another's lock. This call is prfmod_write (<prfmod/status.h>) with no
// transaction, flags or diff; prfmod_last_status() tells why it failed.
// Returns 1 when the profile was rewritten, or already held the result (also
// when there was nothing to delete), whatever its owner, folder or links in
// that case. Returns 0 with the profile unchanged byte for byte and no file
// left behind when: the section name or the file name is null; a set would
// write what reads back as something else (a section name, key or value
// holding CR, LF or Ctrl-Z, a key holding '=', a key line that is a section
// header, a new section header longer than 255 characters, a key that puts
// '=' past the 255th character, where a read no longer sees it; in a UTF-16
// profile, a section name, key or value that is not well-formed UTF-8; a
// delete is never refused for its names); the profile does not exist (it is
// never created), is not a regular file, cannot be opened (the kernel's
// protections for symbolic links apply), has more than one hard link and
// would change, or holds what its copy would lose (a NUL before any Ctrl-Z, a
// byte other than Ctrl-Z after the first Ctrl-Z, a CR that is not part of a
// line end, which is a run of CRs that ends at an LF or at the end of the
// data, malformed UTF-16 anywhere in a UTF-16 profile); another process holds
// its lock for longer than the wait; the new file cannot be given the
// profile's owner, group, ACL, extended attributes or permission bits (as
// when the process is neither the owner nor root); or any step of the rewrite
// fails (new file, write, the process's file-size limit, which never raises
// SIGXFSZ, fsync, rename, a read error, a shortage of memory). The one
// exception: when only the final sync of the directory fails, the new profile
// is in place and still 0 is returned, since it may not survive a crash.
PRFMOD_API int16_t WinINI_WriteProfileString(const char* lpApplicationName, const char* lpKeyName,
                                             const char* lpString, const char* lpFileName) PRFMOD_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PRFMOD_PROFILE_H_
