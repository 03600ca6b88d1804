#include "profile/names.h"

namespace prfmod::profile {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

}  // namespace

bool names_match(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = fold(static_cast<unsigned char>(*a));
    if (x != fold(static_cast<unsigned char>(*b))) return false;
    if (x == '\0') return true;
  }
}

}  // namespace prfmod::profile
