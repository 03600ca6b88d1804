#include "profile/view.h"

#include "dos/textsource.h"
#include "profile/status.h"

namespace prfmod::profile {

bool open_view(prfmod_txn* /*txn*/, const char* file, dos::TextReader& in) {
  // No transaction holds changes of its own yet: every one sees the disk.
  if (in.open(file)) return true;
  status::fail_host(dos::text_source_error());
  return false;
}

}  // namespace prfmod::profile
