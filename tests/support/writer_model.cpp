#include "support/writer_model.h"

#include <cstring>
#include <optional>

namespace testing_support::model {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

bool has_mark(const std::string& bytes) { return bytes.compare(0, std::strlen(kUtf8Mark), kUtf8Mark) == 0; }

std::string data_of(const std::string& bytes) {
  const std::size_t from = has_mark(bytes) ? std::strlen(kUtf8Mark) : 0;
  return bytes.substr(from, bytes.find('\x1a') - from);
}

bool loses_text(const std::string& bytes) {
  const std::size_t z = bytes.find('\x1a');
  if (z != std::string::npos && bytes.find_first_not_of('\x1a', z) != std::string::npos) return true;
  const std::string data = data_of(bytes);
  if (data.find('\0') != std::string::npos) return true;
  for (std::size_t cr = data.find('\r'); cr != std::string::npos; cr = data.find('\r', cr + 1)) {
    const std::size_t after = data.find_first_not_of('\r', cr);
    if (after != std::string::npos && data[after] != '\n') return true;
  }
  return false;
}

std::vector<std::string> text_lines(const std::string& bytes) {
  std::string text;
  for (char c : data_of(bytes)) {
    if (c != '\r') text += c;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

std::string fold(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

bool fold_equal(const std::string& a, const std::string& b) { return fold(a) == fold(b); }

bool is_header(const std::string& line) {
  return line.size() >= 2 && line.size() <= kMaxLine && line.front() == '[' && line.back() == ']';
}

bool is_header_named(const std::string& line, const std::string& app) {
  return is_header(line) && fold_equal(line.substr(1, line.size() - 2), app);
}

bool key_of(const std::string& line, std::string* key) {
  const std::size_t eq = line.substr(0, kMaxLine).find('=');
  if (eq == std::string::npos) return false;
  *key = line.substr(0, eq);
  return true;
}

bool has_key(const std::string& line, const std::string& key) {
  std::string k;
  return key_of(line, &k) && fold_equal(k, key);
}

std::string value_rule(std::string text) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  if (!text.empty() && quote(text.front())) text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && quote(text.back())) text.pop_back();
  return text;
}

bool set_reads_back(const std::string& app, const std::string& key, const std::string& value) {
  const std::string key_line = key + "=" + value;
  return (app + key + value).find_first_of("\r\n\x1a") == std::string::npos &&
         key.find('=') == std::string::npos && key.size() + 1 <= kMaxLine && app.size() + 2 <= kMaxLine &&
         !is_header(key_line);
}

namespace {

// The new content that the call makes of `bytes`, as if its copy lost
// nothing. `*next_header` gets the index of the text line that heads the
// section after the wanted one, or the count of lines when none does.
std::string new_content(const std::string& bytes, const char* app, const char* key, const char* value,
                        std::size_t* next_header) {
  const bool set = key != nullptr && value != nullptr;
  const bool drop_section = key == nullptr;
  const std::string key_line = set ? std::string(key) + "=" + value : "";
  const std::vector<std::string> lines = text_lines(bytes);
  std::vector<std::string> out;
  bool got_app = false;
  bool got_key = false;
  std::size_t bc = 0;  // empty lines held back
  auto held_back = [&] {
    out.insert(out.end(), bc, "");
    bc = 0;
  };
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) {
      ++bc;
      continue;
    }
    const bool header = is_header(line);
    if (header && got_app) break;
    if (header && is_header_named(line, app)) got_app = true;
    if (!got_app) {
      held_back();
      out.push_back(line);
    } else if (drop_section) {
      bc = 0;
    } else {
      held_back();
      if (has_key(line, key)) {
        if (set) out.push_back(key_line);
        got_key = true;
      } else {
        out.push_back(line);
      }
    }
  }
  *next_header = i;
  if (i < lines.size()) {  // the header after the wanted section
    if (set && !got_key) out.push_back(key_line);
    held_back();
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  } else {
    if (set && !got_app) {
      if (bc == 0) bc = 1;
      held_back();
      out.push_back("[" + std::string(app) + "]");
    }
    if (set && !got_key) out.push_back(key_line);
    held_back();
  }
  // Line ends as the profile has them: LF where it holds an LF and no CR.
  const bool lf = bytes.find('\r') == std::string::npos && bytes.find('\n') != std::string::npos;
  std::string joined = has_mark(bytes) ? kUtf8Mark : "";
  for (const std::string& line : out) joined += line + (lf ? "\n" : "\r\n");
  return joined;
}

}  // namespace

std::optional<std::size_t> stop_point(const std::string& bytes, const char* app, const char* key,
                                      const char* value) {
  std::size_t header;
  new_content(bytes, app, key, value, &header);
  if (header == text_lines(bytes).size()) return std::nullopt;
  // The bytes up to the end of that header's line: its LF, or the end of
  // the data.
  const std::size_t from = has_mark(bytes) ? std::strlen(kUtf8Mark) : 0;
  const std::size_t data_end = from + data_of(bytes).size();
  std::size_t end = from;
  for (std::size_t line = 0; line <= header; ++line) {
    const std::size_t lf = bytes.find('\n', end);
    end = lf < data_end ? lf + 1 : data_end;
  }
  const std::string head = bytes.substr(0, end);
  std::size_t ignored;
  if (stored(head, new_content(head, app, key, value, &ignored)) != head) return std::nullopt;
  return end;
}

std::optional<std::string> rewrite(const std::string& bytes, const char* app, const char* key,
                                   const char* value) {
  const bool set = key != nullptr && value != nullptr;
  if (app == nullptr || (set && !set_reads_back(app, key, value))) return std::nullopt;
  std::size_t header;
  if (!loses_text(bytes)) return new_content(bytes, app, key, value, &header);
  // A call that changes nothing up to the header after its section reads
  // no further: what stands after that header is not judged.
  const std::optional<std::size_t> stop = stop_point(bytes, app, key, value);
  if (stop && !loses_text(bytes.substr(0, *stop))) return bytes;
  return std::nullopt;
}

namespace {

// `text` with each line end (a run of CRs ending at an LF, or a lone LF)
// as one LF; other CRs stay.
std::string one_line_end_form(const std::string& text) {
  std::string out;
  std::size_t crs = 0;
  for (char c : text) {
    if (c == '\r') {
      ++crs;
      continue;
    }
    if (c != '\n') out.append(crs, '\r');
    crs = 0;
    out += c;
  }
  return out.append(crs, '\r');
}

}  // namespace

std::string stored(const std::string& before, const std::string& after) {
  // CRs at the end of the data end no line: the rewrite drops them, or
  // ends the last line there.
  std::string cut = before.substr(0, before.find('\x1a'));
  cut.erase(cut.find_last_not_of('\r') + 1);
  const std::string now = one_line_end_form(after);
  if (now == one_line_end_form(cut)) return before;
  // A line end after a last line that had none; never an empty line.
  if (cut.empty() || cut.back() == '\n') return after;
  return now == one_line_end_form(cut + "\n") ? before : after;
}

}  // namespace testing_support::model
