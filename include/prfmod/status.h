/* What prfmod's last call did and why.
 *
 * The Windows-style entry points of <prfmod/profile.h> keep their results
 * exactly; after each of them the calling thread can ask
 * prfmod_last_status() what happened. The status belongs to
 * the thread: another thread's calls never change it.
 *
 * The codes are a stable list: a code keeps its number and its name in
 * every later version; new codes are only ever added at the end. */
#ifndef PRFMOD_STATUS_H_
#define PRFMOD_STATUS_H_

#include <stddef.h>
#include <stdint.h>

#include "prfmod/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a call found or why it failed. */
enum prfmod_code {
  PRFMOD_OK = 0,              /* done; for a read, the value was found  */
  PRFMOD_NO_FILE = 1,         /* the profile does not exist             */
  PRFMOD_NO_FOLDER = 2,       /* a folder on the profile's path is missing */
  PRFMOD_DENIED_READ = 3,     /* permission denied reading the profile  */
  PRFMOD_DENIED_FOLDER = 4,   /* permission denied writing its folder   */
  PRFMOD_DENIED_OWNER = 5,    /* its owner or group cannot be carried   */
  PRFMOD_DENIED_ACL = 6,      /* its ACL or permission bits cannot be carried */
  PRFMOD_DENIED_ATTRS = 7,    /* its extended attributes cannot be carried */
  PRFMOD_NO_SECTION = 8,      /* read: no such section                  */
  PRFMOD_NO_KEY = 9,          /* read: no such key in the section       */
  PRFMOD_EMPTY_VALUE = 10,    /* read: the key's value is empty         */
  PRFMOD_BAD_NUL = 11,        /* refused: a NUL byte at `offset`        */
  PRFMOD_BAD_AFTER_EOF = 12,  /* refused: text after the Ctrl-Z at `offset` */
  PRFMOD_BAD_CR = 13,         /* refused: a CR not part of a line end, at `line` */
  PRFMOD_BAD_UTF16 = 14,      /* refused: malformed UTF-16 at `offset`  */
  PRFMOD_UTF16_NO_MARK = 15,  /* refused: UTF-16 without its byte-order mark */
  PRFMOD_SET_LINE_BREAK = 16, /* set refused: CR, LF or Ctrl-Z in a name or value */
  PRFMOD_SET_KEY_EQUALS = 17, /* set refused: '=' in the key            */
  PRFMOD_SET_HEADER = 18,     /* set refused: the key line reads as a header */
  PRFMOD_SET_TOO_LONG = 19,   /* set refused: a header or '=' past character 255 */
  PRFMOD_SET_NOT_UTF8 = 20,   /* set refused: not UTF-8, in a UTF-16 profile */
  PRFMOD_HARD_LINKS = 21,     /* more than one hard link                */
  PRFMOD_NOT_REGULAR = 22,    /* not a regular file (folder, FIFO, device) */
  PRFMOD_LOCK_TIMEOUT = 23,   /* another writer held the lock for 20 s  */
  PRFMOD_NO_SPACE = 24,       /* out of space (or over a size limit)    */
  PRFMOD_NO_MEMORY = 25,      /* out of memory                          */
  PRFMOD_HOST_ERROR = 26,     /* any other host error: see `host_error` */
  PRFMOD_REPLACED = 27,       /* another program replaced the profile meanwhile */
  PRFMOD_FOLDER_SYNC = 28,    /* the new profile is in place, its folder not synced */
  PRFMOD_BAD_CALL = 29,       /* a null name, or a buffer too small     */
  PRFMOD_READ_ERROR = 30,     /* the profile could not be read to its end */
  PRFMOD_SET_COMMENT = 31     /* set refused: the key line would read as a comment
                                 (PRFMOD_RELAXED) */
};

/* The status of the calling thread's last call. */
typedef struct prfmod_status {
  int code;            /* an enum prfmod_code                          */
  int host_error;      /* errno, or the Windows error code; 0 when none */
  int64_t offset;      /* byte offset of refused content; -1 when none */
  int64_t line;        /* 1-based line of refused content; 0 when none */
  int changed;         /* set or delete: 1 when the profile was (or, in a
                          check, would be) rewritten; else 0           */
  uint64_t length;     /* key read: the whole value's length in bytes  */
  const char* near;    /* NO_KEY: the spelling of a key line that differs
                          from the name asked only by blanks around it;
                          else null. Valid until the thread's next call. */
} prfmod_status;

/* Copies the calling thread's last status into `*st` (non-null). Before
 * any call, the status is PRFMOD_OK with nothing else set. */
PRFMOD_API void prfmod_last_status(prfmod_status* st) PRFMOD_NOEXCEPT;

/* The stable short name of `code` ("no-such-file", ...), and its text
 * ("no such file"). Unknown codes give "unknown" and "unknown error".
 * Both are static strings. */
PRFMOD_API const char* prfmod_code_name(int code) PRFMOD_NOEXCEPT;
PRFMOD_API const char* prfmod_code_text(int code) PRFMOD_NOEXCEPT;

/* Flags of the calls below. */
#define PRFMOD_CHECK 0x1u   /* run to the commit and stop: nothing written */
#define PRFMOD_RELAXED 0x2u /* the common dialect: blanks around names, ; and # comments */

/* Receives text: a whole value, one listing entry, or one line of a diff
 * (with its LF). `text` points at `len` bytes followed by a NUL, valid
 * only during the call; a value or entry holds no NUL, since a line's text
 * ends at its first NUL. Returns 0 to go on, non-zero to stop the call (which then fails
 * with PRFMOD_HOST_ERROR). */
typedef int (*prfmod_text_fn)(void* ctx, const char* text, size_t len);

/* A transaction: changes made through it are seen by the later calls
 * through it and are written only by prfmod_commit(). May be null in every
 * call below, which then stands alone. */
typedef struct prfmod_txn prfmod_txn;

/* The common dialect (PRFMOD_RELAXED), for reads and writes alike: a line
 * is classified with the blanks and tabs at its ends dropped; one that then
 * opens with ';' or '#' is a comment, never a key line; section names and
 * keys, in the profile and as asked for, are compared with the blanks and
 * tabs at their ends dropped; a keyed read drops the blanks and tabs that
 * open a value before the value rule (one opening quote, the blanks and
 * tabs at the end, one closing quote). So `memory_limit = 128M` is the key
 * memory_limit with the value 128M. Without the flag names are compared
 * whole and there are no comments: that line holds the key "memory_limit "
 * and the value " 128M". */

/* Reads the value of `key` in `section` of `file` and hands it whole, of
 * any length, to `fn` (which may be null: the status then still gives the
 * length) once; an empty value too, as no bytes. The first section of that
 * name and its first line of that key count. `flags`: PRFMOD_RELAXED;
 * PRFMOD_CHECK changes nothing for a read. Returns 1 when found, with code
 * PRFMOD_OK, or PRFMOD_EMPTY_VALUE for an empty value, and the value's
 * length in the status. Returns 0 when not, the status saying why:
 * PRFMOD_NO_SECTION, PRFMOD_NO_KEY (with `near` when a key line of the
 * section differs from `key` only by blanks or tabs around it),
 * the host's reason when the profile cannot be opened (PRFMOD_NO_FILE,
 * PRFMOD_DENIED_READ, PRFMOD_NOT_REGULAR...), PRFMOD_READ_ERROR when it
 * cannot be read to the value's end, PRFMOD_NO_MEMORY, PRFMOD_BAD_CALL for
 * a null section, key or file or an unknown flag, PRFMOD_HOST_ERROR when
 * `fn` stopped the call. Memory: the value and a fixed amount. */
PRFMOD_API int prfmod_read(prfmod_txn* txn, const char* section, const char* key, const char* file,
                           unsigned flags, prfmod_text_fn fn, void* ctx) PRFMOD_NOEXCEPT;

/* Hands every key line of the first section named `section` in `file` to
 * `fn`, one entry each, in order: the whole line as read, of any length
 * (its text up to a NUL in it). Comment lines (PRFMOD_RELAXED) are not key
 * lines. Returns 1 when the section has key lines; 0 when not (code
 * PRFMOD_NO_SECTION or PRFMOD_NO_KEY) or on the failures of prfmod_read.
 * On PRFMOD_READ_ERROR and PRFMOD_HOST_ERROR, `fn` may have had some of
 * the entries: they are no listing. Memory: the longest entry and a fixed
 * amount, however many entries. */
PRFMOD_API int prfmod_list(prfmod_txn* txn, const char* section, const char* file, unsigned flags,
                           prfmod_text_fn fn, void* ctx) PRFMOD_NOEXCEPT;

/* Sets (`key` and `value`), deletes a key (`value` null) or deletes a
 * section (`key` null), as WinINI_WriteProfileString does; `flags`:
 * PRFMOD_RELAXED, in which a set that replaces a key line keeps the line's
 * text up to its old value (the key as spelled, indentation, the blanks
 * around '=') and writes the new value after it, a new key line is spaced
 * as the section's first key line, names are written as compared (without
 * blanks and tabs at their ends), and a key line that would read back as a
 * comment is refused (PRFMOD_SET_COMMENT). With `diff`, hands it a unified
 * diff of the change, line by line. Returns 1 on success (the status's
 * `changed` tells whether the profile changed), 0 on failure. */
PRFMOD_API int prfmod_write(prfmod_txn* txn, const char* section, const char* key, const char* value,
                            const char* file, unsigned flags, prfmod_text_fn diff,
                            void* diff_ctx) PRFMOD_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PRFMOD_STATUS_H_ */
