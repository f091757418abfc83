// accuracy.cpp - accuracies by stage and group size, and the dilution table
// read from its CSV; see accuracy.h.
#include "host/data/accuracy.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "host/data/csv_reader.h"
#include "host/data/number_format.h"
#include "host/data/text.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// Throws at the first value out of range, trait 1 before trait 2 and sensitivity before
// specificity. The text in what leads the message, as in "stage 2: sens1 = 1.2 is not in [0, 1]".
void check_one(const test_accuracy &a, const std::string &where,
               const std::string &what) {
  for (std::size_t t = 0; t < 2; ++t)
    for (int k = 0; k < 2; ++k) {
      const double v = k == 0 ? a.sens[t] : a.spec[t];
      const std::string name =
          fmt::format("{}{}", k == 0 ? "sens" : "spec", t + 1);
      // Written as a negated range test so that a NaN, which compares false with everything, is
      // refused too; the message then says "unset".
      if (!(v >= 0 && v <= 1))
        throw input_error(
            {where, 0, "", ""}, name,
            fmt::format("{}{} = {} is not in [0, 1]", what, name,
                        std::isnan(v) ? "unset" : fmt::format("{}", v)));
    }
}

const char dilution_columns[] = "size, sens1, sens2, spec1, spec2";

}  // namespace

// The pooled list and the table stay empty, so source_at() resolves every stage and size to class
// 0.
accuracy_model single_accuracy(const model &m) {
  accuracy_model a;
  a.individual.sens = m.sens;
  a.individual.spec = m.spec;
  return a;
}

// A model has room for one pair of accuracies, so a's pooled list and dilution table are not
// carried over.
model individual_model(const accuracy_model &a, const cell4 &cellp) {
  model m;
  m.cellp = cellp;
  m.sens = a.individual.sens;
  m.spec = a.individual.spec;
  return m;
}

// Stops at the first fault: the individual accuracy, then the stages, then the table row by row.
// source_at() relies on the order of sizes checked here.
void check(const accuracy_model &a, const std::string &where) {
  check_one(a.individual, where, "");
  for (std::size_t s = 0; s < a.pooled.size(); ++s)
    check_one(a.pooled[s], where, fmt::format("stage {}: ", s + 1));
  for (std::size_t k = 0; k < a.dilution.size(); ++k) {
    const dilution_row &r = a.dilution[k];
    if (r.size < 1)
      throw input_error({where, 0, "", ""}, "size",
                        fmt::format("pool size {} is below 1", r.size));
    // Equal sizes are refused along with descending ones: source_at() searches the rows by
    // bisection and divides by the gap between two neighbours, which must not be zero.
    if (k > 0 && r.size <= a.dilution[k - 1].size)
      throw input_error({where, 0, "", ""}, "size",
                        fmt::format("pool sizes must ascend, each once: {} "
                                    "follows {}",
                                    r.size, a.dilution[k - 1].size));
    check_one(r.accuracy, where, fmt::format("pool size {}: ", r.size));
  }
}

// Both end sizes count as covered, the same bounds as in source_at(), so a size accepted here does
// not make that function throw.
bool within_dilution(const accuracy_model &a, std::int64_t size) {
  return a.dilution.empty() ||
         (size >= a.dilution.front().size && size <= a.dilution.back().size);
}

// Finds class numbers rather than accuracies. The default result, lower 0 and upper -1, already
// means the individual accuracy alone.
accuracy_source source_at(const accuracy_model &a, int stage,
                          std::int64_t size) {
  accuracy_source r;
  // Comes before the table is looked at, so an individual's test is not refused for a size of 1
  // when the table starts at 5.
  if (stage == individual_stage) return r;
  if (a.dilution.empty()) {
    // With two entries, stage 3 gives min(2, 1) + 1 = 2, the last entry's class. With no entries
    // lower stays 0, the individual accuracy.
    if (!a.pooled.empty())
      r.lower = static_cast<std::int32_t>(std::min<std::size_t>(
                    static_cast<std::size_t>(stage - 1), a.pooled.size() - 1)) +
                1;
    return r;
  }
  const auto &d = a.dilution;
  // clang-format off
  if (size < d.front().size || size > d.back().size)
    throw input_error({}, "size", fmt::format("a pool of {} is outside the dilution table, which covers pools of {} to {}; accuracies are not extrapolated", size, d.front().size, d.back().size));
  // clang-format on
  const auto hi = std::lower_bound(
      d.begin(), d.end(), size,
      [](const dilution_row &row, std::int64_t n) { return row.size < n; });
  // The range check above guarantees that hi points at a row. For sizes 5, 10, 20 and a pool of
  // 10, k is 1 and the class is k + 1 = 2, as class 0 is the individual accuracy.
  const auto k = static_cast<std::int32_t>(hi - d.begin());
  if (hi->size == size) {
    r.lower = k + 1;
    return r;
  }
  // A row before hi exists: size is not below the first row's, and equality with hi's has just
  // been ruled out.
  const auto lo = hi - 1;
  // The row before hi has index k - 1, hence class k.
  r.lower = k;
  r.upper = k + 1;
  // A pool of 7 between rows 5 and 10 gets (7 - 5) / (10 - 5) = 0.4, so the weight leans towards
  // the nearer row.
  r.weight = static_cast<double>(size - lo->size) /
             static_cast<double>(hi->size - lo->size);
  return r;
}

test_accuracy accuracy_at(const accuracy_model &a, int stage,
                          std::int64_t size) {
  const accuracy_source src = source_at(a, stage, size);
  // A single class is returned as stored, with no arithmetic that could round it.
  if (src.upper < 0) return class_accuracy(a, src.lower);
  const test_accuracy lo = class_accuracy(a, src.lower),
                      hi = class_accuracy(a, src.upper);
  const double w = src.weight;
  test_accuracy r;
  for (std::size_t t = 0; t < 2; ++t) {
    // With 0.9 at size 5 and 0.8 at size 10, a pool of 7 has weight 0.4 and gets 0.9 + 0.4 * (0.8
    // - 0.9) = 0.86.
    r.sens[t] = lo.sens[t] + w * (hi.sens[t] - lo.sens[t]);
    r.spec[t] = lo.spec[t] + w * (hi.spec[t] - lo.spec[t]);
  }
  return r;
}

// The 1 is class 0. A pooled list beside a dilution table is not counted, because source_at() does
// not consult it then.
std::int32_t accuracy_classes(const accuracy_model &a) {
  return 1 + static_cast<std::int32_t>(a.dilution.empty() ? a.pooled.size()
                                                          : a.dilution.size());
}

// Classes above 0 are offset by one from their row or entry. A k outside the model's classes, a
// negative one included, makes at() throw std::out_of_range.
test_accuracy class_accuracy(const accuracy_model &a, std::int32_t k) {
  if (k == 0) return a.individual;
  const auto j = static_cast<std::size_t>(k - 1);
  return a.dilution.empty() ? a.pooled.at(j) : a.dilution.at(j).accuracy;
}

// Writes to the same place class_accuracy() reads for k. The values are not range checked here;
// check() does that.
void set_class_accuracy(accuracy_model &a, std::int32_t k,
                        const test_accuracy &v) {
  if (k == 0) {
    a.individual = v;
    return;
  }
  const auto j = static_cast<std::size_t>(k - 1);
  (a.dilution.empty() ? a.pooled.at(j) : a.dilution.at(j).accuracy) = v;
}

// With a table of sizes 5 and 10, class 2 is "pool size 10"; with a pooled list and no table it is
// "stage 2".
std::string class_name(const accuracy_model &a, std::int32_t k) {
  if (k == 0) return accuracy_classes(a) == 1 ? "every test" : "individual";
  const auto j = static_cast<std::size_t>(k - 1);
  if (!a.dilution.empty())
    return fmt::format("pool size {}", a.dilution.at(j).size);
  return fmt::format("stage {}", j + 1);
}

// Looks the accuracy up, and interpolates if need be, on each call, and throws for a pooled size
// outside the table.
double outcome_probability(const accuracy_model &a, int stage,
                           std::int64_t size, int truth, int outcome) {
  return outcome_probability(accuracy_at(a, stage, size), truth, outcome);
}

// Maps the header's columns first, then reads the rows through that map, and sorts last, so that
// the errors can name the lines as they stand in the input.
std::vector<dilution_row> parse_dilution_table(std::string text,
                                               const std::string &source) {
  csv_records records(std::move(text), source);
  std::vector<csv_value> fields;
  // clang-format off
  if (!records.next(fields))
    throw input_error({source, 0, "", ""}, "", fmt::format("the dilution table is empty; it needs a header with the columns {}", dilution_columns));
  // clang-format on
  const char *const names[5] = {"size", "sens1", "sens2", "spec1", "spec2"};
  // at[c] is the field position of the column names[c], or -1 until the header shows it. A header
  // starting "sens1,size" gives at[1] = 0 and at[0] = 1.
  std::array<int, 5> at;
  at.fill(-1);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const auto found =
        std::find(std::begin(names), std::end(names), fields[k].text);
    if (found == std::end(names))
      throw input_error(
          {source, records.line(), "", ""}, std::string(fields[k].text),
          fmt::format("unknown column \"{}\"; the columns are {}",
                      printable(fields[k].text), dilution_columns));
    const auto c = static_cast<std::size_t>(found - std::begin(names));
    if (at[c] >= 0)
      throw input_error({source, records.line(), "", ""}, names[c],
                        fmt::format("column \"{}\" appears twice", names[c]));
    at[c] = static_cast<int>(k);
  }
  // Unknown and repeated columns are refused above, so a header that passes this loop has exactly
  // five fields, the count each row is then held to.
  for (std::size_t c = 0; c < 5; ++c)
    if (at[c] < 0)
      throw input_error({source, records.line(), "", ""}, names[c],
                        fmt::format("missing column \"{}\"; the columns are {}",
                                    names[c], dilution_columns));
  std::vector<dilution_row> rows;
  std::vector<long> lines;
  while (records.next(fields)) {
    const long line = records.line();
    if (fields.size() != 5)
      throw input_error(
          {source, line, "", ""}, "",
          fmt::format("{} fields, but the header has 5", fields.size()));
    double v[5];
    for (std::size_t c = 0; c < 5; ++c) {
      const std::string_view t = fields[static_cast<std::size_t>(at[c])].text;
      const char *end = t.data() + t.size();
      // The number must fill the whole field, so "10x" fails on stop != end, and an infinity or
      // NaN fails on isfinite.
      const auto [stop, ec] = read_double(t.data(), end, v[c]);
      if (t.empty() || ec != std::errc() || stop != end || !std::isfinite(v[c]))
        throw input_error({source, line, "", ""}, names[c],
                          fmt::format("{} must be a number, not \"{}\"",
                                      names[c], printable(t)));
      // Column 0 is the size, which has its own rule below.
      if (c > 0 && !(v[c] >= 0 && v[c] <= 1))
        throw input_error(
            {source, line, "", ""}, names[c],
            fmt::format("{} = {} is not in [0, 1]", names[c], v[c]));
    }
    // The upper bound keeps the value well inside the range of int64, so the cast below is exact.
    // 12.5 fails on the floor comparison.
    if (!(v[0] >= 1) || v[0] != std::floor(v[0]) || v[0] > 1e9)
      throw input_error(
          {source, line, "", ""}, "size",
          fmt::format("size must be a whole number of at least "
                      "1, not \"{}\"",
                      printable(fields[static_cast<std::size_t>(at[0])].text)));
    dilution_row r;
    r.size = static_cast<std::int64_t>(v[0]);
    r.accuracy.sens = {v[1], v[2]};
    r.accuracy.spec = {v[3], v[4]};
    // Compares with every earlier row, so the cost grows with the square of the row count.
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (rows[k].size == r.size)
        throw input_error(
            {source, line, "", ""}, "size",
            fmt::format("pool size {} is given twice (also on line {})", r.size,
                        lines[k]));
    rows.push_back(r);
    // lines[k] belongs to rows[k] only until the sort below, which reorders rows alone.
    lines.push_back(line);
  }
  if (rows.empty())
    throw input_error({source, 0, "", ""}, "",
                      "the dilution table has no rows after the header");
  // The sizes are distinct by now, so the order is fully determined and meets what check() and
  // source_at() need.
  std::sort(rows.begin(), rows.end(),
            [](const dilution_row &a, const dilution_row &b) {
              return a.size < b.size;
            });
  return rows;
}

// Binary mode hands the parser the bytes untranslated. A file that cannot be opened is an
// io_error; faults in its content are input_errors that carry the path.
std::vector<dilution_row> read_dilution_table(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw io_error(fmt::format("{}: cannot open the file for reading", path));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw io_error(fmt::format("{}: cannot read the file", path));
  return parse_dilution_table(std::move(text), path);
}

}  // namespace pairgibbs::host
