/*
 * Turns CSV text into screening rows, tests those rows against each other and writes rows back as
 * CSV. read_screening() maps the header's names to field positions, then splits and converts one
 * line at a time, judging each line alone. check() takes the rows by value and makes one pass in
 * file order, remembering ids and the first row of each pool, so contradictions between rows
 * surface there. Failures are thrown as input_error with a location that is filled in as the id
 * and pool become known.
 */
#include "host/screening.h"

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <iostream>
#include <string_view>
#include <unordered_map>

#include "host/tdata.h"

namespace pairgibbs::host {

// The order must match enum column, because read_screening() uses the same number to index this
// array and its own table of positions.
const char *const screening_columns[6] = {"id",        "pool",     "pooltest1",
                                          "pooltest2", "indtest1", "indtest2"};

namespace {

// n_columns is not a column: it sizes the position table and bounds the loops over the names.
enum column {
  c_id,
  c_pool,
  c_pooltest1,
  c_pooltest2,
  c_indtest1,
  c_indtest2,
  n_columns
};

const std::string all_columns =
    "id, pool, pooltest1, pooltest2, indtest1, indtest2";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits one line into fields; quoted fields may hold commas and "" for a
// quote, but not line breaks.
std::vector<std::string> split_fields(std::string_view line,
                                      const location &where) {
  // Gives at least one field even for an empty line. Each pass of the outer loop reads one field
  // and stops at its comma or at the end of the line.
  std::vector<std::string> fields;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && is_blank(line[i])) ++i;
    std::string field;
    if (i < n && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (line[i] == '"') {
          // A doubled quote stands for one quote and keeps the field open, so "a""b" in quotes
          // yields a"b. A single quote closes the field.
          if (i + 1 < n && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      // The scan ran to the end of the line without a closing quote; commas on the way were taken
      // as text, so the field count would be meaningless.
      if (!closed)
        throw input_error(
            where, "",
            fmt::format("field {} has an opening quote but no closing quote",
                        fields.size() + 1));
      while (i < n && is_blank(line[i])) ++i;
      if (i < n && line[i] != ',')
        throw input_error(
            where, "",
            fmt::format("field {} has text after its closing quote",
                        fields.size() + 1));
    } else {
      const std::size_t start = i;
      while (i < n && line[i] != ',') ++i;
      // Only unquoted fields lose their trailing blanks. The bound at start stops a field with no
      // text from reading before its beginning.
      std::size_t end = i;
      while (end > start && is_blank(line[end - 1])) --end;
      field.assign(line.substr(start, end - start));
    }
    fields.push_back(std::move(field));
    // Tested after the push and before the comma is skipped, so a trailing comma still opens one
    // last, empty field: "a," gives "a" and "".
    if (i >= n) break;
    ++i;  // the comma
  }
  return fields;
}

bool blank_line(std::string_view line) {
  for (char c : line)
    if (!is_blank(c)) return false;
  return true;
}

// Compares the whole text instead of parsing a number, so "01" is refused. Empty text has its own
// message because a pool outcome is required on each row.
int outcome(const std::string &text, const char *name, const location &where) {
  if (text == "0") return 0;
  if (text == "1") return 1;
  if (text.empty())
    throw input_error(where, name,
                      fmt::format("{} is empty; it must be 0 or 1", name));
  throw input_error(where, name,
                    fmt::format("{} must be 0 or 1, not \"{}\"", name, text));
}

// Empty text becomes nullopt here without complaint; whether it is allowed depends on the pool's
// outcomes, which check() compares.
std::optional<int> own_outcome(const std::string &text, const char *name,
                               const location &where) {
  if (text.empty()) return std::nullopt;
  if (text == "0") return 0;
  if (text == "1") return 1;
  throw input_error(
      where, name,
      fmt::format("{} must be 0, 1 or empty, not \"{}\"", name, text));
}

}  // namespace

screening read_screening(std::istream &in, const std::string &source) {
  screening s;
  s.source = source;
  std::string line;
  long lineno = 0;
  // index[c] is the field position of column c, or -1 until the header names it. A header starting
  // "pool,id" sets index[c_pool] to 0 and index[c_id] to 1.
  std::array<int, n_columns> index;
  index.fill(-1);
  std::size_t nfields = 0;
  bool have_header = false;

  while (std::getline(in, line)) {
    ++lineno;
    // getline() removes only the line feed, so a CRLF file leaves a carriage return that would
    // stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark would otherwise become part of the first column's name and make it
    // unknown.
    if (lineno == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      line.erase(0, 3);
    // Skipped after lineno has been raised, so later messages still give the true line in the
    // file.
    if (blank_line(line)) continue;
    location where{source, lineno, "", ""};

    if (!have_header) {
      const auto names = split_fields(line, where);
      for (std::size_t k = 0; k < names.size(); ++k) {
        int col = -1;
        for (int c = 0; c < n_columns; ++c)
          if (names[k] == screening_columns[c]) col = c;
        if (col < 0)
          throw input_error(
              where, names[k],
              fmt::format("unknown column \"{}\"; the columns are {}", names[k],
                          all_columns));
        if (index[col] >= 0)
          throw input_error(
              where, names[k],
              fmt::format("column \"{}\" appears twice", names[k]));
        index[col] = static_cast<int>(k);
      }
      for (int c = 0; c < n_columns; ++c)
        if (index[c] < 0)
          throw input_error(
              where, screening_columns[c],
              fmt::format("missing column \"{}\"; the columns are {}",
                          screening_columns[c], all_columns));
      // Names are known, unique and complete by now, so this is always 6.
      nfields = names.size();
      have_header = true;
      continue;
    }

    const auto fields = split_fields(line, where);
    // Must come before the lookups below: the positions in index are all less than nfields, so an
    // equal count keeps them in range.
    if (fields.size() != nfields)
      throw input_error(where, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), nfields));
    screening_row r;
    r.line = lineno;
    r.id = fields[index[c_id]];
    r.pool = fields[index[c_pool]];
    where.individual = r.id;
    where.pool = r.pool;
    r.pooltest1 = outcome(fields[index[c_pooltest1]], "pooltest1", where);
    r.pooltest2 = outcome(fields[index[c_pooltest2]], "pooltest2", where);
    r.indtest1 = own_outcome(fields[index[c_indtest1]], "indtest1", where);
    r.indtest2 = own_outcome(fields[index[c_indtest2]], "indtest2", where);
    s.rows.push_back(std::move(r));
  }
  // Reaching the end of input also stops the loop but does not set badbit, so this singles out a
  // real read failure from a normal end.
  if (in.bad()) throw input_error({source, 0, "", ""}, "", "read error");
  // A header without rows passes here and returns an empty list, which check() refuses.
  if (!have_header)
    throw input_error(
        {source, 0, "", ""}, "",
        "the file is empty; it needs a header line with the columns " +
            all_columns);
  return s;
}

screening read_screening(const std::string &path) {
  if (path == "-") return read_screening(std::cin, "<stdin>");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw input_error({path, 0, "", ""}, "",
                      "cannot open the file for reading");
  return read_screening(in, path);
}

// s is not changed until it is moved into the result, so the pointers into its rows that the pass
// below collects stay valid.
checked_screening check(screening s, const check_options &o) {
  if (s.rows.empty())
    throw input_error({s.source, 0, "", ""}, "",
                      s.counts == numbering::rows
                          ? "no individuals"
                          : "no individuals after the header");

  struct pool_info {
    const screening_row *first;
    std::int64_t members;
  };
  std::unordered_map<std::string, long> seen_ids;
  std::unordered_map<std::string, pool_info> pools;
  seen_ids.reserve(s.rows.size());
  std::int64_t largest = 0;
  const std::string *largest_pool = nullptr;

  for (const auto &r : s.rows) {
    location where{s.source, r.line, r.pool, r.id, s.counts};
    if (r.id.empty()) throw input_error(where, "id", "id is empty");
    if (r.pool.empty()) throw input_error(where, "pool", "pool is empty");
    // emplace() leaves an existing entry alone, so it->second is the line of the id's first
    // appearance, or 0 when that row has no number.
    auto [it, fresh] = seen_ids.emplace(r.id, r.line);
    if (!fresh)
      throw input_error(
          where, "id",
          it->second > 0 ? fmt::format("id \"{}\" already appears {}", r.id,
                                       other_place(s.counts, it->second))
                         : fmt::format("id \"{}\" appears twice", r.id));
    // The values are tested here too, since a screening need not come from the CSV reader. This
    // precedes retested(), whose sum is then 0, 1 or 2.
    const std::array<std::pair<const char *, int>, 2> pooltests{
        {{"pooltest1", r.pooltest1}, {"pooltest2", r.pooltest2}}};
    for (const auto &[name, v] : pooltests)
      if (v != 0 && v != 1)
        throw input_error(where, name,
                          fmt::format("{} must be 0 or 1, not {}", name, v));
    const std::array<std::pair<const char *, const std::optional<int> *>, 2>
        own{{{"indtest1", &r.indtest1}, {"indtest2", &r.indtest2}}};
    for (const auto &[name, v] : own) {
      if (*v && **v != 0 && **v != 1)
        throw input_error(
            where, name,
            fmt::format("{} must be 0, 1 or empty, not {}", name, **v));
      // One positive pool outcome makes both own outcomes compulsory: with pooltest1 = 1 and
      // pooltest2 = 0, an empty indtest2 is still an error.
      if (r.retested() && !*v)
        throw input_error(
            where, name,
            fmt::format(
                "{} is empty but pool \"{}\" tested positive for trait {}",
                name, r.pool, r.pooltest1 ? 1 : 2));
      if (!r.retested() && *v)
        throw input_error(where, name,
                          fmt::format("{} is {} but pool \"{}\" tested "
                                      "negative for both traits, so it was "
                                      "not retested; leave {} empty",
                                      name, **v, r.pool, name));
    }
    // A new pool starts at 0 members because the increment below counts this row as well. For a
    // known pool, p points to the existing entry.
    auto [p, first] = pools.emplace(r.pool, pool_info{&r, 0});
    if (!first) {
      // Comparing with the pool's first row is enough: if each member equals it, they all agree.
      const screening_row &f = *p->second.first;
      for (int t = 0; t < 2; ++t) {
        const int here = t == 0 ? r.pooltest1 : r.pooltest2;
        const int there = t == 0 ? f.pooltest1 : f.pooltest2;
        if (here != there) {
          const std::string name = fmt::format("pooltest{}", t + 1);
          const std::string at =
              f.line > 0
                  ? fmt::format("{} (individual \"{}\")",
                                other_place(s.counts, f.line), f.id)
                  : fmt::format("for individual \"{}\"", f.id);
          throw input_error(
              where, name,
              fmt::format("{} is {} here but {} {}; every member of a pool "
                          "carries the pool's outcomes",
                          name, here, there, at));
        }
      }
    }
    // The strict comparison keeps the pool that reached the size first when several tie, so
    // messages name the same pool on each run.
    if (++p->second.members > largest) {
      largest = p->second.members;
      largest_pool = &r.pool;
    }
  }

  try {
    // Reports sizes that do not fit as an input error naming the largest pool; rows is not empty,
    // so largest_pool is set.
    check_sizes(static_cast<std::int64_t>(s.rows.size()), largest);
  } catch (const std::invalid_argument &e) {
    throw input_error({s.source, 0, *largest_pool, ""}, "pool", e.what());
  }
  if (largest > o.max_pool_size) {
    // Every row of the samplers' matrix is as wide as the largest pool.
    const double bytes = static_cast<double>(s.rows.size()) *
                         static_cast<double>(6 + largest) * 4.0;
    // The estimate is rows x (6 + largest) x 4 bytes: 10000 rows with a pool of 1500 give 10000 x
    // 1506 x 4 = 60240000 bytes, shown as 60.2 MB.
    throw input_error(
        {s.source, 0, *largest_pool, ""}, "pool",
        fmt::format("{} members, more than the largest pool size allowed "
                    "({}); the pool-mate lists would need {:.3g} MB per "
                    "chain. Check the pool ids (a missing id written as a "
                    "value makes one giant pool), or raise --max-pool-size",
                    largest, o.max_pool_size, bytes / 1e6));
  }
  const std::size_t npools = pools.size();
  return checked_screening(std::move(s), npools);
}

// Blanks at either end force quotes because split_fields() trims unquoted fields. Inner quotes are
// doubled, so say "hi" is written as "say ""hi""".
std::string csv_field(const std::string &v) {
  const bool quote =
      v.find_first_of(",\"\r\n") != std::string::npos ||
      (!v.empty() && (is_blank(v.front()) || is_blank(v.back())));
  if (!quote) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

void write_screening(std::ostream &out, const screening &s) {
  out << "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  for (const auto &r : s.rows) {
    out << csv_field(r.id) << ',' << csv_field(r.pool) << ',' << r.pooltest1
        << ',' << r.pooltest2 << ',';
    // An absent outcome writes nothing between the commas, which own_outcome() reads back as
    // nullopt.
    if (r.indtest1) out << *r.indtest1;
    out << ',';
    if (r.indtest2) out << *r.indtest2;
    out << '\n';
  }
}

}  // namespace pairgibbs::host
