#include "profile/diff.h"

#include <string>

namespace prfmod::profile {

void Diff::keep(std::string_view old_line, std::string_view new_line) {
  if (old_line != new_line) {
    drop(old_line);
    add(new_line);
    return;
  }
  ++old_no_;
  ++new_no_;
  if (!open_) {
    before_.emplace_back(old_line);
    if (before_.size() > kContext) before_.pop_front();
    return;
  }
  hunk_.lines.push_back(Line{' ', std::string(old_line)});
  ++hunk_.old_count;
  ++hunk_.new_count;
  // Two changes further apart than twice the context make two hunks.
  if (++trailing_ > 2 * kContext) close_hunk();
}

void Diff::drop(std::string_view old_line) { change('-', old_line); }

void Diff::add(std::string_view new_line) { change('+', new_line); }

void Diff::change(char op, std::string_view line) {
  if (!open_) {
    hunk_ = Hunk();
    hunk_.old_start = old_no_ - before_.size() + 1;
    hunk_.new_start = new_no_ - before_.size() + 1;
    for (std::string& text : before_) hunk_.lines.push_back(Line{' ', std::move(text)});
    hunk_.old_count = hunk_.new_count = before_.size();
    before_.clear();
    open_ = true;
  }
  trailing_ = 0;
  hunk_.lines.push_back(Line{op, std::string(line)});
  if (op == '-') {
    ++hunk_.old_count;
    ++old_no_;
  } else {
    ++hunk_.new_count;
    ++new_no_;
  }
}

// Ends the open hunk after its first kContext trailing context lines; the
// others may lead the next hunk.
void Diff::close_hunk() {
  while (trailing_ > kContext) {
    before_.push_front(std::move(hunk_.lines.back().text));
    hunk_.lines.pop_back();
    --hunk_.old_count;
    --hunk_.new_count;
    --trailing_;
  }
  while (before_.size() > kContext) before_.pop_front();
  hunks_.push_back(std::move(hunk_));
  hunk_ = Hunk();
  open_ = false;
  trailing_ = 0;
}

namespace {

// A range as diff -u writes it: "start,count", the count left out when it
// is 1, and an empty range named by the line before it.
std::string range(std::uintmax_t start, std::uintmax_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

}  // namespace

bool Diff::emit(const char* name, prfmod_text_fn fn, void* ctx) {
  if (open_) close_hunk();
  auto put = [&](const std::string& line) { return fn(ctx, line.data(), line.size()) == 0; };
  if (!put(std::string("--- ") + name + "\n") || !put(std::string("+++ ") + name + "\n")) return false;
  std::string line;
  for (const Hunk& h : hunks_) {
    if (!put("@@ -" + range(h.old_start, h.old_count) + " +" + range(h.new_start, h.new_count) + " @@\n")) {
      return false;
    }
    for (const Line& l : h.lines) {
      line.assign(1, l.op);
      line += l.text;
      const bool ended = !l.text.empty() && l.text.back() == '\n';
      if (!ended) line += '\n';
      if (!put(line)) return false;
      if (!ended && !put("\\ No newline at end of file\n")) return false;
    }
  }
  return true;
}

}  // namespace prfmod::profile
