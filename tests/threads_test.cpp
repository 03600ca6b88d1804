// What profile.h promises to threads: writers in one process on one profile
// take turns as writers in different processes do, so no update is lost,
// and a reader in another thread always finds the profile whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "prfmod/profile.h"
#include "support/scratch.h"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;

TEST(Threads, WritersInOneProcessLoseNoUpdate) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  // The check value stands last, where a reader would miss it in a profile
  // cut short.
  write_file(profile, "[w]\r\n\r\n[z]\r\ncheck=whole\r\n");

  std::atomic<int> failed_writes{0};
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    char value[16];
    while (writing) {
      if (WinINI_GetProfileString("z", "check", "", value, sizeof value, profile.c_str()) != 5 ||
          std::string(value) != "whole") {
        ++bad_reads;
      }
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string key = "w" + std::to_string(w);
      for (int r = 1; r <= kRounds; ++r) {
        if (WinINI_WriteProfileString("w", key.c_str(), std::to_string(r).c_str(), profile.c_str()) != 1) {
          ++failed_writes;
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  // Each writer's last value is there: a write that read the profile while
  // another was replacing it would drop the other's last change.
  for (int w = 0; w < kWriters; ++w) {
    const std::string key = "w" + std::to_string(w);
    EXPECT_EQ(WinINI_GetProfileInt("w", key.c_str(), -1, profile.c_str()), kRounds) << key;
  }
  EXPECT_EQ(dir.entries().size(), 1u) << "a file was left beside the profile";
}

}  // namespace
