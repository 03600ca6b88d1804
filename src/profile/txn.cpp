#include "profile/txn.h"

#include <algorithm>
#include <cerrno>

namespace prfmod::profile {

prfmod_txn::Entry* find_entry(prfmod_txn* txn, const char* file, const dos::LockedFile* opened) {
  if (txn == nullptr) return nullptr;
  for (const auto& entry : txn->entries) {
    if (opened != nullptr ? entry->file->is_same_file_as(*opened)
                          : std::find(entry->names.begin(), entry->names.end(), file) != entry->names.end()) {
      return entry.get();
    }
  }
  return nullptr;
}

bool open_as_seen(prfmod_txn* txn, const char* file, dos::TextReader& reader) try {
  prfmod_txn::Entry* entry = find_entry(txn, file, nullptr);
  if (entry == nullptr && txn != nullptr && !txn->entries.empty()) {
    // Another spelling of a profile the transaction changed? A FIFO or a
    // device is none: those are read as the text reader reads them.
    dos::LockedFile opened;
    if (opened.open_unlocked(file)) entry = find_entry(txn, file, &opened);
  }
  if (entry == nullptr || !entry->pending) return reader.open(file);
  dos::Fd fd = dos::reread(entry->pending.get());
  if (!fd) return false;
  reader.adopt(fd.release());
  return true;
} catch (...) {
  errno = ENOMEM;
  return false;
}

}  // namespace prfmod::profile
