// csv_reader.h - the records of a comma-separated file, as views into one
// buffer.
//
// RFC 4180 with the leniencies that hand-made files need: a field may be
// quoted with '"' and then hold commas, line breaks and "" for one '"';
// blanks (space, TAB) around a field are dropped unless quoted; lines end
// with LF, CRLF or a lone CR; lines holding only blanks are skipped; a
// leading UTF-8 byte-order mark is dropped.
#ifndef PAIRGIBBS_HOST_DATA_CSV_READER_H
#define PAIRGIBBS_HOST_DATA_CSV_READER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pairgibbs::host {

struct csv_value {
  std::string_view text;  // unquoted, "" already made one '"'
  bool quoted = false;    // NA means missing only when it is not quoted
};

class csv_records {
 public:
  // Takes the file's bytes; quoted fields are unescaped in place, so the
  // views stay valid as long as this object lives.
  csv_records(std::string text, std::string source);

  // The next record into `fields`; false at the end of the file. Throws
  // input_error, at the line where the field began, for a quote that is
  // never closed or text after a closing quote.
  bool next(std::vector<csv_value> &fields);

  // The physical line (1-based) on which the last record began; a line
  // break inside a quoted field counts as a line.
  long line() const { return record_line_; }
  const std::string &source() const { return source_; }
  // An upper bound of the records still to come, each at least
  // `min_bytes` long, for reserving room: a file of blank lines must not
  // reserve a row for each.
  std::size_t records_left(std::size_t min_bytes) const;

 private:
  // The field at pos_ into `field`, leaving pos_ after it.
  void quoted_field(csv_value &field, std::size_t field_number);
  void plain_field(csv_value &field);
  // Skips one line end at pos_ (LF, CRLF or CR), if there is one.
  bool skip_line_end();

  std::string text_;
  std::string source_;
  std::size_t pos_ = 0;
  long line_ = 1, record_line_ = 0;
};

}  // namespace pairgibbs::host

#endif
