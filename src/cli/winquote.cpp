#include "cli/winquote.h"

namespace prfmod::cli {

bool windows_quotes_balanced(const std::string& cmdline) {
  std::size_t i = 0;
  const std::size_t n = cmdline.size();
  // The program's name: quotes group, backslashes are plain characters.
  // A quote there that never closes leaves no argument to judge.
  if (i < n && cmdline[i] == '"') {
    const std::size_t close = cmdline.find('"', 1);
    if (close == std::string::npos) return true;
    i = close + 1;
  } else {
    while (i < n && cmdline[i] != ' ' && cmdline[i] != '\t') ++i;
  }
  // The arguments: 2n backslashes and a quote are n backslashes and a quote
  // that opens or closes; 2n+1 backslashes and a quote are a quote in the
  // text. Each quote right after that one counts too: the third of a run
  // is a quote in the text and leaves the quote, and two leave it as well.
  int quotes = 0;  // 1 inside a quote, else 0
  std::size_t backslashes = 0;
  for (; i < n; ++i) {
    const char c = cmdline[i];
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      if (backslashes % 2 == 0) ++quotes;
      while (i + 1 < n && cmdline[i + 1] == '"') {
        ++i;
        if (++quotes == 3) quotes = 0;
      }
      if (quotes == 2) quotes = 0;
    }
    backslashes = 0;
  }
  return quotes == 0;
}

}  // namespace prfmod::cli
