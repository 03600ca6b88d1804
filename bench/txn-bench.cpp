// A driver for the transaction benchmark (bench/txn): runs the sets of a
// command file (lines "PROFILE SECTION KEY=VALUE", as bench/gen-profile
// writes them) through the library, either all in one transaction that is
// committed at the end, or one by one, each a durable set of its own. It
// prints nothing and exits 1 when a call fails, so that hyperfine,
// /usr/bin/time and strace can watch it alone.
//
//   txn-bench --atomic COMMANDS   every set in one transaction
//   txn-bench --each COMMANDS     every set on its own
//   txn-bench --first COMMANDS    the first set alone
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prfmod/profile.h"
#include "prfmod/status.h"

namespace {

struct Set {
  std::string file, section, key, value;
};

std::vector<Set> load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<Set> sets;
  std::string line;
  std::istringstream lines(all.str());
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t a = line.find(' ');
    const std::size_t b = line.find(' ', a + 1);
    const std::size_t eq = line.find('=', b + 1);
    if (a == std::string::npos || b == std::string::npos || eq == std::string::npos) continue;
    sets.push_back(Set{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, eq - b - 1),
                       line.substr(eq + 1)});
  }
  return sets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: txn-bench --atomic|--each|--first COMMANDS\n");
    return 2;
  }
  const std::vector<Set> sets = load(argv[2]);
  if (sets.empty()) return 2;
  const bool atomic = std::strcmp(argv[1], "--atomic") == 0;
  const std::size_t count = std::strcmp(argv[1], "--first") == 0 ? 1 : sets.size();
  prfmod_txn* txn = atomic ? prfmod_begin(0) : nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const Set& s = sets[i];
    if (!prfmod_write(txn, s.section.c_str(), s.key.c_str(), s.value.c_str(), s.file.c_str(), 0, nullptr,
                      nullptr)) {
      return 1;
    }
  }
  const int ok = txn == nullptr || prfmod_commit(txn);
  prfmod_end(txn);
  return ok ? 0 : 1;
}
