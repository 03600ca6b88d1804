// Test support: the sizes of the long runs, from the environment. CTest
// sets them low for the fast suite and leaves them unset, at full strength,
// for the runs labelled `long`.
#ifndef PRFMOD_TESTS_SUPPORT_ENV_H_
#define PRFMOD_TESTS_SUPPORT_ENV_H_

namespace testing_support {

// A whole number from the environment variable `name`, or `fallback` when it
// is unset or not a positive number.
long env_count(const char* name, long fallback);

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_ENV_H_
