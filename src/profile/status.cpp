/*
 * Keeps one status record per thread and turns status codes into fixed strings. begin() resets the
 * record, the recording functions then fill it in, and prfmod_last_status() copies it out without
 * clearing it. Whether a code may still be replaced rests on failed(), which fail() and answer()
 * both ask first.
 */
#include "profile/status.h"

#include <new>

#include "host/hosterror.h"

namespace prfmod::status {
namespace {

struct State {
  // begin() assigns these same values again, so the two lists must stay alike for a thread's first
  // call to start as later ones do. The pointer stays null here; only the caller's copy gets one.
  prfmod_status st{PRFMOD_OK, 0, -1, 0, 0, 0, nullptr};
  std::string near;
};

thread_local State t_state;

struct Name {
  const char* name;
  const char* text;
};

// Indexed by code; the list only ever grows at its end.
constexpr Name kNames[] = {
    {"ok", "done"},
    {"no-such-file", "no such file"},
    {"no-such-folder", "no such folder"},
    {"denied-read", "permission denied reading the profile"},
    {"denied-folder", "permission denied writing the profile's folder"},
    {"denied-owner", "permission denied carrying the profile's owner and group"},
    {"denied-acl", "permission denied carrying the profile's ACL and permission bits"},
    {"denied-attributes", "permission denied carrying the profile's extended attributes"},
    {"no-such-section", "no such section"},
    {"no-such-key", "no such key"},
    {"empty-value", "the key's value is empty"},
    {"nul-byte", "a NUL byte"},
    {"text-after-end", "text after the Ctrl-Z that ends the file"},
    {"stray-cr", "a CR that is not part of a line end"},
    {"malformed-utf16", "malformed UTF-16"},
    {"utf16-without-mark", "UTF-16 without its byte-order mark"},
    {"set-line-break", "a line break or Ctrl-Z in the section, key or value"},
    {"set-key-equals", "'=' in the key"},
    {"set-header", "the key line would read as a section header"},
    {"set-too-long", "a line too long"},
    {"set-not-utf8", "not UTF-8, in a UTF-16 profile"},
    {"hard-links", "more than one hard link"},
    {"not-regular", "not a regular file"},
    {"lock-timeout", "another writer held the lock for 20 s"},
    {"no-space", "out of space"},
    {"no-memory", "out of memory"},
    {"host-error", "host error"},
    {"replaced", "another program replaced the profile meanwhile"},
    {"folder-sync", "the new profile is in place but its folder could not be synced"},
    {"bad-call", "a null name or a buffer too small"},
    {"read-error", "the profile could not be read to its end"},
    {"set-comment", "the key line would read as a comment"},
};

// The table has 32 entries, so code 9 gives "no-such-key", while -1 and 32 give null.
const Name* lookup(int code) {
  if (code < 0 || static_cast<std::size_t>(code) >= sizeof kNames / sizeof kNames[0]) return nullptr;
  return &kNames[code];
}

}  // namespace

void begin() noexcept {
  t_state.st = prfmod_status{PRFMOD_OK, 0, -1, 0, 0, 0, nullptr};
  t_state.near.clear();
}

void fail(int code, int host_error) noexcept {
  if (failed()) return;
  t_state.st.code = code;
  t_state.st.host_error = host_error;
}

void fail_host(int err, int denied) noexcept { fail(dos::code_of_error(err, denied), err); }

void fail_last(int denied) noexcept { fail_host(dos::last_error(), denied); }

// Not guarded by failed(): the last position given stands, even one recorded after the failure.
void at(std::int64_t offset, std::int64_t line) noexcept {
  t_state.st.offset = offset;
  t_state.st.line = line;
}

void answer(int code) noexcept {
  if (!failed()) t_state.st.code = code;
}

void changed(bool yes) noexcept { t_state.st.changed = yes ? 1 : 0; }

void length(std::uint64_t n) noexcept { t_state.st.length = n; }

// Copies `len` bytes, so `spelling` needs no terminator. The handler must stay: an exception
// leaving a noexcept function ends the process.
void near(const char* spelling, std::size_t len) noexcept try {
  t_state.near.assign(spelling, len);
} catch (...) {
  t_state.near.clear();
}

// The three answers besides PRFMOD_OK don't count as failures, so a later fail() still replaces
// them. After answer(PRFMOD_NO_KEY), a fail() takes effect and a further answer(PRFMOD_OK) is
// ignored. A new answer code must be added here, or it would block later failures.
bool failed() noexcept {
  const int c = t_state.st.code;
  return c != PRFMOD_OK && c != PRFMOD_NO_SECTION && c != PRFMOD_NO_KEY && c != PRFMOD_EMPTY_VALUE;
}

int code() noexcept { return t_state.st.code; }

}  // namespace prfmod::status

void prfmod_last_status(prfmod_status* st) noexcept {
  if (st == nullptr) return;
  *st = prfmod::status::t_state.st;
  // Points into this thread's own string, so it holds only until the next begin() or near() on the
  // thread, or the thread's end.
  st->near = prfmod::status::t_state.near.empty() ? nullptr : prfmod::status::t_state.near.c_str();
}

// Never returns null; the strings are literals that the caller must not free.
const char* prfmod_code_name(int code) noexcept {
  const prfmod::status::Name* n = prfmod::status::lookup(code);
  return n ? n->name : "unknown";
}

const char* prfmod_code_text(int code) noexcept {
  const prfmod::status::Name* n = prfmod::status::lookup(code);
  return n ? n->text : "unknown error";
}
