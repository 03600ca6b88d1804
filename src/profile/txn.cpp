#include "profile/txn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/bytes.h"
#include "text/ascii.h"
#include "text/blocks.h"

namespace prfmod::profile {
namespace {

// How the line `text` (whole, at most 255 characters) heads a section: bit
// 1 in the profile format, bit 2 in the common dialect; 0 when in neither.
std::uint8_t head_kinds(std::string_view text) {
  std::string_view name;
  std::uint8_t kinds = 0;
  if (!text.empty() && text[0] == '[' && Dialect(false).header(text, true, &name)) kinds |= 1;
  if (Dialect(true).header(text, true, &name)) kinds |= 2;
  return kinds;
}

// A hash of a name as names_match() compares it.
std::uint32_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (const char c : name) {
    h ^= dos::ascii_upper(static_cast<unsigned char>(c));
    h *= 16777619u;
  }
  return h;
}

// The dialect's bit among the kinds.
std::uint8_t bit_of(const Dialect& d) { return d.relaxed() ? 2 : 1; }

// The text of the line that starts `bytes`, as the writer classifies it:
// up to its line end, its CR dropped.
std::string_view line_text(std::string_view bytes) {
  std::size_t n = bytes.find('\n');
  if (n == std::string_view::npos) n = bytes.size();
  if (n > 0 && bytes[n - 1] == '\r') --n;
  return bytes.substr(0, n);
}

}  // namespace

Edits::Fit Edits::index(dos::Fd fd, dos::TextReader& in) {
  fd_ = std::move(fd);
  in.look_for_lost_text();
  const dos::Mark mark = in.read_encoding_mark();
  if (mark.encoding == dos::Encoding::kUtf16Le || mark.encoding == dos::Encoding::kUtf16Be) return Fit::kNo;
  mark_.assign(mark.bytes, mark.length);
  starts_.assign(1, mark.length);
  kinds_.assign(1, 0);
  names_[0].clear();
  names_[1].clear();
  edited_.clear();
  edited_bytes_ = 0;
  bytes_ = mark_;
  kept_ = false;
  bool keep = true;
  // The current line: where it starts, its length so far, its first bytes
  // (enough to tell a header) and its last two.
  std::string head;
  std::uint64_t at = mark.length;
  std::uint64_t len = 0;
  char last = 0;
  char before_last = 0;
  bool crlf = false;
  bool lone_lf = false;
  bool cr_runs = false;
  bool may_head = false;
  const char* data;
  std::size_t n;
  while (in.peek_block(&data, &n)) {
    in.take(n);
    keep = keep && bytes_.size() + n <= kMaxKept;
    if (keep) bytes_.append(data, n);
    const char* p = data;
    const char* const end = data + n;
    while (p < end) {
      if (len == 0) {
        // The whole lines of the block at once.
        const char* whole_end = dos::find_last(p, '\n', static_cast<std::size_t>(end - p));
        if (whole_end != nullptr) {
          const char* q = whole_end + 1;
          if (!whole_lines(p, q, at, &crlf, &lone_lf)) return Fit::kNo;
          at += static_cast<std::uint64_t>(q - p);
          p = q;
          continue;
        }
      }
      // A line that started in an earlier block, or the start of one that
      // runs on into the next.
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      const std::size_t k = static_cast<std::size_t>(stop - p);
      // Only a line that opens with '[', a blank or a tab can head a
      // section; most lines are kept no further than their first byte.
      if (len == 0 && k > 0) may_head = *p == '[' || is_blank(*p);
      if (may_head && head.size() < kLineBuf + 1) head.append(p, std::min(k, kLineBuf + 1 - head.size()));
      if (k >= 2) {
        before_last = stop[-2];
        last = stop[-1];
      } else if (k == 1) {
        before_last = last;
        last = stop[-1];
      }
      len += k;
      if (lf == nullptr) break;
      const bool cr = len > 0 && last == '\r';
      if (cr && len > 1 && before_last == '\r') cr_runs = true;
      (cr ? crlf : lone_lf) = true;
      if (may_head) note_line(head, len - (cr ? 1 : 0), at);
      at += len + 1;
      len = 0;
      head.clear();
      may_head = false;
      last = before_last = 0;
      p = lf + 1;
    }
  }
  if (len > 0) {
    // A last line without a line end; a CR at its end would be one.
    if (last == '\r') cr_runs = true;
    if (may_head) note_line(head, len, at);
  }
  if (in.refusal().kind != dos::Refusal::kNone || in.error()) return Fit::kRefused;
  if (cr_runs || (crlf && lone_lf) || starts_.size() > kMaxPieces) return Fit::kNo;
  lf_ = lone_lf;
  data_end_ = in.offset();
  file_end_ = data_end_ + in.ctrl_z_tail();
  if (data_end_ == mark.length) return Fit::kNo;
  // What follows the data is Ctrl-Z alone, or the reader would have
  // refused it.
  if (keep && bytes_.size() == data_end_ && file_end_ - data_end_ <= kMaxKept - bytes_.size()) {
    bytes_.append(static_cast<std::size_t>(file_end_ - data_end_), '\x1a');
    kept_ = true;
    fd_.reset();
  } else {
    std::string().swap(bytes_);
  }
  std::sort(names_[0].begin(), names_[0].end());
  std::sort(names_[1].begin(), names_[1].end());
  return Fit::kYes;
}

// Takes the whole lines [p, q) of the profile, which start at `at`: their
// line ends, and the lines that may head a section, which open with '['
// after blanks and tabs, if any. False when their line ends are not all
// CR LF or all LF, like those seen so far.
bool Edits::whole_lines(const char* p, const char* q, std::uint64_t at, bool* crlf, bool* lone_lf) {
  const auto n = static_cast<std::size_t>(q - p);
  if (std::memchr(p, '\r', n) == nullptr) {
    *lone_lf = true;
  } else if (dos::is_dos_text(p, n)) {
    *crlf = true;
  } else {
    return false;
  }
  if (*crlf && *lone_lf) return false;
  for (const char* s = p;
       (s = static_cast<const char*>(std::memchr(s, '[', static_cast<std::size_t>(q - s))));) {
    const char* t = s;
    while (t > p && is_blank(t[-1])) --t;
    const char* lf = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(q - s)));
    if (t == p || t[-1] == '\n') {
      auto len = static_cast<std::size_t>(lf - t);
      if (len > 0 && lf[-1] == '\r') --len;
      note_line(std::string_view(t, len), len, at + static_cast<std::uint64_t>(t - p));
    }
    s = lf + 1;
  }
  return true;
}

// Cuts the pieces at the line of `len` characters that starts at `at`, its
// first bytes in `head`, when it heads a section.
void Edits::note_line(std::string_view head, std::uint64_t len, std::uint64_t at) {
  if (len > kLineBuf - 1) return;  // a longer line never heads a section
  const std::string_view text = head.substr(0, static_cast<std::size_t>(len));
  const std::uint8_t kinds = head_kinds(text);
  if (kinds == 0 || starts_.size() > kMaxPieces) return;
  const auto piece = static_cast<std::uint32_t>(starts_.size());
  starts_.push_back(at);
  kinds_.push_back(kinds);
  for (int relaxed = 0; relaxed < 2; ++relaxed) {
    std::string_view name;
    if ((kinds & (1 << relaxed)) && Dialect(relaxed != 0).header(text, true, &name)) {
      names_[relaxed].push_back(Name{name_hash(name), piece});
    }
  }
}

std::uint64_t Edits::end_of(std::uint32_t piece) const {
  return piece + 1 < starts_.size() ? starts_[piece + 1] : file_end_;
}

bool Edits::piece_empty(std::uint32_t piece) const {
  const auto e = edited_.find(piece);
  if (e != edited_.end()) return e->second.text.empty();
  return end_of(piece) == starts_[piece];
}

// The first line of the profile's own piece `piece`.
bool Edits::head_line(std::uint32_t piece, std::string* line) const {
  alignas(dos::kBlockAlign) char buf[kLineBuf + 2];
  const std::uint64_t stop = std::min(data_end_, end_of(piece));
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, stop - starts_[piece]));
  const long got = read_at(buf, want, starts_[piece]);
  if (got < 0) return false;
  line->assign(line_text(std::string_view(buf, static_cast<std::size_t>(got))));
  return true;
}

// Reads at most `len` bytes of the profile at `at`, as dos::read_at does.
long Edits::read_at(char* buf, std::size_t len, std::uint64_t at) const {
  return kept_ ? dos::read_at(bytes_, buf, len, at) : dos::read_at(fd_.get(), buf, len, at);
}

// The first section that `app` names: its piece and where its header stands
// in the piece's text. False when there is none (or the profile cannot be
// read, which the copy then finds).
bool Edits::find(const Dialect& d, std::string_view app, std::uint32_t* piece, std::size_t* at) const {
  const std::uint8_t bit = bit_of(d);
  const std::vector<Name>& names = names_[d.relaxed() ? 1 : 0];
  const std::uint32_t h = name_hash(app);
  auto best = static_cast<std::uint32_t>(starts_.size());
  std::string line;
  for (auto it = std::lower_bound(names.begin(), names.end(), Name{h, 0}); it != names.end() && it->hash == h;
       ++it) {
    if (edited_.count(it->piece) != 0 || !head_line(it->piece, &line)) continue;
    if (d.header_named(line, app)) {
      best = it->piece;
      break;
    }
  }
  for (const auto& [p, t] : edited_) {
    if (p >= best) break;
    for (const auto& [offset, kinds] : t.heads) {
      if (!(kinds & bit)) continue;
      const std::string_view text = line_text(std::string_view(t.text).substr(offset));
      if (d.header_named(text, app)) {
        *piece = p;
        *at = offset;
        return true;
      }
    }
  }
  if (best == starts_.size()) return false;
  *piece = best;
  *at = 0;
  return true;
}

// The first piece after `piece` that opens with a header of the dialect:
// the section that starts in `piece` ends before it, if not sooner.
std::uint32_t Edits::section_end(const Dialect& d, std::uint32_t piece) const {
  const std::uint8_t bit = bit_of(d);
  const auto count = static_cast<std::uint32_t>(starts_.size());
  for (std::uint32_t q = piece + 1; q < count; ++q) {
    const auto e = edited_.find(q);
    if (e == edited_.end()) {
      if (kinds_[q] & bit) return q;
    } else if (!e->second.heads.empty() && e->second.heads.front().first == 0 &&
               (e->second.heads.front().second & bit)) {
      return q;
    }
  }
  return count;
}

bool Edits::range(bool set, bool section, const Dialect& d, std::string_view app, Range* r) const {
  const auto count = static_cast<std::uint32_t>(starts_.size());
  std::uint32_t piece;
  std::size_t at;
  if (find(d, app, &piece, &at)) {
    r->first = piece;
    r->end = section_end(d, piece);
    if (section && at == 0) {
      // The empty lines before a deleted section's header go with it.
      for (std::uint32_t q = piece; q > 0; --q) {
        if (!piece_empty(q - 1)) {
          r->first = q - 1;
          break;
        }
      }
    }
  } else {
    if (!set) return false;
    // A new section goes at the end, after the last line and the empty
    // lines that follow it.
    std::uint32_t q = count;
    while (q > 1 && piece_empty(q - 1)) --q;
    r->first = q - 1;
    r->end = count;
  }
  return true;
}

bool Edits::text(Range* r, std::string* out) const {
  for (;;) {
    *out = mark_;
    for (std::uint32_t p = r->first; p < r->end; ++p) {
      const auto e = edited_.find(p);
      if (e != edited_.end()) {
        *out += e->second.text;
        continue;
      }
      const auto n = static_cast<std::size_t>(end_of(p) - starts_[p]);
      if (kept_) {
        out->append(bytes_, static_cast<std::size_t>(starts_[p]), n);
        continue;
      }
      // Read where the kernel copies fast, then taken into the text.
      const std::unique_ptr<char, void (*)(char*)> buf(dos::alloc_block(std::max<std::size_t>(n, 1)),
                                                       dos::free_block);
      if (buf == nullptr) throw std::bad_alloc();
      std::size_t got = 0;
      while (got < n) {
        const long k = read_at(buf.get() + got, n - got, starts_[p] + got);
        if (k <= 0) {
          if (k == 0) errno = EIO;
          return false;
        }
        got += static_cast<std::size_t>(k);
      }
      out->append(buf.get(), n);
    }
    // The writer takes its line ends from the text it reads: LF alone only
    // where it sees one. A last line alone may have none; the piece before
    // it shows them.
    if (!lf_ || r->first == 0 || out->find('\n', mark_.size()) != std::string::npos) return true;
    do {
      --r->first;
    } while (r->first > 0 && piece_empty(r->first));
  }
}

std::uint64_t Edits::size(Range r) const {
  std::uint64_t n = 0;
  for (std::uint32_t p = r.first; p < r.end; ++p) {
    const auto e = edited_.find(p);
    n += e != edited_.end() ? e->second.text.size() : end_of(p) - starts_[p];
  }
  return n;
}

void Edits::replace(Range r, std::string text) {
  for (std::uint32_t p = r.first; p < r.end; ++p) {
    const auto e = edited_.find(p);
    if (e != edited_.end()) edited_bytes_ -= e->second.text.size();
  }
  edited_bytes_ += text.size();
  Text t;
  t.text = std::move(text);
  for (std::size_t at = 0; at < t.text.size();) {
    std::size_t lf = t.text.find('\n', at);
    if (lf == std::string::npos) lf = t.text.size();
    const std::string_view line = line_text(std::string_view(t.text).substr(at));
    if (line.size() <= kLineBuf - 1) {
      const std::uint8_t kinds = head_kinds(line);
      if (kinds != 0) t.heads.emplace_back(at, kinds);
    }
    at = lf + 1;
  }
  edited_[r.first] = std::move(t);
  for (std::uint32_t p = r.first + 1; p < r.end; ++p) edited_[p] = Text();
}

bool Edits::empty() const {
  for (std::uint32_t p = 0; p < starts_.size(); ++p) {
    if (!piece_empty(p)) return false;
  }
  return true;
}

bool Edits::write(const std::function<bool(const char*, std::size_t)>& put, bool* read_failed) const {
  *read_failed = false;
  if (!put(mark_.data(), mark_.size())) return false;
  constexpr std::size_t kBuf = 1 << 20;
  const std::unique_ptr<char, void (*)(char*)> buf(kept_ ? nullptr : dos::alloc_block(kBuf), dos::free_block);
  if (buf == nullptr && !kept_) throw std::bad_alloc();
  char end = '\n';
  // Copies the profile's bytes [from, to), in large reads.
  auto copy = [&](std::uint64_t from, std::uint64_t to) {
    if (kept_ && from < to) {
      end = bytes_[static_cast<std::size_t>(to) - 1];
      return put(bytes_.data() + from, static_cast<std::size_t>(to - from));
    }
    while (from < to) {
      const long k =
          read_at(buf.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kBuf, to - from)), from);
      if (k <= 0) {
        if (k == 0) errno = EIO;
        *read_failed = true;
        return false;
      }
      if (!put(buf.get(), static_cast<std::size_t>(k))) return false;
      from += static_cast<std::uint64_t>(k);
      end = buf.get()[static_cast<std::size_t>(k) - 1];
    }
    return true;
  };
  // The pieces that no change touched go out in runs, as the profile holds
  // them.
  std::uint64_t run = starts_.front();
  for (const auto& [piece, t] : edited_) {
    if (!copy(run, starts_[piece]) || !put(t.text.data(), t.text.size())) return false;
    run = end_of(piece);
  }
  if (edited_.empty() || edited_.rbegin()->first + 1 < starts_.size()) {
    // The end of the file as the writer leaves it: no Ctrl-Z, and a line
    // end after the last line.
    end = '\n';
    if (!copy(run, data_end_)) return false;
    if (end != '\n' && !(lf_ ? put("\n", 1) : put("\r\n", 2))) return false;
  }
  return true;
}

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

dos::Fd content_of(const prfmod_txn::Entry& entry) {
  dos::Fd fd = dos::memory_file();
  if (!fd) return fd;
  bool read_failed;
  const int to = fd.get();
  // A write past the file-size limit would end the process: it fails
  // instead.
  const std::uintmax_t limit = dos::file_size_limit();
  std::uintmax_t size = 0;
  auto put = [to, limit, &size](const char* data, std::size_t len) {
    if (len > limit - size) {
      errno = EFBIG;
      return false;
    }
    size += len;
    return dos::write_all(to, data, len);
  };
  if (!entry.edits->write(put, &read_failed)) {
    return dos::Fd();
  }
  return dos::reread(fd.get());
}

bool open_as_seen(prfmod_txn* txn, const char* file, dos::TextReader& reader) try {
  prfmod_txn::Entry* entry = find_entry(txn, file, nullptr);
  if (entry == nullptr && txn != nullptr && !txn->entries.empty()) {
    // Another spelling of a profile the transaction changed? A FIFO or a
    // device is none: those are read as the text reader reads them.
    dos::LockedFile opened;
    if (opened.open_unlocked(file)) entry = find_entry(txn, file, &opened);
  }
  if (entry == nullptr || (!entry->pending && !entry->edits)) return reader.open(file);
  dos::Fd fd = entry->edits ? content_of(*entry) : dos::reread(entry->pending.get());
  if (!fd) return false;
  reader.adopt(fd.release());
  return true;
} catch (...) {
  errno = ENOMEM;
  return false;
}

}  // namespace prfmod::profile
