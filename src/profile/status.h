// The calling thread's status: what the library's last public call did and
// why, kept for prfmod_last_status(). Every public entry point starts with
// status::begin(); the code that meets a failure or an answer records it.
// When several steps record a failure, the first one stands: later steps
// only fail because of it.
#ifndef PRFMOD_PROFILE_STATUS_H_
#define PRFMOD_PROFILE_STATUS_H_

#include <cstdint>
#include <string>

#include "prfmod/status.h"

namespace prfmod::status {

// Clears the thread's status for a new call: PRFMOD_OK, nothing else set.
void begin() noexcept;

// Records `code` (with the host's error number `host_error`, 0 for none)
// unless a failure is already recorded.
void fail(int code, int host_error = 0) noexcept;

// Records the host error `err` (errno, or a Windows error code) under the
// code it stands for: no such file, permission denied, no space and so on,
// `denied` giving the permission code that fits the step that failed.
// Unless a failure is already recorded.
void fail_host(int err, int denied = PRFMOD_DENIED_READ) noexcept;

// Records the host's last error (errno, or on Windows the last Windows
// error) as fail_host does.
void fail_last(int denied = PRFMOD_DENIED_READ) noexcept;

// Records where refused content lies (-1 / 0 for unknown).
void at(std::int64_t offset, std::int64_t line) noexcept;

// Records, for a read, that the answer is `code` (PRFMOD_OK, NO_SECTION,
// NO_KEY, EMPTY_VALUE) unless a failure is already recorded.
void answer(int code) noexcept;

// Records whether a set or delete changed (or would change) the profile.
void changed(bool yes) noexcept;

// Records a read value's whole length.
void length(std::uint64_t n) noexcept;

// Records the spelling of a near-miss key line. Gives up silently for want
// of memory (the reason then lacks the hint).
void near(const char* spelling, std::size_t len) noexcept;

// Whether a failure has been recorded since begin().
bool failed() noexcept;

// The current code.
int code() noexcept;

}  // namespace prfmod::status

#endif  // PRFMOD_PROFILE_STATUS_H_
