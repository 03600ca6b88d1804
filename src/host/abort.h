// Host layer: ending the program the way an abort ends a DOS program.
#ifndef PRFMOD_HOST_ABORT_H_
#define PRFMOD_HOST_ABORT_H_

namespace prfmod::dos {

// Writes `message` and then "Abnormal program termination" and a line end
// to the error stream, and ends the process with exit status 3 at once: no
// atexit handlers run and no stdio buffer is flushed, so nothing the program
// had not yet written goes out after the message.
[[noreturn]] void abort_program(const char* message) noexcept;

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_ABORT_H_
