// Profile engine: the unified diff of a change, built while the writer
// copies. The writer tells it, line by line and in order, which lines it
// kept, dropped and added, each as the bytes it stands in the old and the
// new file (its line end included; a last line may have none). Only the
// hunks are kept: the changed lines and three lines of context around them,
// never the whole profile.
#ifndef PRFMOD_PROFILE_DIFF_H_
#define PRFMOD_PROFILE_DIFF_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "prfmod/status.h"

namespace prfmod::profile {

class Diff {
 public:
  // A line in both files: context when its bytes are the same in both,
  // else a line dropped and one added.
  void keep(std::string_view old_line, std::string_view new_line);
  // A line of the old file only.
  void drop(std::string_view old_line);
  // A line of the new file only.
  void add(std::string_view new_line);

  // Whether any line differs.
  bool changed() const { return !hunks_.empty() || open_; }

  // Hands the diff to `fn`, one line (with its LF) a call: the headers
  // `--- name` and `+++ name`, then each hunk. A line without a line end
  // is followed by "\ No newline at end of file". Returns false when `fn`
  // returned non-zero.
  bool emit(const char* name, prfmod_text_fn fn, void* ctx);

 private:
  static constexpr std::size_t kContext = 3;

  struct Line {
    char op;  // ' ', '-' or '+'
    std::string text;
  };
  struct Hunk {
    std::uintmax_t old_start = 0, old_count = 0;
    std::uintmax_t new_start = 0, new_count = 0;
    std::vector<Line> lines;
  };

  void change(char op, std::string_view line);
  void close_hunk();

  std::deque<std::string> before_;  // the last context lines before a hunk
  std::vector<Hunk> hunks_;
  Hunk hunk_;
  bool open_ = false;
  std::size_t trailing_ = 0;                // context lines at the end of the open hunk
  std::uintmax_t old_no_ = 0, new_no_ = 0;  // lines passed so far
};

}  // namespace prfmod::profile

#endif  // PRFMOD_PROFILE_DIFF_H_
