// prfmod file utilities: operations on DOS-style file names and paths, and
// probes of the directory search.
//
// The name helpers treat only the backslash as a path separator; a slash or
// a drive colon is an ordinary character to them. A result that is a
// position in a path points into the caller's string. Letters keep their
// case. Unless a contract says otherwise, every string argument must be a
// valid NUL-terminated string, never null, and the room in every buffer is
// the caller's to provide.
#ifndef PRFMOD_FILESYS_H_
#define PRFMOD_FILESYS_H_

// ---- Directory part ------------------------------------------------------

// Writes the directory part of `fullname` (everything up to and including
// its last backslash, or the empty string when it has none) into `path` and
// returns `path`. `path` needs room for all of `fullname` and its NUL, since
// `fullname` is copied whole and then cut. With a null `path`, a buffer of
// strlen(fullname) + 1 bytes is taken with malloc(3) and returned; the
// caller frees it. Returns null only when that allocation fails.
char* GetPath(char* path, const char* fullname);

#endif  // PRFMOD_FILESYS_H_
