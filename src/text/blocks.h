// Host layer: the sizes in which a profile moves between the disk and
// memory, all in one place. Tests build their block-edge cases from these,
// so a change of size moves the cases along with it instead of leaving them
// off the edges.
#ifndef PRFMOD_TEXT_BLOCKS_H_
#define PRFMOD_TEXT_BLOCKS_H_

#include <cstddef>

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

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_BLOCKS_H_
