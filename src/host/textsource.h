// Host layer: the files the DOS text reader reads, by descriptor. This is the
// whole of what the reader asks of its host; the text rules are its own.
#ifndef PRFMOD_HOST_TEXTSOURCE_H_
#define PRFMOD_HOST_TEXTSOURCE_H_

#include <cstddef>
#include <cstring>

namespace prfmod::dos {

// How long the reads of one file may wait for data in all, in
// milliseconds: as long as a writer waits for a lock. Only a pipe ever
// makes a read wait; whoever holds its other end open without writing
// must not hang the reader.
constexpr long kReadWaitMs = 20000;

// Opens the DOS path `dos_path` for reading when it names a regular file or
// a pipe, and returns a descriptor that the caller owns (close it with
// close_text_source). Returns -1, having opened nothing, for anything else
// or when it cannot be opened: a directory or a device has no text to give,
// and opening a device can have effects of its own. Never blocks on a FIFO
// without a writer: that reads as empty.
int open_text_source(const char* dos_path);

// Why the calling thread's last open_text_source that returned -1 failed,
// as the host's error number (errno; on Windows the Windows error), which
// code_of_error reads.
int text_source_error();

// Reads up to `len` bytes from `fd` into `buf`. Returns how many were read,
// 0 at the end of the file, -1 on a read error. An interrupted read is
// retried. Waits for data at most `*wait_left_ms` milliseconds, and takes
// the time waited off it; when that is used up before any data came, the
// read fails (errno ETIMEDOUT).
long read_text_source(int fd, char* buf, std::size_t len, long* wait_left_ms);

// Whether `fd` is a regular file that takes far less room on its disk than
// its length says, or has holes: bytes the disk does not hold (which read
// as NUL). Such a file can be far larger than the room it costs its owner.
bool text_source_is_sparse(int fd);

// Sets the reading position of `fd` back to the start of the file. False
// when it cannot.
bool rewind_text_source(int fd);

// Closes `fd`.
void close_text_source(int fd);

// Bytes in memory, read as a text source is read: content that never was a
// file (a transaction's pending text) needs no host at all.
struct MemorySource {
  const char* data = nullptr;
  std::size_t left = 0;

  // Reads up to `len` bytes into `buf`, as read_text_source does; memory
  // neither waits nor fails.
  std::size_t read(char* buf, std::size_t len) {
    const std::size_t n = len < left ? len : left;
    if (n > 0) std::memcpy(buf, data, n);
    data += n;
    left -= n;
    return n;
  }
};

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_TEXTSOURCE_H_
