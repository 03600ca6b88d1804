// Profile engine: transactions. A transaction keeps, for each profile that
// a call through it changed, the profile held open and locked and its
// pending content: an unnamed file in memory, never a file beside the
// profile. Later calls through the transaction read that content instead
// of the profile; prfmod_commit() writes each such profile once.
//
// For the readers (prfmod_read, prfmod_list): open_as_seen() opens a
// profile as a transaction sees it.
#ifndef PRFMOD_PROFILE_TXN_H_
#define PRFMOD_PROFILE_TXN_H_

#include <memory>
#include <string>
#include <vector>

#include "host/fd.h"
#include "host/replace.h"
#include "prfmod/status.h"
#include "text/textfile.h"

struct prfmod_txn {
  // One profile changed through the transaction.
  struct Entry {
    std::vector<std::string> names;                 // the spellings it was named by
    std::unique_ptr<prfmod::dos::LockedFile> file;  // open and locked
    prfmod::dos::Fd pending;                        // its content as the transaction sees it
    int unit = 1;                                   // the content's encoding unit, 2 for UTF-16
    bool big_endian = false;
  };

  unsigned flags = 0;
  std::vector<std::unique_ptr<Entry>> entries;
};

namespace prfmod::profile {

// The entry of the profile that `file` names in `txn`: found by its
// spelling, or else by the file that `opened` (just opened, unlocked) is.
// Null when the transaction has not changed it.
prfmod_txn::Entry* find_entry(prfmod_txn* txn, const char* file, const dos::LockedFile* opened);

// Opens `reader` on the profile `file` as `txn` sees it: the pending
// content of a profile that a call through `txn` changed, else the file
// itself, as TextReader::open opens it. A null `txn` reads the file.
// Returns false, with the host's error set (errno, or on Windows the last
// error), as TextReader::open does.
bool open_as_seen(prfmod_txn* txn, const char* file, dos::TextReader& reader);

}  // namespace prfmod::profile

#endif  // PRFMOD_PROFILE_TXN_H_
