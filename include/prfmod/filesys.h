// prfmod file utilities: operations on DOS-style file names and paths, and
// probes of the directory search.
//
// The name helpers treat only the backslash as a path separator; a slash or
// a drive colon is an ordinary character to them. A result that is a
// position in a path points into the caller's string. Letters keep their
// case. Unless a contract says otherwise, every string argument must be a
// valid NUL-terminated string, never null, and the room in every buffer is
// the caller's to provide.
//
// The functions have C linkage, and this header compiles as C99 and as C++.
// None throws: allocation goes through malloc(3), whose failure gives the
// result each contract states.
//
// Threads: the name helpers and GetPath work on the caller's strings alone,
// and MakeDOSFileName on those and validOtherChars, which never changes; any
// number of threads may call them at once, as long as no two change the same
// string. The probes keep a search's whole state in the caller's ffblk:
// searches in different records may run on different threads at once; one
// record must not be used by two threads at once. Relative paths are
// resolved against the process's current directory, which all threads share.
#ifndef PRFMOD_FILESYS_H_
#define PRFMOD_FILESYS_H_

#include <stdint.h>

#include "prfmod/api.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Directory part ------------------------------------------------------

// Writes the directory part of `fullname` (everything up to and including
// its last backslash, or the empty string when it has none) into `path` and
// returns `path`. `path` needs room for all of `fullname` and its NUL, since
// `fullname` is copied whole and then cut. With a null `path`, a buffer of
// strlen(fullname) + 1 bytes is taken with malloc(3) and returned; the
// caller frees it. Returns null only when that allocation fails.
// On Windows, windows.h declares a GDI function of this name: a file that
// includes both defines NOGDI first.
PRFMOD_API char* GetPath(char* path, const char* fullname) PRFMOD_NOEXCEPT;

// ---- File-name helpers ---------------------------------------------------

// The characters besides the ASCII letters that MakeDOSFileName copies into
// a name: "~!@#$%^&()-_{}'0123456789" (25 characters and the NUL). Never
// changed.
PRFMOD_API extern const char validOtherChars[];

// Builds a DOS-style name from the text `orgfilename` and returns the buffer
// that holds it. Letters A-Z and a-z and the characters of validOtherChars
// are copied; every other byte is dropped. The first dot that follows at
// least one copied character starts the extension; leading dots and every
// later dot are dropped. The name takes at most 8 copied characters and the
// extension at most 4; the rest of the text is ignored. The dot test runs
// after every consumed character, so a dot right after the eighth name
// character still starts an extension, but any other character there ends
// the text: the name stops at 8 and the default extension is used. Paths get
// no special treatment ("C:\DIR\F.TXT" gives "CDIRF.TXT").
//
// When the text starts no extension, the result is the name, a dot (unless
// `defext` starts with one) and the whole of `defext`, neither filtered nor
// shortened: "report" with "ini" or ".ini" gives "report.ini", with "" gives
// "report.". `defext` is read only in that case.
//
// `newfilename` receives the result and is returned; it needs room for the
// result: at most 14 bytes when the text supplies the extension, at most
// strlen(defext) + 10 when the default extension is used. With a null `newfilename` the result goes into a
// buffer from malloc(3) of at least 14 bytes (more when a long default extension needs it), which the caller
// frees; null is returned only when that allocation fails. A null `orgfilename` breaks the contract: the
// program stops with an assertion message on stderr and exit status 3, in every build.
PRFMOD_API char* MakeDOSFileName(char* newfilename, const char* orgfilename,
                                 const char* defext) PRFMOD_NOEXCEPT;

// Replaces the extension of the last path component of `file` by `ext`
// (given without a dot), in place, and returns `file`. A component without a
// dot gets one: "report" with "ini" gives "report.ini". A longer old
// extension is cut where the new one ends; an empty `ext` leaves the dot; a
// leading dot in `ext` gives two dots in a row. `file` needs room for the
// result.
PRFMOD_API char* SetFileExt(char* file, const char* ext) PRFMOD_NOEXCEPT;

// The file-name part of `fullname`: a pointer to the character after its
// last backslash (the terminating NUL when the path ends in one), or
// `fullname` itself when it holds no backslash.
//
// C gets one function that takes a const string and returns a plain pointer
// into it, as strrchr(3) does; C++ gets the pair of overloads that keeps the
// constness of the argument, the const one being that same function.
#ifdef __cplusplus
PRFMOD_API const char* QueryFilename(const char* fullname) noexcept;
#else
PRFMOD_API char* QueryFilename(const char* fullname);
#endif

// The extension of the last path component of `fullname`: a pointer to the
// last dot when it stands after the last backslash (or there is none), else
// to the terminating NUL, which reads as an empty extension. A dot in a
// directory name is never taken for the extension. C and C++ see it as they
// see QueryFilename.
#ifdef __cplusplus
PRFMOD_API const char* QueryFileExt(const char* fullname) noexcept;
#else
PRFMOD_API char* QueryFileExt(const char* fullname);
#endif

// Removes one leading dot from `s` in place, if it starts with one, and
// returns `s`.
PRFMOD_API char* NoDot(char* s) PRFMOD_NOEXCEPT;

// ---- Directory probes ----------------------------------------------------
//
// The probes ask the host's directory search about the entries of one
// directory. A path's last component (after its last slash or backslash) is
// a name or a pattern: letters match either case (ASCII only), '?' matches
// exactly one character, '*' any run of characters, and a pattern that ends
// in ".*" also matches a name without a dot ("*.*" matches every name). The
// rest of the path names the directory, the current one when there is no
// separator; wildcards there are ordinary characters. Entries come in the
// order the host's directory listing gives, "." and ".." included.
//
// Each entry has a DOS attribute byte: 0x01 read-only (the owner may not
// write it), 0x02 hidden (its name begins with a dot; "." and ".." are not
// hidden), 0x04 system (neither a regular file nor a directory: a FIFO, a
// socket, a device, a symbolic link that leads nowhere), 0x10 directory,
// 0x20 archive (a regular file the owner may execute). Symbolic links are
// followed. A search with attribute mask `m` yields an entry only when each
// of the entry's hidden, system and directory bits is also set in `m`; the
// read-only and archive bits never keep an entry out. An ordinary file is
// an entry that a search with mask 0 yields: a regular file, possibly
// read-only or archive, whose name does not begin with a dot.

// A directory-search record: the entry a search found, and the state from
// which the search goes on. A plain value: it may be copied, and dropped at
// any point without closing anything; searches in different records are
// independent.
typedef struct ffblk {
  // The search state, the host layer's own: where and what it looks for and
  // how far it has come. Callers leave it alone.
  struct {
    char where[4096 + 1];  // directory part, NUL, pattern, NUL
    int64_t position;      // offset in the directory listing to go on from
    int mask;              // the attribute mask the search started with
  } ff_reserved;
  signed char ff_attrib;  // the entry's attribute byte
  uint16_t ff_ftime;      // last write, local time: hour << 11 | minute << 5 | second / 2
  uint16_t ff_fdate;      // last write: (year - 1980) << 9 | month << 5 | day
  int32_t ff_fsize;       // size in bytes of a regular file (at most
                          // 2147483647, larger sizes give that); 0 for others
  char ff_name[256];      // the entry's name as the directory holds it, NUL-terminated
} ffblk;

// Returns -1 (all bits set, a true value) when `name` (a name, path or
// pattern) matches exactly one ordinary file, and 0 when it matches none or
// more than one, or the search fails for any reason (missing directory,
// unusable path); errno is then left as the failed search set it.
PRFMOD_API int FileExists(const char* name) PRFMOD_NOEXCEPT;

// Returns the size in bytes of the first ordinary file that `name` (a name,
// path or pattern) matches, as ff_fsize gives it, but 0 when `name` is
// byte for byte the entry's name as the directory holds it: REPORT.TXT
// spelled so in the current directory gives 0, while report.txt, .\REPORT.TXT
// or REP*.TXT give its size. Also 0 when nothing matches or the search fails
// (errno as the failed search set it), and for an empty file.
PRFMOD_API int32_t FileSize(const char* name) PRFMOD_NOEXCEPT;

// Starts a search in `fh` (whatever it held before) for the entries that
// `path` matches and whose attribute byte equals `attr` exactly, every bit
// included; `attr` also serves as the search's attribute mask. Returns 0 with
// `fh` describing the first such entry, or -1 when there is none or the search
// fails (errno set). The byte is compared as a signed 8-bit number, so an
// `attr` from 128 to 255 never matches. `fh` is the caller's and needs no
// release.
PRFMOD_API int exactfindfirst(const char* path, ffblk* fh, int attr) PRFMOD_NOEXCEPT;

// Goes on with the search in `fh`, which must come from an exactfindfirst or
// exactfindnext that returned 0: finds the next entry, in directory order,
// whose attribute byte equals that of the entry `fh` describes now. Returns 0
// with `fh` describing it, or -1 when the search has run out or fails (errno
// set); after -1 the search is over.
PRFMOD_API int exactfindnext(ffblk* fh) PRFMOD_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"

inline char* QueryFilename(char* fullname) noexcept {
  return const_cast<char*>(QueryFilename(static_cast<const char*>(fullname)));
}

inline char* QueryFileExt(char* fullname) noexcept {
  return const_cast<char*>(QueryFileExt(static_cast<const char*>(fullname)));
}
#endif

#endif  // PRFMOD_FILESYS_H_
