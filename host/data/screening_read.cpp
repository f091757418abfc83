// screening_read.cpp - the screening CSV read: its header, its columns and
// their values.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>

#include "host/data/csv_reader.h"
#include "host/data/number_format.h"
#include "host/data/screening_csv.h"
#include "host/data/text.h"
#include "host/util/huge_pages.h"

namespace pairgibbs::host {

namespace {

enum column {
  c_id,
  c_pool,
  c_pooltest1,
  c_pooltest2,
  c_indtest1,
  c_indtest2,
  n_columns
};

const char all_columns[] = "id, pool, pooltest1, pooltest2, indtest1, indtest2";

// Six column names and the commas between them: a header line longer than
// this belongs to no screening CSV. It is checked on the first bytes read,
// so that a file without a line break is refused at once, not after it has
// been read whole.
constexpr std::size_t header_limit = 64 * 1024;

struct text_line {
  std::string_view text;
  long number = 0;  // 0: there is none
};

// The first line of `text` that is not blank, after a byte-order mark; up
// to the end of `text` when no line end follows it.
text_line header_line(std::string_view text) {
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (long line = 1; start < text.size(); ++line) {
    const std::size_t end =
        std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view here = text.substr(start, end - start);
    if (here.find_first_not_of(" \t") != std::string_view::npos)
      return {here, line};
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return {};
}

// `text` is the file or only its start.
void refuse_long_header(std::string_view text, const std::string &source) {
  const text_line h = header_line(text);
  // clang-format off
  if (h.text.size() > header_limit)
    throw input_error({source, h.number, "", ""}, "", fmt::format("the header line is longer than 64 KiB, so this is no screening CSV; it begins \"{}\"", printable(h.text)));
  // clang-format on
}

// A first line with TABs or semicolons and no comma: a file some other
// program exported with another separator.
void refuse_other_separator(const std::string &text,
                            const std::string &source) {
  const text_line h = header_line(text);
  if (h.number == 0 || h.text.find(',') != std::string_view::npos) return;
  const auto tabs = std::count(h.text.begin(), h.text.end(), '\t');
  const auto semicolons = std::count(h.text.begin(), h.text.end(), ';');
  if (tabs + semicolons == 0) return;
  // clang-format off
  throw input_error({source, h.number, "", ""}, "", fmt::format("this file looks {}-separated; pairgibbs reads comma-separated files", tabs >= semicolons ? "TAB" : "semicolon"));
  // clang-format on
}

// Where each of the six columns is in the header; other columns are
// refused, or skipped when o says so.
std::array<int, n_columns> header_columns(const std::vector<csv_value> &names,
                                          const location &where,
                                          const read_options &o) {
  std::array<int, n_columns> index;
  index.fill(-1);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string_view name = names[k].text;
    int col = -1;
    for (int c = 0; c < n_columns; ++c)
      if (name == screening_columns[c]) col = c;
    if (col < 0 && (o.ignore_extra_columns ||
                    std::find(o.keep_columns.begin(), o.keep_columns.end(),
                              name) != o.keep_columns.end()))
      continue;
    // clang-format off
    if (name.empty() && k == 0)
      throw input_error(where, "", "the first column has no name, as when R's write.csv writes the row names; write the file with write.csv(..., row.names = FALSE)");
    // clang-format on
    if (name.empty())
      throw input_error(where, "",
                        fmt::format("column {} has no name; the columns are {}",
                                    k + 1, all_columns));
    // clang-format off
    if (col < 0)
      throw input_error(where, std::string(name), fmt::format("unknown column \"{}\"; the columns are {} (other columns are read only with --extra-columns ignore)", printable(name), all_columns));
    // clang-format on
    if (index[col] >= 0)
      throw input_error(
          where, std::string(name),
          fmt::format("column \"{}\" appears twice", printable(name)));
    index[col] = static_cast<int>(k);
  }
  for (int c = 0; c < n_columns; ++c)
    if (index[c] < 0)
      throw input_error(where, screening_columns[c],
                        fmt::format("missing column \"{}\"; the columns are {}",
                                    screening_columns[c], all_columns));
  return index;
}

// o with keep_columns every column of the header beyond the six, in order;
// refuses one without a name or with another's.
read_options every_other_column(const std::vector<csv_value> &names,
                                const location &where, read_options o) {
  o.keep_columns.clear();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string name(names[k].text);
    if (std::find(std::begin(screening_columns), std::end(screening_columns),
                  name) != std::end(screening_columns))
      continue;
    // clang-format off
    if (name.empty() && k == 0)
      throw input_error(where, "", "the first column has no name, as when R's write.csv writes the row names; write the file with write.csv(..., row.names = FALSE)");
    // clang-format on
    if (name.empty())
      throw input_error(where, "", fmt::format("column {} has no name", k + 1));
    if (std::find(o.keep_columns.begin(), o.keep_columns.end(), name) !=
        o.keep_columns.end())
      throw input_error(
          where, name,
          fmt::format("column \"{}\" appears twice", printable(name)));
    o.keep_columns.push_back(name);
  }
  return o;
}

// Where each column of o.keep_columns is in the header.
std::vector<std::size_t> kept_columns(const std::vector<csv_value> &names,
                                      const location &where,
                                      const read_options &o) {
  std::vector<std::size_t> index;
  for (const std::string &want : o.keep_columns) {
    std::size_t found = names.size();
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k].text == want) found = k;
    if (found == names.size())
      throw input_error(where, want,
                        fmt::format("missing column \"{}\"", printable(want)));
    index.push_back(found);
  }
  return index;
}

// The kept columns' fields of one row, as text.
void keep_fields(screening &s, const std::vector<csv_value> &fields,
                 const std::vector<std::size_t> &index) {
  for (std::size_t c = 0; c < index.size(); ++c) {
    const csv_value &f = fields[index[c]];
    s.extra[c].values.emplace_back(f.text);
    s.extra[c].missing.push_back(f.text.empty() ||
                                 (!f.quoted && f.text == "NA"));
  }
}

// 0 or 1, also as a number a program wrote with decimals ("1.0"); -1
// for anything else.
int zero_or_one(std::string_view text) {
  if (text.size() == 1 && (text[0] == '0' || text[0] == '1'))
    return text[0] - '0';
  double v = -1;
  const char *end = text.data() + text.size();
  const auto [stop, ec] = read_double(text.data(), end, v);
  if (ec != std::errc() || stop != end || (v != 0 && v != 1)) return -1;
  return static_cast<int>(v);
}

// Messages name the row by its ids, shown safely.
location row_location(const std::string &source, long line,
                      const screening_row &r) {
  return {source, line, printable(r.pool), printable(r.id)};
}

int outcome(std::string_view text, const char *name, const std::string &source,
            long line, const screening_row &r) {
  const int v = zero_or_one(text);
  if (v >= 0) return v;
  const location where = row_location(source, line, r);
  if (text.empty())
    throw input_error(where, name,
                      fmt::format("{} is empty; it must be 0 or 1", name));
  throw input_error(
      where, name,
      fmt::format("{} must be 0 or 1, not \"{}\"", name, printable(text)));
}

// Empty, or NA as R writes a missing value, is no own outcome (-1). An
// int, not an optional: GCC returns a small optional through the stack
// with a partial store, and the stall showed in the profile.
int own_outcome(const csv_value &field, const char *name,
                const std::string &source, long line, const screening_row &r) {
  if (field.text.empty() || (!field.quoted && field.text == "NA")) return -1;
  const int v = zero_or_one(field.text);
  if (v >= 0) return v;
  throw input_error(row_location(source, line, r), name,
                    fmt::format("{} must be 0, 1 or empty, not \"{}\"", name,
                                printable(field.text)));
}

std::optional<int> present(int v) {
  return v >= 0 ? std::optional<int>(v) : std::nullopt;
}

void fill_row(screening_row &r, const std::vector<csv_value> &fields,
              const std::array<int, n_columns> &index,
              const std::string &source, long line) {
  r.line = line;
  r.id = fields[index[c_id]].text;
  r.pool = fields[index[c_pool]].text;
  r.pooltest1 =
      outcome(fields[index[c_pooltest1]].text, "pooltest1", source, line, r);
  r.pooltest2 =
      outcome(fields[index[c_pooltest2]].text, "pooltest2", source, line, r);
  r.indtest1 = present(
      own_outcome(fields[index[c_indtest1]], "indtest1", source, line, r));
  r.indtest2 = present(
      own_outcome(fields[index[c_indtest2]], "indtest2", source, line, r));
}

// The whole stream as one string, read in large blocks.
std::string slurp(std::FILE *f, const std::string &source) {
  std::string text;
  std::size_t used = 0;
  struct stat st;
  const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  // One byte more than a regular file holds, so that its end is seen at once.
  const std::size_t want =
      regular ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 20;
  reserve_huge(text, want);
  // The start first, enough to hold a header line of the longest length
  // allowed and its line end, which is checked before the rest is read.
  text.resize(std::min(want, header_limit + 8));
  used = std::fread(text.data(), 1, text.size(), f);
  if (used == text.size()) {
    refuse_long_header(std::string_view(text.data(), used), source);
    text.resize(std::max(want, 2 * used));
    while (true) {
      used += std::fread(text.data() + used, 1, text.size() - used, f);
      if (used < text.size()) break;
      text.resize(text.size() * 2);
    }
  }
  if (std::ferror(f))
    throw io_error(fmt::format("{}: cannot read the file: {}", source,
                               std::strerror(errno)));
  text.resize(used);
  return text;
}

}  // namespace

const char *const screening_columns[6] = {"id",        "pool",     "pooltest1",
                                          "pooltest2", "indtest1", "indtest2"};

screening parse_screening(std::string text, const std::string &source,
                          const read_options &given) {
  refuse_long_header(text, source);
  refuse_other_separator(text, source);
  csv_records records(std::move(text), source);
  std::vector<csv_value> fields;
  // clang-format off
  if (!records.next(fields))
    throw input_error({source, 0, "", ""}, "", fmt::format("the file is empty; it needs a header line with the columns {}", all_columns));
  // clang-format on
  const read_options o =
      given.keep_other_columns
          ? every_other_column(fields, {source, records.line(), "", ""}, given)
          : given;
  const auto index =
      header_columns(fields, {source, records.line(), "", ""}, o);
  const std::size_t nfields = fields.size();
  const std::vector<std::size_t> kept =
      kept_columns(fields, {source, records.line(), "", ""}, o);

  screening s;
  s.source = source;
  for (const std::string &name : o.keep_columns)
    s.extra.push_back({name, {}, {}});
  // A row holds its commas, two pool outcomes and a line end.
  reserve_huge(s.rows, records.records_left(nfields + 2));
  while (records.next(fields)) {
    if (fields.size() != nfields)
      throw input_error({source, records.line(), "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), nfields));
    fill_row(s.rows.emplace_back(), fields, index, source, records.line());
    if (!kept.empty()) keep_fields(s, fields, kept);
  }
  return s;
}

screening read_screening(std::istream &in, const std::string &source,
                         const read_options &o) {
  std::string text(std::istreambuf_iterator<char>(in), {});
  // A stream keeps no system error to name.
  if (in.bad())
    throw io_error(fmt::format("{}: cannot read the input stream", source));
  return parse_screening(std::move(text), source, o);
}

screening read_screening(const std::string &path, const read_options &o) {
  if (path == "-")
    return parse_screening(slurp(stdin, "<stdin>"), "<stdin>", o);
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(
      std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f)
    throw io_error(fmt::format("{}: cannot open the file for reading: {}", path,
                               std::strerror(errno)));
  return parse_screening(slurp(f.get(), path), path, o);
}

}  // namespace pairgibbs::host
