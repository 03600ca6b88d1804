// Profile engine internals: where a read gets the profile's text.
#ifndef PRFMOD_PROFILE_VIEW_H_
#define PRFMOD_PROFILE_VIEW_H_

#include "prfmod/status.h"
#include "text/textfile.h"

namespace prfmod::profile {

// Opens the profile `file` for reading into `in`, as the transaction `txn`
// sees it: with the changes made through `txn` and not yet committed. A
// null `txn` reads the file as it is on disk. Returns false, with the host's
// reason recorded in the thread's status, when it cannot be opened. Throws
// std::bad_alloc when memory is short.
bool open_view(prfmod_txn* txn, const char* file, dos::TextReader& in);

}  // namespace prfmod::profile

#endif  // PRFMOD_PROFILE_VIEW_H_
