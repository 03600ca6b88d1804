// Runs a fuzz target over saved inputs, without libFuzzer: every file named
// on the command line, and every file in every directory named there.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Gives 1 only when the file cannot be opened. The target's own result is dropped, since a broken
// property ends the whole process through the abort in fuzz::check, not through a return value.
int replay_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      failures += replay_file(argv[i]);
      ++inputs;
      continue;
    }
    DIR* dir = opendir(argv[i]);
    while (dirent* e = dir ? readdir(dir) : nullptr) {
      // Skips "." and "..", which readdir lists too, and with them every hidden file.
      if (e->d_name[0] == '.') continue;
      failures += replay_file(std::string(argv[i]) + "/" + e->d_name);
      ++inputs;
    }
    if (dir) closedir(dir);
  }
  std::fprintf(stderr, "replayed %d inputs\n", inputs);
  // Having run nothing counts as a failure too, so an empty directory or a bare command line exits
  // with 1 instead of passing.
  return failures != 0 || inputs == 0;
}
