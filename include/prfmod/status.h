/* What prfmod's last call did and why, and the calls that say more than
 * the Windows-style ones: a set or delete that can be checked without
 * being made, show its change as a diff, and join others in a transaction.
 *
 * The Windows-style entry points of <prfmod/profile.h> keep their results
 * exactly; after each of them, and after each call below, the calling
 * thread can ask prfmod_last_status() what happened. The status belongs to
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

/* windows.h defines `near` as an empty macro, which would take the field
 * of that name away: the field keeps it whichever header comes first, and
 * the macro is as it was after the struct. A file that includes windows.h
 * and reads the field undefines the macro first (or pushes and pops it
 * around the read). */
#pragma push_macro("near")
#undef near

/* The status of the calling thread's last call. */
typedef struct prfmod_status {
  int code;         /* an enum prfmod_code                          */
  int host_error;   /* errno, or the Windows error code; 0 when none */
  int64_t offset;   /* byte offset of refused content from the start
                       of the file (of its decoded text, for UTF-16);
                       -1 when none                                 */
  int64_t line;     /* 1-based line of refused content; 0 when none */
  int changed;      /* set or delete: 1 when the profile was (or, in a
                       check, would be) rewritten; else 0           */
  uint64_t length;  /* key read: the whole value's length in bytes  */
  const char* near; /* NO_KEY: the spelling of a key line that differs
                       from the name asked only by blanks around it;
                       else null. Valid until the thread's next call. */
} prfmod_status;

#pragma pop_macro("near")

/* Copies the calling thread's last status into `*st` (non-null). Before
 * any call, the status is PRFMOD_OK with nothing else set. */
PRFMOD_API void prfmod_last_status(prfmod_status* st) PRFMOD_NOEXCEPT;

/* The stable short name of `code` ("no-such-file", ...), and its text
 * ("no such file"). Unknown codes give "unknown" and "unknown error".
 * Both are static strings. */
PRFMOD_API const char* prfmod_code_name(int code) PRFMOD_NOEXCEPT;
PRFMOD_API const char* prfmod_code_text(int code) PRFMOD_NOEXCEPT;

/* Flags of the calls below. */
#define PRFMOD_CHECK 0x1u   /* run to the commit and stop: nothing written  */
#define PRFMOD_RELAXED 0x2u /* the common dialect: blanks around names, ; and # comments */

/* Receives text: a whole value, one listing entry, or one line of a diff
 * (with its LF). Returns 0 to go on, non-zero to stop the call (which then
 * fails with PRFMOD_HOST_ERROR). */
typedef int (*prfmod_text_fn)(void* ctx, const char* text, size_t len);

/* A transaction: changes made through it are seen by the later calls
 * through it and are written only by prfmod_commit(). Each profile it
 * changes is held open and locked against other writers from the first
 * call that changes it until the commit or the end; its pending changes
 * are kept in memory (for some profiles, UTF-16 ones among them, as its
 * whole pending content in an unnamed file in memory), never beside the
 * profile. A call through a
 * transaction that changes nothing takes no lock. May be null in every
 * call below, which then stands alone. A transaction belongs to one thread
 * at a time. */
typedef struct prfmod_txn prfmod_txn;

/* Starts a transaction with `flags` (PRFMOD_CHECK: it can never commit, and
 * its calls are checks that later calls through it see as made). Returns
 * null for want of memory. */
PRFMOD_API prfmod_txn* prfmod_begin(unsigned flags) PRFMOD_NOEXCEPT;

/* Writes every profile the transaction changed, each once: one new file,
 * its syncs, one rename. All are made ready (written, given the profile's
 * owner, ACL and attributes, synced) before the first is renamed into
 * place, so a failure there changes none; a crash or a failure between two
 * renames leaves the profiles renamed so far changed and the others as
 * they were. A profile whose pending content equals its own bytes is not
 * written. Returns 1 when all were written (or none needed it); 0 when any
 * failed (see the status). A check transaction commits nothing and returns
 * 1. Either way the pending changes are spent and the locks released: the
 * transaction is then empty. */
PRFMOD_API int prfmod_commit(prfmod_txn* txn) PRFMOD_NOEXCEPT;

/* Ends a transaction: releases its locks and pending changes, uncommitted
 * changes dropped. A null `txn` is ignored. */
PRFMOD_API void prfmod_end(prfmod_txn* txn) PRFMOD_NOEXCEPT;

/* Sets (`key` and `value`), deletes a key (`value` null) or deletes a
 * section (`key` null) in the profile `file`, as WinINI_WriteProfileString
 * does (<prfmod/profile.h> gives the rules and every refusal), which is
 * this call with no transaction, no flags and no diff.
 *
 * Returns 1 on success: the status's `changed` tells whether the profile
 * changed (through a transaction: whether the content it sees changed).
 * Returns 0 on failure, with the profile (and the transaction's view of
 * it) as it was and the status saying why. A change is found unchanged,
 * and nothing is written, when its new content differs from the profile's
 * at most by Ctrl-Z characters that ended the profile, by CRs after its
 * last line end, by a line end added after a last line that had none (CRs that end that line begin it), or by
 * the form of line ends (a run of CRs ending at an LF and a lone LF each
 * count as one line end): deciding so takes no lock, so a
 * call that changes nothing never waits for another writer and works on a
 * profile that could not be rewritten (another owner, a folder it may not
 * write, several hard links).
 *
 * With PRFMOD_CHECK in `flags` (or through a check transaction), the call
 * runs the same engine on the profile up to the point of writing and stops
 * there: it creates, renames and changes nothing (the profile's bytes,
 * inode, times and links stay; a missing profile is not created), takes
 * the profile's lock only while it runs, and gives the result and status
 * the real call would give, save for failures only the writing itself can
 * meet: a full disk or a size limit, the owner, ACL or extended attributes
 * failing to carry for another reason than a process that may not give a
 * file that owner or group, the syncs and the rename. Through a
 * transaction that is not a check, a call with PRFMOD_CHECK leaves the
 * transaction's view as it was.
 *
 * With `diff`, hands it a unified diff of the change (nothing when the
 * profile does not change), line by line, before the new content is put in
 * place (so that a `diff` that stops the call stops the change): the
 * headers `--- file` and `+++ file`, then hunks `@@ -a,b +c,d @@` with three
 * lines of context, each line as its bytes stand in the file, CR and a
 * UTF-8 byte-order mark included, and "\ No newline at end of file" after
 * a line that has no line end, so that patch(1) makes the new profile
 * exactly of the old; a UTF-16 profile's lines are given as their UTF-8
 * text. The memory a diff needs grows with the lines it shows, never with
 * the profile. */
PRFMOD_API int prfmod_write(prfmod_txn* txn, const char* section, const char* key, const char* value,
                            const char* file, unsigned flags, prfmod_text_fn diff,
                            void* diff_ctx) PRFMOD_NOEXCEPT;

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
