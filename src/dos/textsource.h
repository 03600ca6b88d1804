// Host layer: the files the DOS text reader reads, by descriptor. This is the
// whole of what the reader asks of its host; the text rules are its own.
#ifndef PRFMOD_DOS_TEXTSOURCE_H_
#define PRFMOD_DOS_TEXTSOURCE_H_

#include <cstddef>

namespace prfmod::dos {

// Opens the DOS path `dos_path` for reading when it names a regular file or
// a pipe, and returns a descriptor that the caller owns (close it with
// close_text_source). Returns -1, having opened nothing, for anything else
// or when it cannot be opened: a directory or a device has no text to give,
// and opening a device can have effects of its own. Never blocks on a FIFO
// without a writer: that reads as empty.
int open_text_source(const char* dos_path);

// Why the calling thread's last open_text_source that returned -1 failed,
// as an errno value (on Windows, the one that the Windows error stands
// for).
int text_source_error();

// Reads up to `len` bytes from `fd` into `buf`. Returns how many were read,
// 0 at the end of the file, -1 on a read error. An interrupted read is
// retried.
long read_text_source(int fd, char* buf, std::size_t len);

// Closes `fd`.
void close_text_source(int fd);

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_TEXTSOURCE_H_
