// csv_writer.h - CSV written into one large buffer and handed to the
// stream in big blocks, numbers formatted with std::to_chars.
#ifndef PAIRGIBBS_HOST_DATA_CSV_WRITER_H
#define PAIRGIBBS_HOST_DATA_CSV_WRITER_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pairgibbs::host {

// Whether v must be quoted to read back as itself: it holds a comma, quote
// or line break, or starts or ends with a blank (which the reader trims).
bool csv_needs_quotes(std::string_view v);

class csv_writer {
 public:
  explicit csv_writer(std::ostream &out);
  csv_writer(const csv_writer &) = delete;
  csv_writer &operator=(const csv_writer &) = delete;

  // One value as a field, quoted when it needs it; no separator.
  void field(std::string_view v);
  // Text as it is: separators, line ends, headers.
  void raw(std::string_view s);
  void put(char c) { room(1)[0] = c, ++used_; }
  // A probability or standard error with 9 significant digits, in the
  // shortest of fixed and exponent notation ("1", "0", "0.25",
  // "1.23456789e-07"), so that rare cells never print as 0.
  void number(double v);
  void integer(int v);
  // Ends a row, passing the buffer on when it is full.
  void end_row();
  // Passes the rest on; the stream's state tells about write errors.
  void finish();

 private:
  // At least n free bytes at the end of the buffer.
  char *room(std::size_t n);
  void flush();

  std::ostream &out_;
  std::string buf_;
  std::size_t used_ = 0;
};

// A value as one CSV field: quoted when csv_needs_quotes says so.
std::string csv_field(std::string_view v);

}  // namespace pairgibbs::host

#endif
