// Host layer: the sizes in which a profile moves between the disk and
// memory, all in one place. Tests build their block-edge cases from these,
// so a change of size moves the cases along with it instead of leaving them
// off the edges.
#ifndef PRFMOD_TEXT_BLOCKS_H_
#define PRFMOD_TEXT_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// Where the kernel copies a read into memory, or memory into a file, it
// copies several times slower into a destination that does not start on a
// cache line (four to five times on the development machine), and malloc
// hands out large blocks 16 bytes past a page. Every buffer that a read or
// a copy of a profile lands in starts on this boundary.
inline constexpr std::size_t kBlockAlign = 64;

// A buffer of `size` bytes on kBlockAlign, to be released with free_block;
// null when memory is short. The distance to the start of malloc's block
// (1 to kBlockAlign bytes) is kept in the byte before the buffer.
inline char* alloc_block(std::size_t size) {
  char* raw = static_cast<char*>(std::malloc(size + kBlockAlign));
  if (raw == nullptr) return nullptr;
  const std::size_t skip = kBlockAlign - reinterpret_cast<std::uintptr_t>(raw) % kBlockAlign;
  raw[skip - 1] = static_cast<char>(skip);
  return raw + skip;
}

inline void free_block(char* block) {
  if (block != nullptr) std::free(block - static_cast<unsigned char>(block[-1]));
}

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_BLOCKS_H_
