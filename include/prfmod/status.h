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
  PRFMOD_READ_ERROR = 30      /* the profile could not be read to its end */
};

/* The status of the calling thread's last call. */
typedef struct prfmod_status {
  int code;         /* an enum prfmod_code                          */
  int host_error;   /* errno, or the Windows error code; 0 when none */
  int64_t offset;   /* byte offset of refused content; -1 when none */
  int64_t line;     /* 1-based line of refused content; 0 when none */
  int changed;      /* set or delete: 1 when the profile was (or, in a
                       check, would be) rewritten; else 0           */
  uint64_t length;  /* key read: the whole value's length in bytes  */
  const char* near; /* NO_KEY: the spelling of a key line that differs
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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PRFMOD_STATUS_H_ */
