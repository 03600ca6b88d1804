/*
 * Leaves the opening to open_as_seen and, only when that fails, turns the text source's error into
 * the status.
 */
#include "profile/view.h"

#include "host/textsource.h"
#include "profile/status.h"
#include "profile/txn.h"

namespace prfmod::profile {

bool open_view(prfmod_txn* txn, const char* file, dos::TextReader& in) {
  if (open_as_seen(txn, file, in)) return true;
  status::fail_host(dos::text_source_error());
  return false;
}

}  // namespace prfmod::profile
