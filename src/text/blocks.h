// The sizes in which a profile moves between the disk and
// memory, all in one place. Tests build their block-edge cases from these,
// so a change of size moves the cases along with it instead of leaving them
// off the edges.
#ifndef PRFMOD_TEXT_BLOCKS_H_
#define PRFMOD_TEXT_BLOCKS_H_

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace prfmod::dos {

// A profile is read this many bytes at a time.
inline constexpr std::size_t kReadBlock = 128 * 1024;

// Before anything is written, the new content is compared with the old
// profile, read back this many bytes at a time.
inline constexpr std::size_t kCompareBlock = 128 * 1024;

// The new content gathers in a buffer of this size on its way to the new
// file.
inline constexpr std::size_t kWriteBuffer = 1 << 20;

// Text is encoded (into UTF-16) this many bytes at a time.
inline constexpr std::size_t kEncodeStep = 64 * 1024;

// The rest of a line longer than the writer classifies moves in chunks of
// this size, copied or dropped, never classified.
inline constexpr std::size_t kLongLineChunk = 64 * 1024;

// How the library meets short memory, in two ways only. A work buffer of
// one of the sizes above is a block of bytes from std::malloc, checked by
// the step that needs it, so that the step itself records
// PRFMOD_NO_MEMORY and the copy paths throw nothing. Everything else
// (strings, vectors, the objects of a call or a transaction) comes from new
// and throws std::bad_alloc, which every public entry point catches and
// records as PRFMOD_NO_MEMORY. (The names and paths that the file utilities
// hand to their caller are malloc'd too: the caller frees them.)
struct FreeBlock {
  void operator()(char* p) const { std::free(p); }
};
using Block = std::unique_ptr<char[], FreeBlock>;

// A work buffer of `n` bytes, or none when memory is short.
inline Block allocate_block(std::size_t n) { return Block(static_cast<char*>(std::malloc(n))); }

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_BLOCKS_H_
