// POSIX host layer: the directory search's own helpers.
#ifndef PRFMOD_HOST_POSIX_FIND_H_
#define PRFMOD_HOST_POSIX_FIND_H_

#include <cstdint>
#include <ctime>

#include "host/find.h"

namespace prfmod::dos {

// The DOS packed time and date of the moment `t`, in local time. Moments
// before 1980-01-01 00:00:00 give that moment; moments after the last one the
// form can hold, 2107-12-31 23:59:58, give that one.
void pack_dos_time(std::time_t t, uint16_t* ftime, uint16_t* fdate);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_POSIX_FIND_H_
