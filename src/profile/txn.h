// Profile engine: transactions. A transaction keeps, for each profile that
// a call through it changed, the profile held open and locked and its
// pending changes, never a file beside the profile. Later calls through the
// transaction see those changes; prfmod_commit() writes each such profile
// once.
//
// The pending changes of a byte profile whose line ends are all alike are
// kept as edits of its own bytes (Edits below), so that a call reads only
// the section it changes and a transaction costs about one read and one
// write of the profile, however many calls it makes; a small profile's bytes
// are kept in memory too, so that, once it is locked, a set or delete on
// it (without a diff) makes no system call at all until the commit. Any other profile, and
// one that a call with a diff changes, keeps its whole pending content in
// an unnamed file, which every later call reads and writes again.
//
// For the readers (prfmod_read, prfmod_list): open_as_seen() opens a
// profile as a transaction sees it.
#ifndef PRFMOD_PROFILE_TXN_H_
#define PRFMOD_PROFILE_TXN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/fd.h"
#include "host/replace.h"
#include "prfmod/status.h"
#include "profile/dialect.h"
#include "text/textfile.h"

namespace prfmod::profile {

// The pending changes of one profile as edits of its bytes. The profile is
// cut into pieces at every line that heads a section in either dialect
// (the first piece is what stands before the first such line); a change
// replaces the pieces it touched with the writer's new text for them. A
// piece that no change touched is what the writer's copy would make of it
// too, but at the end of the file (the Ctrl-Z there dropped, a line end
// after a last line without one), which write() adds. That holds only for
// a profile without UTF-16 whose line ends are all CR LF or all LF: index()
// tells whether this one is such.
class Edits {
 public:
  // A run of pieces, [first, end).
  struct Range {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
  };

  enum class Fit {
    kYes,      // indexed: kept as edits from now on
    kNo,       // UTF-16, mixed line ends, or no text at all
    kRefused,  // the reader refused the profile or failed: see `in`
  };

  // Reads the profile once through `in` (just opened on it, nothing read)
  // and cuts it into pieces; `fd` is the profile, open for reading, kept for
  // every later read of its pieces unless its bytes are kept (kMaxKept).
  // A profile of more than kMaxPieces pieces is no fit: its index alone
  // would take more memory than its pending content may.
  Fit index(dos::Fd fd, dos::TextReader& in);

  // The most pieces a profile kept as edits may have, and the most bytes
  // that a call may read as a file of their own or that the new text of
  // all changed pieces may take: beyond them, the profile's whole pending
  // content goes into an unnamed file instead, so that the memory a
  // transaction takes stays small whatever the profile holds.
  static constexpr std::size_t kMaxPieces = 1u << 19;
  static constexpr std::uint64_t kMaxPart = 1u << 20;
  static constexpr std::uint64_t kMaxEdited = 8u << 20;
  // A profile of at most so many bytes is kept in memory from the index on,
  // so that no call reads it again.
  static constexpr std::uint64_t kMaxKept = 256u << 10;

  // The bytes of the pieces `r`, and of all new text taken so far.
  std::uint64_t size(Range r) const;
  std::uint64_t edited_size() const { return edited_bytes_; }

  // The pieces that a set (`set`), a delete of a key, or a delete of the
  // whole section (`section`) of `app` (as the dialect `d` compares it) must
  // read and may change: the section's pieces, the end of the file for a
  // new section, or for a deleted section also the piece before it, whose
  // empty lines at its end go with it. The writer's new text of all of them
  // is what a copy of the whole file would make of them. False when the
  // call can change nothing: a delete of a section that is not there.
  bool range(bool set, bool section, const Dialect& d, std::string_view app, Range* r) const;

  // The text of the pieces `*r` as a file of their own: the profile's
  // encoding mark, then their bytes. Where the profile's line ends are LF
  // alone and those pieces hold none, the pieces before them that show one
  // are added to `*r`. False when the profile cannot be read.
  bool text(Range* r, std::string* out) const;

  // The pieces `r` now hold `text` (no mark): its lines end as the
  // profile's do, every one of them.
  void replace(Range r, std::string text);

  // Whether the profile now holds no line at all.
  bool empty() const;

  // Hands the whole profile as changed to `put`, in pieces: what the
  // writer's copy would make of it. False when `put` returns false or the
  // profile cannot be read (`*read_failed` then set).
  bool write(const std::function<bool(const char*, std::size_t)>& put, bool* read_failed) const;

 private:
  struct Name {
    std::uint32_t hash;
    std::uint32_t piece;
    bool operator<(const Name& o) const { return hash != o.hash ? hash < o.hash : piece < o.piece; }
  };
  // New text of pieces, with where its lines that head a section start.
  struct Text {
    std::string text;
    std::vector<std::pair<std::size_t, std::uint8_t>> heads;  // offset, kinds
  };

  bool whole_lines(const char* p, const char* q, std::uint64_t at, bool* crlf, bool* lone_lf);
  void note_line(std::string_view head, std::uint64_t len, std::uint64_t at);
  std::uint64_t end_of(std::uint32_t piece) const;
  bool piece_empty(std::uint32_t piece) const;
  bool head_line(std::uint32_t piece, std::string* line) const;
  bool find(const Dialect& d, std::string_view app, std::uint32_t* piece, std::size_t* at) const;
  std::uint32_t section_end(const Dialect& d, std::uint32_t piece) const;
  long read_at(char* buf, std::size_t len, std::uint64_t at) const;

  dos::Fd fd_;
  std::string bytes_;  // the profile's bytes, while kept
  bool kept_ = false;
  std::string mark_;
  bool lf_ = false;                    // line ends are LF alone
  std::uint64_t data_end_ = 0;         // where the data ends: at the first Ctrl-Z
  std::uint64_t file_end_ = 0;         // where the file ends
  std::vector<std::uint64_t> starts_;  // where each piece starts in the profile
  std::vector<std::uint8_t> kinds_;    // how its first line heads a section: 1 strict, 2 relaxed
  std::vector<Name> names_[2];         // the section names of the pieces, strict and relaxed
  std::map<std::uint32_t, Text> edited_;
  std::uint64_t edited_bytes_ = 0;
};

}  // namespace prfmod::profile

struct prfmod_txn {
  // One profile changed through the transaction.
  struct Entry {
    std::vector<std::string> names;                 // the spellings it was named by
    std::unique_ptr<prfmod::dos::LockedFile> file;  // open and locked
    std::unique_ptr<prfmod::profile::Edits> edits;  // its changes, when kept as edits
    prfmod::dos::Fd pending;                        // else its content as the transaction sees it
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

// The content of the profile of `entry` as the transaction sees it, kept
// as edits, in an unnamed file read from its start. None, with the host's
// error set, when it cannot be made.
dos::Fd content_of(const prfmod_txn::Entry& entry);

// Opens `reader` on the profile `file` as `txn` sees it: the pending
// content of a profile that a call through `txn` changed, else the file
// itself, as TextReader::open opens it. A null `txn` reads the file.
// Returns false, with the host's error set (errno, or on Windows the last
// error), as TextReader::open does.
bool open_as_seen(prfmod_txn* txn, const char* file, dos::TextReader& reader);

}  // namespace prfmod::profile

#endif  // PRFMOD_PROFILE_TXN_H_
