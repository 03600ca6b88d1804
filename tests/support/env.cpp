/*
 * Reads a positive decimal count from the environment, taking the fallback for trailing characters
 * as in "10k", zero and negatives.
 */
#include "support/env.h"

#include <cstdlib>

namespace testing_support {

long env_count(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return *end == '\0' && n > 0 ? n : fallback;
}

}  // namespace testing_support
