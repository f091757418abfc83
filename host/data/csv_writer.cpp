// csv_writer.cpp - buffered CSV output; see csv_writer.h.
#include "host/data/csv_writer.h"

#include <charconv>
#include <cstring>
#include <ostream>

#include "host/data/number_format.h"

namespace pairgibbs::host {

namespace {
// Large enough that a stream sees few writes, small enough to stay in L2.
constexpr std::size_t block = 1 << 18;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// v in quotes, every quote doubled, at p (room for 2 * size + 2 bytes);
// returns the end.
char *write_quoted(std::string_view v, char *p) {
  *p++ = '"';
  // For example a"b becomes "a""b", 6 characters out of 3.
  for (char c : v) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  return p;
}
}  // namespace

bool csv_needs_quotes(std::string_view v) {
  // Returning here also keeps front() and back() off an empty view, where they are undefined.
  if (v.empty()) return false;
  if (is_blank(v.front()) || is_blank(v.back())) return true;
  for (char c : v)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

// Rows are passed on once one block is filled, so the second block leaves room to finish a row
// without flushing in the middle of it.
csv_writer::csv_writer(std::ostream &out) : out_(out), buf_(2 * block, '\0') {}

char *csv_writer::room(std::size_t n) {
  // Flushing comes first, so growing is left for a single piece longer than the whole buffer. The
  // caller must add what it wrote to used_, and the pointer holds only until the next call, which
  // may reallocate or reuse the space.
  if (buf_.size() - used_ < n) {
    flush();
    if (buf_.size() < n) buf_.resize(n);
  }
  return buf_.data() + used_;
}

void csv_writer::flush() {
  out_.write(buf_.data(), static_cast<std::streamsize>(used_));
  used_ = 0;
}

void csv_writer::raw(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  used_ += s.size();
}

void csv_writer::field(std::string_view v) {
  if (!csv_needs_quotes(v)) return raw(v);
  // The worst case is a value made only of quotes: each doubled, plus the outer two.
  char *p = room(2 * v.size() + 2);
  used_ += static_cast<std::size_t>(write_quoted(v, p) - p);
}

void csv_writer::number(double v) {
  char *p = room(format_9g_max);
  used_ += static_cast<std::size_t>(format_9g(v, p) - p);
}

void csv_writer::integer(int v) {
  // Enough for the longest 32-bit int, -2147483648, at 11 characters.
  constexpr std::size_t longest = 12;
  char *p = room(longest);
  used_ += static_cast<std::size_t>(std::to_chars(p, p + longest, v).ptr - p);
}

void csv_writer::end_row() {
  put('\n');
  if (used_ >= block) flush();
}

void csv_writer::finish() { flush(); }

std::string csv_field(std::string_view v) {
  if (!csv_needs_quotes(v)) return std::string(v);
  // Sized for the worst case, then cut to what was written.
  std::string out(2 * v.size() + 2, '\0');
  out.resize(
      static_cast<std::size_t>(write_quoted(v, out.data()) - out.data()));
  return out;
}

}  // namespace pairgibbs::host
