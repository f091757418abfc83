// csv_reader.cpp - the records of a CSV file; see csv_reader.h.
#include "host/data/csv_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// Cuts one text buffer into records, a call to next() at a time, with pos_ and line_ carrying the
// position between calls. For each field next() skips blanks, then picks the quoted or the plain
// parser by the first character; both stop at a comma, a line end or the end of the text, which
// next() then consumes. Field views point into that buffer, and quoted fields are unescaped inside
// it.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_plain_field(char c) { return c == ',' || c == '\n' || c == '\r'; }

// Line ends in s: LF, and CR not followed by LF. A CR at the end of s is
// followed by whatever comes next in the file, `after`.
long count_line_ends(std::string_view s, char after) {
  // A CRLF counts once, at its LF: "a\r\nb\rc" gives 2, one for the CRLF and one for the lone CR.
  long n = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' ||
        (s[i] == '\r' && (i + 1 < s.size() ? s[i + 1] : after) != '\n'))
      ++n;
  return n;
}

}  // namespace

csv_records::csv_records(std::string text, std::string source)
    : text_(std::move(text)), source_(std::move(source)) {
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
}

std::size_t csv_records::records_left(std::size_t min_bytes) const {
  const auto rest = text_.begin() + static_cast<std::ptrdiff_t>(pos_);
  // Counting LF covers CRLF files too. The 1 added below is for a last record without a line end:
  // 3 LFs in 10 bytes with min_bytes 4 give min(3, 2) + 1 = 3. min_bytes must not be 0, as it
  // divides.
  auto lines = std::count(rest, text_.end(), '\n');
  if (lines == 0) lines = std::count(rest, text_.end(), '\r');  // CR only
  return std::min(static_cast<std::size_t>(lines),
                  (text_.size() - pos_) / min_bytes) +
         1;
}

bool csv_records::skip_line_end() {
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] == '\r') {
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  } else if (text_[pos_] == '\n') {
    ++pos_;
  } else {
    return false;
  }
  ++line_;
  return true;
}

void csv_records::quoted_field(csv_value &field, std::size_t field_number) {
  // Kept because line_ moves on over line breaks inside the quotes.
  const long opened = line_;
  char *const data = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = ++pos_;  // past the opening quote
  // Never ahead of pos_, since each "" shrinks to one character, so writing here cannot overwrite
  // text still to be read.
  std::size_t out = start;           // unescaped text is written back here
  while (true) {
    const void *q = std::memchr(data + pos_, '"', n - pos_);
    if (!q)
      throw input_error(
          {source_, opened, "", ""}, "",
          fmt::format("field {} has an opening quote but no closing quote",
                      field_number));
    const std::size_t at =
        static_cast<std::size_t>(static_cast<const char *>(q) - data);
    const std::string_view piece(data + pos_, at - pos_);
    // The piece always stops at a quote, so a CR at its end is a lone one and counts.
    line_ += count_line_ends(piece, '"');
    // Source and destination may overlap, hence memmove; until the first "" nothing has shifted
    // and no copy is needed.
    if (out != pos_) std::memmove(data + out, data + pos_, piece.size());
    out += piece.size();
    pos_ = at + 1;
    if (pos_ < n && data[pos_] == '"') {  // "" is one quote
      data[out++] = '"';
      ++pos_;
      continue;
    }
    break;
  }
  while (pos_ < n && is_blank(data[pos_])) ++pos_;
  if (pos_ < n && !ends_plain_field(data[pos_]))
    throw input_error(
        {source_, line_, "", ""}, "",
        fmt::format("field {} has text after its closing quote", field_number));
  field = {std::string_view(data + start, out - start), true};
}

void csv_records::plain_field(csv_value &field) {
  const char *const begin = text_.data() + pos_;
  const char *const end = text_.data() + text_.size();
  const char *p = begin;
  // Every character that ends a field sorts at or below ','.
  while (p < end &&
         (static_cast<unsigned char>(*p) > ',' || !ends_plain_field(*p)))
    ++p;
  // Moved before the trailing blanks are trimmed, so that next() finds the separator at pos_.
  pos_ += static_cast<std::size_t>(p - begin);
  while (p > begin && is_blank(p[-1])) --p;
  field = {std::string_view(begin, static_cast<std::size_t>(p - begin)), false};
}

bool csv_records::next(std::vector<csv_value> &fields) {
  const std::size_t n = text_.size();
  const char *const data = text_.data();
  while (pos_ < n) {
    fields.clear();
    record_line_ = line_;
    while (true) {
      while (pos_ < n && is_blank(data[pos_])) ++pos_;
      csv_value &field = fields.emplace_back();
      if (pos_ < n && data[pos_] == '"')
        quoted_field(field, fields.size());
      else
        plain_field(field);
      if (pos_ < n && data[pos_] == ',') {
        ++pos_;
        // Going round again after a comma makes "a," two fields, the second empty.
        continue;
      }
      skip_line_end();
      break;
    }
    // A line holding just "" is a record with one empty field, because its field is marked quoted.
    const bool blank_line =
        fields.size() == 1 && !fields[0].quoted && fields[0].text.empty();
    if (!blank_line) return true;
  }
  return false;
}

}  // namespace pairgibbs::host
