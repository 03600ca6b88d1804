// Host layer: what a failed host call's error number means to a caller
// that says why a call failed.
#ifndef PRFMOD_HOST_HOSTERROR_H_
#define PRFMOD_HOST_HOSTERROR_H_

namespace prfmod::dos {

// The error number of the host call that failed last on this thread:
// errno on POSIX hosts; on Windows the last Windows error, or errno where
// the failed call was one of the C run time's.
int last_error();

// The prfmod_code that the host error `err` stands for: no such file, no
// such folder, permission denied (as `denied`, the code that fits the step
// that failed), no space, no memory, more than one hard link, not a regular
// file, a lock that did not come in time, a file replaced meanwhile, or any
// other host error.
int code_of_error(int err, int denied);

// Whether a folder on the DOS path `dos_path` to a file is missing, for a
// caller whose open of it found no file. Windows tells so by its own error.
bool folder_missing(const char* dos_path);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_HOSTERROR_H_
