// protocol_csv.cpp - the layouts of every protocol, read, checked and
// written; see protocol_csv.h.
#include "host/data/protocol_csv.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <unordered_map>

#include "host/data/csv_reader.h"
#include "host/data/csv_writer.h"
#include "host/data/number_format.h"
#include "host/data/screening_csv.h"
#include "host/data/text.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// 0 or 1, also written with decimals; -1 for anything else.
int zero_or_one(std::string_view text) {
  // A lone 0 or 1 is answered without parsing a number; longer spellings such as "1.0" go on to
  // read_double.
  if (text.size() == 1 && (text[0] == '0' || text[0] == '1'))
    return text[0] - '0';
  double v = -1;
  const char *end = text.data() + text.size();
  const auto [stop, ec] = read_double(text.data(), end, v);
  // The parse must use up the whole text and give exactly 0 or 1: "1.0" gives 1, while "0.5" fails
  // the value test and "1x" stops before the end, so both give -1.
  if (ec != std::errc() || stop != end || (v != 0 && v != 1)) return -1;
  return static_cast<int>(v);
}

// An empty field counts as missing whether quoted or not, but NA only when unquoted. A quoted "NA"
// is ordinary text, so in an outcome column it is refused as neither 0 nor 1.
bool missing(const csv_value &f) {
  return f.text.empty() || (!f.quoted && f.text == "NA");
}

// The first stage carries no number: stage 1 is "pool", stage 2 "pool2". deeper_stage() reads
// these names back, so the two must agree on the spelling.
std::string stage_column(std::size_t s) {
  return s == 1 ? "pool" : fmt::format("pool{}", s);
}
// The number moves with the stage: stage 1, trait 2 is "pooltest2", while stage 2, trait 1 is
// "pool2test1".
std::string stage_test(std::size_t s, int trait) {
  return s == 1 ? fmt::format("pooltest{}", trait)
                : fmt::format("pool{}test{}", s, trait);
}

// The stage s >= 2 that a column pool<s>, pool<s>test1 or pool<s>test2
// names; 0 for any other column.
std::size_t deeper_stage(std::string_view n) {
  // The length test comes first so that n[4] exists. The first digit must be 1 to 9, so "pool02"
  // is not a stage column.
  if (n.size() < 5 || n.compare(0, 4, "pool") != 0 || n[4] < '1' || n[4] > '9')
    return 0;
  std::size_t k = 4, s = 0;
  // The bound on s ends the loop after at most four digits, so a long number cannot overflow.
  // "pool12345" stops at s = 1234 with "5" left over, which matches no ending and gives 0.
  while (k < n.size() && std::isdigit(static_cast<unsigned char>(n[k])) &&
         s < 1000)
    s = 10 * s + static_cast<std::size_t>(n[k++] - '0');
  const std::string_view rest = n.substr(k);
  // "pool1" parses to s = 1 and still gives 0, because the first stage is only ever spelled "pool"
  // and "pooltest1".
  return s >= 2 && (rest.empty() || rest == "test1" || rest == "test2") ? s : 0;
}

// The header's columns by name; other columns refused unless ignored.
class header {
 public:
  // Records the index of each known column under its name. An ignored column is skipped before the
  // duplicate test, so extra columns may repeat a name or have none; a known column may not appear
  // twice.
  header(const std::vector<csv_value> &names, const location &where,
         const read_options &o, const std::string &all,
         const std::function<bool(std::string_view)> &known)
      : where_(where), all_(all) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string name(names[k].text);
      if (!known(name)) {
        if (o.ignore_extra_columns) continue;
        // A column without a name is reported by its position, counted from 1, since there is no
        // name to quote.
        if (name.empty())
          throw input_error(
              where, "",
              fmt::format("column {} has no name; the columns are {}", k + 1,
                          all));
        // clang-format off
        throw input_error(where, name, fmt::format("unknown column \"{}\"; the columns are {} (other columns are read only with --extra-columns ignore)", printable(name), all));
        // clang-format on
      }
      if (!at_.emplace(name, k).second)
        throw input_error(
            where, name,
            fmt::format("column \"{}\" appears twice", printable(name)));
    }
  }
  bool has(const std::string &name) const { return at_.count(name) > 0; }
  // Returns the zero-based index of a column and throws if the header lacks it. The readers look
  // up all the columns they need before the first data row, so a missing column is reported ahead
  // of any fault in the data.
  std::size_t operator[](const std::string &name) const {
    const auto it = at_.find(name);
    if (it == at_.end())
      throw input_error(
          where_, name,
          fmt::format("missing column \"{}\"; the columns are {}", name, all_));
    return it->second;
  }

 private:
  // The header line's place, kept so that operator[] can still name it after construction.
  location where_;
  std::string all_;
  // Column name to its index in a record's fields; ignored columns are not in it.
  std::map<std::string, std::size_t> at_;
};

// A row's place in messages.
location place(const std::string &source, long line, const std::string &group,
               const std::string &id) {
  return {source, line, printable(group), printable(id)};
}

// A test's two outcomes: -1 when both are empty, else the cell code.
int outcome_pair(const std::vector<csv_value> &fields, std::size_t a,
                 std::size_t b, const std::string &name1,
                 const std::string &name2, const location &where) {
  const csv_value *f[2] = {&fields[a], &fields[b]};
  const std::string *names[2] = {&name1, &name2};
  int v[2];
  for (int t = 0; t < 2; ++t) {
    // -1 stands for a missing field here, but zero_or_one() also gives -1 for bad text, so the
    // next test asks missing() again to tell the two apart.
    v[t] = missing(*f[t]) ? -1 : zero_or_one(f[t]->text);
    if (!missing(*f[t]) && v[t] < 0)
      throw input_error(where, *names[t],
                        fmt::format("{} must be 0, 1 or empty, not \"{}\"",
                                    *names[t], printable(f[t]->text)));
  }
  // Exactly one outcome is missing. The error names the empty column and quotes the value of the
  // other one.
  if ((v[0] < 0) != (v[1] < 0)) {
    const int empty = v[0] < 0 ? 0 : 1;
    // clang-format off
    throw input_error(where, *names[empty], fmt::format("{} is empty but {} is {}; a test gives an outcome for each trait", *names[empty], *names[1 - empty], v[1 - empty]));
    // clang-format on
  }
  // Bit 0 holds trait 1 and bit 1 trait 2: outcomes (1,0) give 1, (0,1) give 2, (1,1) give 3 and
  // (0,0) give 0. The rest of the code relies on this: v > 0 means positive for at least one
  // trait, v == 0 negative for both, v < 0 not tested.
  return v[0] < 0 ? -1 : v[0] + 2 * v[1];
}

// Names one positive trait for a message, trait 1 when both are positive. Callers pass only
// outcomes above 0, since 0 would come out as "2".
std::string trait_of(int outcome) { return outcome & 1 ? "1" : "2"; }

// Ids non-empty, UTF-8 and unique.
class id_check {
 public:
  // Call it once per individual with the same object: each accepted id is remembered, so a second
  // call with that id throws and names the place of the first. `counts` sets how those places are
  // worded.
  void operator()(const std::string &id, const std::string &source, long line,
                  numbering counts = numbering::lines) {
    if (id.empty())
      throw input_error({source, line, "", "", counts}, "id", "id is empty");
    // A NUL byte is refused along with malformed sequences, and the position is reported counting
    // from 1.
    const std::size_t bad = invalid_utf8_at(id);
    if (bad != std::string_view::npos)
      throw input_error(
          {source, line, "", "", counts}, "id",
          fmt::format(
              "id \"{}\" holds {} at byte {}; ids must be UTF-8 text",
              printable(id),
              id[bad] == '\0' ? "a NUL byte" : "bytes that are not UTF-8",
              bad + 1));
    const auto [it, added] = seen_.emplace(id, line);
    if (!added)
      throw input_error(
          {source, line, "", printable(id), counts}, "id",
          fmt::format("id \"{}\" already appears {}", printable(id),
                      other_place(counts, it->second)));
  }

 private:
  // Each id seen so far, with the line it was first met on.
  std::unordered_map<std::string, long> seen_;
};

void check_group_size(std::size_t members, const std::string &group,
                      const std::string &source, const check_options &o) {
  if (static_cast<std::int64_t>(members) > o.max_pool_size)
    // clang-format off
    throw input_error({source, 0, printable(group), ""}, "pool", fmt::format("{} members, more than the largest pool size allowed ({}); check the group ids (a missing id written as a value makes one giant group), or raise --max-pool-size", members, o.max_pool_size));
  // clang-format on
}

// Tests in the order their groups were first met, each with its members.
struct test_builder {
  // Holds the ids, lines, source and layout while the tests collect in the vectors below. finish()
  // then adds the tests to it.
  screening_tests s;
  // These vectors run in parallel: entry t of each belongs to test t, and add() must extend all of
  // them together. members[t] holds positions in s.ids.
  std::vector<std::vector<std::int32_t>> members;
  std::vector<std::string> name;
  // An outcome may be -1 while hierarchical_tests() is building, for a group that was not tested.
  std::vector<int> outcome, stage;
  std::vector<long> line;
  // The number of the enclosing test in this builder, or -1 for none.
  std::vector<std::int32_t> parent;

  // Returns the new test's number, which the callers use at once to index members. The member list
  // starts empty and is filled as rows are read, because a pool's members are spread over several
  // rows.
  std::int32_t add(std::string group, int o, int st, long l,
                   std::int32_t above = -1) {
    parent.push_back(above);
    name.push_back(std::move(group));
    outcome.push_back(o);
    stage.push_back(st);
    line.push_back(l);
    members.emplace_back();
    return static_cast<std::int32_t>(name.size() - 1);
  }
  // Moves the names and the screening out, so the builder is spent afterwards and any check that
  // quotes a name must run before. The parents are not passed on; hierarchical_tests(), which
  // needs them, copies its tests out itself.
  screening_tests finish() {
    for (std::size_t t = 0; t < name.size(); ++t)
      s.add_test(std::move(name[t]), outcome[t], stage[t], line[t], members[t]);
    return std::move(s);
  }
};

// Returns the whole input as one string and sets `source` to the name that messages use for it:
// the path, or "<stdin>" for "-".
std::string read_text(const std::string &path, std::string &source) {
  if (path == "-") {
    source = "<stdin>";
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) throw io_error("<stdin>: cannot read the input stream");
    return text;
  }
  source = path;
  // Binary mode leaves the line endings as they are in the file, so the CSV reader sees the same
  // bytes on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw io_error(fmt::format("{}: cannot open the file for reading: {}", path,
                               std::strerror(errno)));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw io_error(fmt::format("{}: cannot read the file", path));
  return text;
}

// Peeks at the column names so that a layout can be chosen before the real reader runs. Only the
// first 65536 bytes are copied and `text` is left untouched. An empty input or an unreadable
// header gives no names, which layout_of() takes as two-stage.
std::vector<std::string> header_names(const std::string &text,
                                      const std::string &source) {
  csv_records r(text.substr(0, std::min<std::size_t>(text.size(), 64 * 1024)),
                source);
  std::vector<csv_value> fields;
  std::vector<std::string> names;
  try {
    if (r.next(fields))
      for (const auto &f : fields) names.emplace_back(f.text);
  } catch (const input_error &) {
    // The layout's own reader reports it.
  }
  return names;
}

// Refuses a named protocol that does not fit the file's layout. No name, "any" and the layout's
// own name pass. Two-stage on a hierarchical file passes too, because hierarchical_tests() then
// refuses it with a message that tells how many stages the file has.
void refuse_rule(const protocol_options &o, protocol layout) {
  if (!o.named || *o.named == protocol::any || *o.named == layout) return;
  if (*o.named == protocol::two_stage && layout == protocol::hierarchical)
    return;
  throw usage_error(fmt::format(
      "--protocol {}: this file is in the {} layout", protocol_name(*o.named),
      layout == protocol::any ? "long" : protocol_name(layout)));
}

// The protocol whose testing rule the rows must follow: the named one, else the layout's own. A
// result of protocol::any turns the rule checks off, while the checks of consistency between rows
// stay on.
protocol rule_of(const protocol_options &o, protocol layout) {
  return o.named ? *o.named : layout;
}

// --- hierarchical -----------------------------------------------------------

std::vector<hierarchical_row> read_hierarchical(std::string text,
                                                const std::string &source,
                                                const protocol_options &o,
                                                std::size_t &stages) {
  // This reader only turns text into rows and checks each row by itself. Whatever compares rows
  // with one another, such as unique ids, nesting and equal outcomes within a group, is left to
  // hierarchical_tests().
  csv_records records(std::move(text), source);
  std::vector<csv_value> fields;
  const std::string all =
      "id, pool, pool2, ..., pooltest1, pooltest2, pool2test1, pool2test2, "
      "..., indtest1, indtest2";
  if (!records.next(fields))
    throw input_error(
        {source, 0, "", ""}, "",
        fmt::format(
            "the file is empty; it needs a header line with the columns {}",
            all));
  const location where{source, records.line(), "", ""};
  auto known = [](std::string_view n) {
    return n == "id" || n == "pool" || n == "pooltest1" || n == "pooltest2" ||
           n == "indtest1" || n == "indtest2" || deeper_stage(n) >= 2;
  };
  const header h(fields, where, o.read, all, known);
  // The deepest stage named by any column; each stage above it must be
  // there too.
  stages = 1;
  // A header with pool3 but no pool2 gives stages = 3, and the loop below then throws on the
  // missing "pool2". An outcome column counts as well: pool2test1 alone makes the file two stages
  // deep.
  for (const csv_value &f : fields)
    stages = std::max(stages, deeper_stage(f.text));
  std::vector<std::size_t> group_col, test_col[2];
  // Stage s is stored at index s - 1 in group_col and in both halves of test_col, where
  // test_col[0] is trait 1 and test_col[1] trait 2.
  for (std::size_t s = 1; s <= stages; ++s) {
    group_col.push_back(h[stage_column(s)]);
    test_col[0].push_back(h[stage_test(s, 1)]);
    test_col[1].push_back(h[stage_test(s, 2)]);
  }
  const std::size_t id_col = h["id"], own1 = h["indtest1"],
                    own2 = h["indtest2"];
  // Taken now because records.next(fields) overwrites the header's fields with each data record.
  const std::size_t nfields = fields.size();
  std::vector<hierarchical_row> rows;
  while (records.next(fields)) {
    const long line = records.line();
    // The column indexes found above are valid only for records as wide as the header, so this
    // test must come before any field is read.
    if (fields.size() != nfields)
      throw input_error({source, line, "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), nfields));
    hierarchical_row &r = rows.emplace_back();
    r.line = line;
    r.id = fields[id_col].text;
    // Messages about this row name its first-stage pool as the group, whichever stage the fault is
    // in.
    const location at =
        place(source, line, std::string(fields[group_col[0]].text), r.id);
    // Both vectors get one entry per stage, blank groups and missing outcomes (-1) included.
    // hierarchical_tests() indexes them by s - 1 without asking their length.
    for (std::size_t s = 1; s <= stages; ++s) {
      r.group.emplace_back(fields[group_col[s - 1]].text);
      r.outcome.push_back(outcome_pair(fields, test_col[0][s - 1],
                                       test_col[1][s - 1], stage_test(s, 1),
                                       stage_test(s, 2), at));
    }
    r.own = outcome_pair(fields, own1, own2, "indtest1", "indtest2", at);
  }
  return rows;
}

// --- array ------------------------------------------------------------------

const char *const array_columns[10] = {
    "id",       "array",    "row",      "col",      "rowtest1",
    "rowtest2", "coltest1", "coltest2", "indtest1", "indtest2"};

std::vector<array_row> read_array(std::string text, const std::string &source,
                                  const protocol_options &o) {
  csv_records records(std::move(text), source);
  std::vector<csv_value> fields;
  const std::string all =
      "id, array, row, col, rowtest1, rowtest2, coltest1, coltest2, indtest1, "
      "indtest2";
  if (!records.next(fields))
    throw input_error(
        {source, 0, "", ""}, "",
        fmt::format(
            "the file is empty; it needs a header line with the columns {}",
            all));
  // The names in array_columns serve twice: as the known columns here and as the required ones in
  // the lookup below.
  const header h(fields, {source, records.line(), "", ""}, o.read, all,
                 [](std::string_view n) {
                   return std::find(std::begin(array_columns),
                                    std::end(array_columns),
                                    n) != std::end(array_columns);
                 });
  std::size_t c[10];
  // c follows the order of array_columns, so c[0] is id, c[4] rowtest1 and c[9] indtest2.
  // Reordering that table would silently change what the reads below mean.
  for (std::size_t k = 0; k < 10; ++k) c[k] = h[array_columns[k]];
  const std::size_t nfields = fields.size();
  std::vector<array_row> rows;
  while (records.next(fields)) {
    const long line = records.line();
    if (fields.size() != nfields)
      throw input_error({source, line, "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), nfields));
    array_row &r = rows.emplace_back();
    r.line = line;
    r.id = fields[c[0]].text;
    r.array = fields[c[1]].text;
    r.row = fields[c[2]].text;
    r.col = fields[c[3]].text;
    const location at = place(source, line, r.array, r.id);
    r.rowtest = outcome_pair(fields, c[4], c[5], "rowtest1", "rowtest2", at);
    r.coltest = outcome_pair(fields, c[6], c[7], "coltest1", "coltest2", at);
    r.own = outcome_pair(fields, c[8], c[9], "indtest1", "indtest2", at);
  }
  return rows;
}

// Builds the tests in a single pass, since no row depends on another except for the uniqueness of
// ids. Each outcome becomes a test of its own, named by the id and with one member.
screening_tests individual_tests(std::string text, const std::string &source,
                                 const protocol_options &o) {
  csv_records records(std::move(text), source);
  std::vector<csv_value> fields;
  const std::string all = "id, indtest1, indtest2";
  if (!records.next(fields))
    throw input_error(
        {source, 0, "", ""}, "",
        fmt::format(
            "the file is empty; it needs a header line with the columns {}",
            all));
  const header h(fields, {source, records.line(), "", ""}, o.read, all,
                 [](std::string_view n) {
                   return n == "id" || n == "indtest1" || n == "indtest2";
                 });
  const std::size_t id_col = h["id"], a = h["indtest1"], b = h["indtest2"],
                    nfields = fields.size();
  // False only under --protocol any. An individual without an outcome is then kept in the list of
  // ids but gets no test.
  const bool rule = rule_of(o, protocol::individual) != protocol::any;
  test_builder tb;
  tb.s.source = source;
  tb.s.layout = protocol::individual;
  id_check ids;
  while (records.next(fields)) {
    const long line = records.line();
    if (fields.size() != nfields)
      throw input_error({source, line, "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), nfields));
    const std::string id(fields[id_col].text);
    ids(id, source, line);
    const int v = outcome_pair(fields, a, b, "indtest1", "indtest2",
                               place(source, line, "", id));
    if (v < 0 && rule)
      throw input_error(place(source, line, "", id), "indtest1",
                        "indtest1 is empty; every individual is tested once");
    // Taken before the push below, so i is the position this individual is about to get in ids.
    const auto i = static_cast<std::int32_t>(tb.s.ids.size());
    tb.s.ids.push_back(id);
    tb.s.lines.push_back(line);
    // add() appends the member list that is then indexed with the number it returns, so the
    // individual lands in the new test's own list.
    if (v >= 0)
      tb.members[static_cast<std::size_t>(
                     tb.add(id, v, individual_stage, line))]
          .push_back(i);
  }
  if (tb.s.ids.empty())
    throw input_error({source, 0, "", ""}, "",
                      "no individuals after the header");
  return tb.finish();
}

}  // namespace

// The order of these questions decides the layout, because the layouts share columns. Array,
// hierarchical and two-stage files can all hold indtest1, and a hierarchical file also holds pool,
// so the more telling columns are asked for first.
protocol layout_of(const std::vector<std::string> &columns) {
  auto has = [&](const char *n) {
    return std::find(columns.begin(), columns.end(), n) != columns.end();
  };
  if (has("array") || has("row") || has("col") || has("rowtest1") ||
      has("coltest1"))
    return protocol::array;
  // Both columns are needed to recognise the tests table of the long form, for which protocol::any
  // stands as the layout.
  if (has("test") && has("stage")) return protocol::any;
  for (const std::string &c : columns)
    if (deeper_stage(c) >= 2) return protocol::hierarchical;
  if (has("pool") || has("pooltest1")) return protocol::two_stage;
  if (has("indtest1") || has("indtest2")) return protocol::individual;
  // No telling column, or no header at all: the two-stage reader gets the file and reports what is
  // wrong with it.
  return protocol::two_stage;
}

// Works in two passes. The first walks each individual down the stages, checks the row against the
// rule and against earlier rows, and gives every group a test number, even an untested one. The
// second copies only the tests that were done and links each to the nearest one around it.
screening_tests hierarchical_tests(const std::vector<hierarchical_row> &rows,
                                   std::size_t stages,
                                   const std::string &source,
                                   const protocol_options &o) {
  if (rows.empty())
    throw input_error({source, 0, "", ""}, "",
                      "no individuals after the header");
  const protocol rule = rule_of(o, protocol::hierarchical);
  if (rule == protocol::two_stage && stages > 1)
    throw input_error({source, 0, "", ""}, "pool2",
                      fmt::format("two-stage data have one pooled stage; this "
                                  "file has {} (pool to {})",
                                  stages, stage_column(stages)));
  // Whether a test had to be done is asked only under a rule. Nesting and equal outcomes within a
  // group are checked below in any case.
  const bool check_rule = rule != protocol::any;
  test_builder tb;
  tb.s.source = source;
  tb.s.layout = protocol::hierarchical;
  id_check ids;
  // Per stage: group id -> its test, its parent test and first row.
  struct group_info {
    // The group's number in tb, present even when the group was not tested.
    std::int32_t test;
    std::int32_t parent;
    // Index into `rows` of the first member. Later members are compared with that row, and
    // messages quote its line and id.
    std::size_t row;
  };
  // One map per stage, so a group id needs to be unique only within its stage: "A" as a pool and
  // "A" as a pool2 are two groups.
  std::vector<std::unordered_map<std::string, group_info>> groups(stages);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const hierarchical_row &r = rows[i];
    ids(r.id, source, r.line);
    tb.s.ids.push_back(r.id);
    tb.s.lines.push_back(r.line);
    std::int32_t above = -1;      // the test of the last group so far
    std::size_t above_stage = 0;  // its stage
    int above_outcome = -2;       // its outcome; -2: none yet
    for (std::size_t s = 1; s <= stages; ++s) {
      const std::string &g = r.group[s - 1];
      const int v = r.outcome[s - 1];
      const location at =
          place(source, r.line, g.empty() ? r.group[0] : g, r.id);
      // A blank group at a deeper stage means that the individual skips that stage. The `continue`
      // leaves the three `above` values alone, so the next group it does have hangs on the last
      // one before the gap. The first stage cannot be blank, so each row has at least one group.
      if (g.empty()) {
        if (s == 1) throw input_error(at, "pool", "pool is empty");
        if (v >= 0)
          throw input_error(at, stage_test(s, 1),
                            fmt::format("{} is given but {} is empty",
                                        stage_test(s, 1), stage_column(s)));
        continue;
      }
      const std::size_t bad = invalid_utf8_at(g);
      if (bad != std::string_view::npos)
        throw input_error(
            {source, r.line, "", ""}, stage_column(s),
            fmt::format("{} \"{}\" holds bytes that are not UTF-8 text",
                        stage_column(s), printable(g)));
      if (check_rule) {
        // A group is to be tested at the first stage, or when the group above it was positive for
        // either trait. With pool at 2, pool2 needs an outcome; with pool at 0, pool2 must be left
        // empty, and so must the stages below it.
        const bool wanted = above_outcome == -2 || above_outcome > 0;
        // Before the first group above_stage is 0, so the index above_stage - 1 may be used only
        // once above_outcome has left -2.
        const std::string by =
            above_outcome == -2
                ? ""
                : fmt::format("{} \"{}\"", stage_column(above_stage),
                              printable(r.group[above_stage - 1]));
        if (v < 0 && wanted)
          throw input_error(
              at, stage_test(s, 1),
              above_outcome == -2
                  ? fmt::format(
                        "{} is empty; every pool of the first stage is tested",
                        stage_test(s, 1))
                  // clang-format off
                                : fmt::format("{} is empty but {} tested positive for trait {}; the members of a positive group are tested at the next stage", stage_test(s, 1), by, trait_of(above_outcome)));
        if (v >= 0 && !wanted)
          throw input_error(at, stage_test(s, 1), fmt::format("{} is {} but {} tested negative for both traits, so its members were not tested again; leave {} empty", stage_test(s, 1), v & 1, by, stage_test(s, 1)));
        // clang-format on
      }
      auto &known = groups[s - 1];
      const auto it = known.find(g);
      std::int32_t test;
      // The first member met creates the group's test, with outcome -1 if it was not tested, so
      // that deeper groups can name it as their parent. Such entries are dropped in the second
      // pass.
      if (it == known.end()) {
        test = tb.add(g, v, static_cast<int>(s), r.line, above);
        known.emplace(g, group_info{test, above, i});
      } else {
        const group_info &gi = it->second;
        const hierarchical_row &f = rows[gi.row];
        test = gi.test;
        // The same group seen inside two different parents. If pool2 "A" was first met in pool
        // "P1" and this row has it in "P2", the row is refused.
        if (gi.parent != above) {
          auto name_of = [&](std::int32_t t) {
            return t < 0 ? std::string("no group")
                         : fmt::format(
                               "\"{}\"",
                               printable(tb.name[static_cast<std::size_t>(t)]));
          };
          // clang-format off
          throw input_error(at, stage_column(s), fmt::format("{} \"{}\" lies in {} here but in {} {} (individual \"{}\"); a group lies within one group of the stage before", stage_column(s), printable(g), name_of(above), name_of(gi.parent), other_place(numbering::lines, f.line), printable(f.id)));
          // clang-format on
        }
        // Finds which trait disagrees, so that the error names the right column. With v = 1 here
        // and 3 in the first row, trait 1 agrees (1 and 1) and trait 2 does not (0 and 1), so
        // pooltest2 is named at stage 1. Empty against 0 already differs at trait 1, so unequal
        // codes always end in the throw.
        const int there = f.outcome[s - 1];
        if (there != v)
          for (int t = 0; t < 2; ++t) {
            const int a = v < 0 ? -1 : (v >> t & 1),
                      b = there < 0 ? -1 : (there >> t & 1);
            if (a == b) continue;
            auto shown = [](int x) {
              return x < 0 ? std::string("empty") : std::to_string(x);
            };
            // clang-format off
            throw input_error(at, stage_test(s, t + 1), fmt::format("{} is {} here but {} {} (individual \"{}\"); every member of a group carries the group's outcomes", stage_test(s, t + 1), shown(a), shown(b), other_place(numbering::lines, f.line), printable(f.id)));
            // clang-format on
          }
      }
      // Rows are visited in order, so each member list comes out ascending and without repeats.
      if (test >= 0 && v >= 0)
        tb.members[static_cast<std::size_t>(test)].push_back(
            static_cast<std::int32_t>(i));
      if (v < 0) {
        // Untested: its members belong to the group above for the
        // likelihood; the group is kept only to check the nesting.
      }
      above = test;
      above_stage = s;
      // An untested group counts as negative for what lies below it: under the rule, nothing
      // further down may have an outcome either.
      above_outcome = v < 0 ? 0 : v;
    }
    // above_stage is at least 1 here because a blank first-stage pool has already thrown.
    const location at = place(source, r.line, r.group[above_stage - 1], r.id);
    if (check_rule) {
      const std::string by = fmt::format("{} \"{}\"", stage_column(above_stage),
                                         printable(r.group[above_stage - 1]));
      // The last group the individual belongs to decides about its own test, even if deeper stages
      // were left blank. With pool at 3, and pool2 and indtest1 both empty, the row is refused
      // because of the pool.
      if (r.own < 0 && above_outcome > 0)
        throw input_error(
            at, "indtest1",
            fmt::format("indtest1 is empty but {} tested positive for trait {}",
                        by, trait_of(above_outcome)));
      if (r.own >= 0 && above_outcome == 0)
        // clang-format off
        throw input_error(at, "indtest1", fmt::format("indtest1 is {} but {} tested negative for both traits, so it was not retested; leave indtest1 empty", r.own & 1, by));
      // clang-format on
    }
    // The individual's own test hangs on its last group. That group may be an untested one, which
    // the second pass steps over.
    if (r.own >= 0)
      tb.members[static_cast<std::size_t>(
                     tb.add(r.id, r.own, individual_stage, r.line, above))]
          .push_back(static_cast<std::int32_t>(i));
  }
  // Groups whose test was not done carry no test.
  screening_tests out;
  out.source = source;
  out.layout = protocol::hierarchical;
  // Only ids and lines are taken from the builder's screening. Names, outcomes and parents stay in
  // tb, since the loop below still needs them.
  out.ids = std::move(tb.s.ids);
  out.lines = std::move(tb.s.lines);
  for (std::size_t k = 1; k <= stages; ++k)
    out.group_columns.push_back(stage_column(k));
  // A flat table, row by row: stage index k of row i sits at i * stages + k, so with 3 stages row
  // 2, index 1 is entry 7. write_posterior_csv() reads it by the same formula and refuses any
  // other size.
  out.group_values.reserve(rows.size() * stages);
  for (const hierarchical_row &r : rows)
    for (std::size_t k = 0; k < stages; ++k)
      out.group_values.push_back(k < r.group.size() ? r.group[k] : "");
  // Each kept test's number, and the nearest kept test around it.
  std::vector<std::int32_t> kept(tb.name.size(), -1);
  // Parents are added to tb before their children, so a parent's entry in `kept` is settled by the
  // time a child asks for it.
  for (std::size_t t = 0; t < tb.name.size(); ++t) {
    if (tb.outcome[t] < 0) continue;
    // Checked before add_test() below moves the name out. Untested groups were skipped above, so
    // their size is not limited.
    check_group_size(tb.members[t].size(), tb.name[t], source, o.check);
    std::int32_t up = tb.parent[t];
    // Climbs past untested groups. Suppose test 0 is a positive pool, 1 an untested group in it
    // and 2 an individual test under 1: kept[0] = 0, test 1 is dropped, and test 2 climbs from 1
    // to 0 and is added as test 1 with parent 0.
    while (up >= 0 && kept[static_cast<std::size_t>(up)] < 0)
      up = tb.parent[static_cast<std::size_t>(up)];
    // Read before add_test(), when the count of tests is still the number the next one will get.
    kept[t] = static_cast<std::int32_t>(out.ntests());
    out.add_test(std::move(tb.name[t]), tb.outcome[t], tb.stage[t], tb.line[t],
                 tb.members[t],
                 up < 0 ? -1 : kept[static_cast<std::size_t>(up)]);
  }
  return out;
}

// Needs two passes over the rows. Whether a specimen is to be retested depends on all the row and
// column pools of its array, some of which may first appear further down the file, so the first
// pass collects them and the second judges each individual and builds the tests.
screening_tests array_tests(const std::vector<array_row> &rows,
                            const std::string &source,
                            const protocol_options &o) {
  if (rows.empty())
    throw input_error({source, 0, "", ""}, "",
                      "no individuals after the header");
  const bool check_rule = rule_of(o, protocol::array) != protocol::any;
  test_builder tb;
  tb.s.source = source;
  tb.s.layout = protocol::array;
  id_check ids;
  // Index of the first individual met in each row or column pool. The array is part of the key
  // because different arrays may use the same row and column names.
  std::map<std::pair<std::string, std::string>, std::size_t> row_first,
      col_first;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t>
      place_first;
  std::map<std::string, std::pair<bool, bool>>
      positive;  // array: any row, any col
  // The test number of each row or column pool, filled in the second pass when the pool is first
  // met.
  std::map<std::pair<std::string, std::string>, std::int32_t> row_test,
      col_test;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const array_row &r = rows[i];
    ids(r.id, source, r.line);
    const location at = place(source, r.line, r.array, r.id);
    for (const auto &[v, name] :
         {std::pair{&r.array, "array"}, {&r.row, "row"}, {&r.col, "col"}})
      if (v->empty())
        throw input_error(at, name, fmt::format("{} is empty", name));
    const auto [pl, fresh] =
        place_first.emplace(std::tuple{r.array, r.row, r.col}, i);
    if (!fresh) {
      const array_row &f = rows[pl->second];
      // clang-format off
      throw input_error(at, "col", fmt::format("array \"{}\" row \"{}\" col \"{}\" already holds individual \"{}\" {}; each place of an array holds one specimen", printable(r.array), printable(r.row), printable(r.col), printable(f.id), other_place(numbering::lines, f.line)));
      // clang-format on
    }
    // One body serves both pools of the individual: k = 0 is its row, k = 1 its column.
    for (int k = 0; k < 2; ++k) {
      const std::string &which = k == 0 ? r.row : r.col;
      const int v = k == 0 ? r.rowtest : r.coltest;
      const char *field = k == 0 ? "rowtest1" : "coltest1";
      if (v < 0 && check_rule)
        throw input_error(
            at, field,
            fmt::format(
                "{} is empty; every row and column pool of an array is tested",
                field));
      auto &first = k == 0 ? row_first : col_first;
      const auto [it, added] = first.emplace(std::pair{r.array, which}, i);
      // Not the pool's first member, so its outcomes must equal those of the first. With v = 2
      // here and 0 there, trait 1 agrees and trait 2 differs, and the error names rowtest2 or
      // coltest2.
      if (!added) {
        const array_row &f = rows[it->second];
        const int there = k == 0 ? f.rowtest : f.coltest;
        for (int t = 0; t < 2 && there != v; ++t) {
          const int a = v < 0 ? -1 : (v >> t & 1),
                    b = there < 0 ? -1 : (there >> t & 1);
          if (a == b) continue;
          auto shown = [](int x) {
            return x < 0 ? std::string("empty") : std::to_string(x);
          };
          const std::string name =
              fmt::format("{}test{}", k == 0 ? "row" : "col", t + 1);
          // clang-format off
          throw input_error(at, name, fmt::format("{} is {} here but {} {} (individual \"{}\"); every member of a {} carries its pool's outcomes", name, shown(a), shown(b), other_place(numbering::lines, f.line), printable(f.id), k == 0 ? "row" : "column"));
          // clang-format on
        }
      }
      // Positive for either trait marks the array, so the retest rule does not tell the traits
      // apart.
      if (v > 0)
        (k == 0 ? positive[r.array].first : positive[r.array].second) = true;
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const array_row &r = rows[i];
    tb.s.ids.push_back(r.id);
    tb.s.lines.push_back(r.line);
    // An array without any positive pool has no entry yet; operator[] creates one with both flags
    // false.
    const auto [rows_pos, cols_pos] = positive[r.array];
    const bool row_pos = r.rowtest > 0, col_pos = r.coltest > 0;
    // With row R1 and column C2 positive, only the specimen at their crossing is tested, not the
    // one at R1 and C1. With R1 positive and no positive column, all of R1 is tested. With no
    // positive pool, nobody is.
    const bool wanted =
        rows_pos && cols_pos ? row_pos && col_pos : (row_pos || col_pos);
    // Catches both faults: a test that was called for but is empty, and an outcome where none was
    // called for.
    if (check_rule && (r.own >= 0) != wanted) {
      const location at = place(source, r.line, r.array, r.id);
      const std::string where =
          fmt::format("row \"{}\" and column \"{}\" of array \"{}\"",
                      printable(r.row), printable(r.col), printable(r.array));
      // clang-format off
      if (r.own < 0)
        throw input_error(at, "indtest1", fmt::format("indtest1 is empty but the array calls for its test: {}", rows_pos && cols_pos ? where + " tested positive, and a specimen at the crossing of a positive row and column is tested on its own" : row_pos ? fmt::format("row \"{}\" of array \"{}\" tested positive and no column did, so every specimen of it is tested", printable(r.row), printable(r.array)) : fmt::format("column \"{}\" of array \"{}\" tested positive and no row did, so every specimen of it is tested", printable(r.col), printable(r.array))));
      throw input_error(at, "indtest1", fmt::format("indtest1 is {} but the array does not call for its test ({}: a specimen is tested at the crossing of a positive row and column, or in a positive row when no column is positive, or in a positive column when no row is); leave indtest1 empty", r.own & 1, where));
      // clang-format on
    }
    for (int k = 0; k < 2; ++k) {
      const std::string &which = k == 0 ? r.row : r.col;
      const int v = k == 0 ? r.rowtest : r.coltest;
      // Reached only under --protocol any, as the first pass refuses an untested pool otherwise.
      // Such a pool gets no test.
      if (v < 0) continue;
      auto &tests = k == 0 ? row_test : col_test;
      // Looked up first because add() must run once per pool; passed straight to emplace() it
      // would append a test for every member. Row and column pools are both stage 1 and are told
      // apart by name: row "1" of array "A" becomes "A row 1".
      auto it = tests.find({r.array, which});
      if (it == tests.end())
        it = tests
                 .emplace(std::pair{r.array, which},
                          tb.add(fmt::format("{} {} {}", r.array,
                                             k == 0 ? "row" : "col", which),
                                 v, 1, r.line))
                 .first;
      tb.members[static_cast<std::size_t>(it->second)].push_back(
          static_cast<std::int32_t>(i));
    }
    // No parent is given: the retest follows from a row and a column together, and a test holds at
    // most one parent.
    if (r.own >= 0)
      tb.members[static_cast<std::size_t>(
                     tb.add(r.id, r.own, individual_stage, r.line))]
          .push_back(static_cast<std::int32_t>(i));
  }
  // Has to come before finish(), which moves the names out.
  for (std::size_t t = 0; t < tb.name.size(); ++t)
    check_group_size(tb.members[t].size(), tb.name[t], source, o.check);
  screening_tests out = tb.finish();
  out.group_columns = {"array", "row", "col"};
  // Three values per individual in the order of group_columns, so row i starts at entry 3 * i.
  out.group_values.reserve(rows.size() * 3);
  for (const array_row &r : rows)
    out.group_values.insert(out.group_values.end(), {r.array, r.row, r.col});
  return out;
}

// Chooses the layout from the column names, refuses a named protocol that does not fit it, and
// hands the text to that layout's reader. `text` is moved into one reader only, so it must not be
// used after the switch has picked a case.
screening_tests parse_protocol(std::string text, const std::string &source,
                               const protocol_options &o) {
  const std::vector<std::string> names = header_names(text, source);
  protocol layout = layout_of(names);
  // A file with a single pooled stage looks two-stage by its columns. It is also a valid
  // hierarchical file of one stage, so the layout is changed before refuse_rule() would reject the
  // name.
  if (o.named && *o.named == protocol::hierarchical &&
      layout == protocol::two_stage)
    layout = protocol::hierarchical;
  refuse_rule(o, layout);
  switch (layout) {
    case protocol::two_stage:
      if (!o.named || *o.named == protocol::two_stage)
        return tests_of(
            check(parse_screening(std::move(text), source, o.read), o.check));
      // After refuse_rule(), only --protocol any gets here. The hierarchical reader takes the file
      // as one stage and, with that name, skips the checks of the testing rule.
      [[fallthrough]];
    case protocol::hierarchical: {
      std::size_t stages = 1;
      const auto rows = read_hierarchical(std::move(text), source, o, stages);
      return hierarchical_tests(rows, stages, source, o);
    }
    case protocol::array:
      return array_tests(read_array(std::move(text), source, o), source, o);
    case protocol::individual:
      return individual_tests(std::move(text), source, o);
    case protocol::any:
      break;
  }
  // clang-format off
  throw usage_error(fmt::format("{}: this is the tests table of the long form; give its membership table too (--members FILE)", source));
  // clang-format on
}

screening_tests read_protocol(const std::string &path,
                              const protocol_options &o) {
  std::string source;
  std::string text = read_text(path, source);
  return parse_protocol(std::move(text), source, o);
}

// Reads the tests table first, which fixes each test's number, then fills the member lists from
// the second table. Individuals are numbered in the order the members table first names them.
screening_tests parse_long_form(std::string tests,
                                const std::string &tests_source,
                                std::string members,
                                const std::string &members_source,
                                const protocol_options &o) {
  // The long form does not say which design its tests followed, so there is no rule to hold it
  // against, and only no name or "any" is accepted.
  if (o.named && *o.named != protocol::any)
    // clang-format off
    throw usage_error(fmt::format("--protocol {}: the long form is checked for its consistency alone; give --protocol any, or write the data in the {} layout", protocol_name(*o.named), protocol_name(*o.named)));
  // clang-format on
  std::vector<csv_value> fields;
  csv_records tr(std::move(tests), tests_source);
  const std::string tall = "test, stage, test1, test2";
  if (!tr.next(fields))
    throw input_error(
        {tests_source, 0, "", ""}, "",
        fmt::format(
            "the file is empty; it needs a header line with the columns {}",
            tall));
  const header th(fields, {tests_source, tr.line(), "", ""}, o.read, tall,
                  [](std::string_view n) {
                    return n == "test" || n == "stage" || n == "test1" ||
                           n == "test2";
                  });
  const std::size_t tc = th["test"], sc = th["stage"], o1 = th["test1"],
                    o2 = th["test2"], tn = fields.size();
  test_builder tb;
  tb.s.source = tests_source;
  tb.s.layout = protocol::any;
  // Test name to its number in tb, used to refuse a repeated name and to resolve the members
  // table.
  std::unordered_map<std::string, std::int32_t> test_index;
  while (tr.next(fields)) {
    const long line = tr.line();
    if (fields.size() != tn)
      throw input_error(
          {tests_source, line, "", ""}, "",
          fmt::format("{} fields, but the header has {}", fields.size(), tn));
    const std::string name(fields[tc].text);
    const location at{tests_source, line, printable(name), ""};
    if (name.empty()) throw input_error(at, "test", "test is empty");
    const std::string_view st = fields[sc].text;
    int stage = -1;
    if (st == "individual") {
      stage = individual_stage;
    } else {
      const auto [stop, ec] =
          std::from_chars(st.data(), st.data() + st.size(), stage);
      // The number must fill the whole field and lie between 1 and 255: "2nd", "0" and "256" all
      // end at -1 and are refused, and so is a number too large for an int.
      if (ec != std::errc() || stop != st.data() + st.size() || stage < 1 ||
          stage > 255)
        stage = -1;
    }
    if (stage < 0)
      throw input_error(at, "stage",
                        fmt::format("stage must be a pooled stage 1, 2, ... or "
                                    "\"individual\", not \"{}\"",
                                    printable(st)));
    const int v = outcome_pair(fields, o1, o2, "test1", "test2", at);
    if (v < 0)
      throw input_error(
          at, "test1",
          "test1 is empty; the tests table lists tests that were done");
    // The count of names before add() runs is the number add() will give this test, so the map and
    // the builder agree as long as nothing is added in between.
    const auto [it, added] =
        test_index.emplace(name, static_cast<std::int32_t>(tb.name.size()));
    if (!added)
      throw input_error(
          at, "test",
          fmt::format(
              "test \"{}\" already appears {}", printable(name),
              other_place(numbering::lines,
                          tb.line[static_cast<std::size_t>(it->second)])));
    tb.add(name, v, stage, line);
  }
  if (tb.name.empty())
    throw input_error({tests_source, 0, "", ""}, "",
                      "no tests after the header");
  csv_records mr(std::move(members), members_source);
  const std::string mall = "test, id";
  if (!mr.next(fields))
    throw input_error(
        {members_source, 0, "", ""}, "",
        fmt::format(
            "the file is empty; it needs a header line with the columns {}",
            mall));
  const header mh(fields, {members_source, mr.line(), "", ""}, o.read, mall,
                  [](std::string_view n) { return n == "test" || n == "id"; });
  const std::size_t mt = mh["test"], mi = mh["id"], mn = fields.size();
  // Id to its position in s.ids.
  std::unordered_map<std::string, std::int32_t> ind;
  // Each pair of test and individual already listed, with its line, so that a repeated row is
  // refused and nobody is counted twice in one test.
  std::map<std::pair<std::int32_t, std::int32_t>, long> pairs;
  while (mr.next(fields)) {
    const long line = mr.line();
    if (fields.size() != mn)
      throw input_error(
          {members_source, line, "", ""}, "",
          fmt::format("{} fields, but the header has {}", fields.size(), mn));
    const std::string name(fields[mt].text), id(fields[mi].text);
    const location at{members_source, line, printable(name), printable(id)};
    const auto t = test_index.find(name);
    if (t == test_index.end())
      throw input_error(at, "test",
                        fmt::format("test \"{}\" is not in the tests table {}",
                                    printable(name), tests_source));
    if (id.empty()) throw input_error(at, "id", "id is empty");
    // id_check is not used here because an id may rightly appear on several lines, once for each
    // test that covers it.
    if (invalid_utf8_at(id) != std::string_view::npos)
      throw input_error(
          {members_source, line, "", ""}, "id",
          fmt::format("id \"{}\" is not UTF-8 text", printable(id)));
    // The current count is offered as the position. A new id takes it; a known id keeps the one it
    // has, along with the line it was first met on.
    const auto [i, fresh] =
        ind.emplace(id, static_cast<std::int32_t>(tb.s.ids.size()));
    if (fresh) {
      tb.s.ids.push_back(id);
      tb.s.lines.push_back(line);
    }
    const auto [pi, new_pair] =
        pairs.emplace(std::pair{t->second, i->second}, line);
    if (!new_pair)
      throw input_error(
          at, "id",
          fmt::format("individual \"{}\" is listed for test \"{}\" already {}",
                      printable(id), printable(name),
                      other_place(numbering::lines, pi->second)));
    tb.members[static_cast<std::size_t>(t->second)].push_back(i->second);
  }
  // These checks wait for the end of the members table, since only then is it known that a test
  // covers nobody or too many.
  for (std::size_t t = 0; t < tb.name.size(); ++t) {
    const location at{tests_source, tb.line[t], printable(tb.name[t]), ""};
    if (tb.members[t].empty())
      throw input_error(at, "test",
                        fmt::format("test \"{}\" covers nobody in {}",
                                    printable(tb.name[t]), members_source));
    if (tb.stage[t] == individual_stage && tb.members[t].size() > 1)
      throw input_error(
          at, "stage",
          fmt::format(
              "test \"{}\" is an individual test but covers {} individuals",
              printable(tb.name[t]), tb.members[t].size()));
    check_group_size(tb.members[t].size(), tb.name[t], tests_source, o.check);
    // The members table may come in any order. If test T1 lists a then b, and T2 lists b then a,
    // T2 holds 1, 0 and is sorted to 0, 1, the ascending order the other layouts get from their
    // rows.
    std::sort(tb.members[t].begin(), tb.members[t].end());
  }
  return tb.finish();
}

screening_tests read_long_form(const std::string &tests_path,
                               const std::string &members_path,
                               const protocol_options &o) {
  std::string ts, ms;
  std::string tests = read_text(tests_path, ts);
  std::string members = read_text(members_path, ms);
  return parse_long_form(std::move(tests), ts, std::move(members), ms, o);
}

// With a members path, `path` is the tests table of the long form. Otherwise the layout is found
// from the file itself, and a lone tests table is refused with a request for its members.
any_screening read_any_screening(const std::string &path,
                                 const std::string &members,
                                 const protocol_options &o) {
  any_screening r;
  if (!members.empty()) {
    r.tests = read_long_form(path, members, o);
    return r;
  }
  std::string source;
  std::string text = read_text(path, source);
  return parse_any_screening(std::move(text), source, o);
}

// Fills one part of the result: two_stage for a two-stage file read under its own rule, tests for
// everything else. A two-stage file with --protocol any or hierarchical goes to tests as well.
any_screening parse_any_screening(std::string text, const std::string &source,
                                  const protocol_options &o) {
  any_screening r;
  // Only peeks at the header, so `text` is still whole when it is moved below.
  const bool two_stage =
      layout_of(header_names(text, source)) == protocol::two_stage;
  if (two_stage && (!o.named || *o.named == protocol::two_stage))
    r.two_stage.emplace(
        check(parse_screening(std::move(text), source, o.read), o.check));
  else
    r.tests = parse_protocol(std::move(text), source, o);
  return r;
}

// Writes the columns that read_hierarchical() looks for, all groups first and then all outcomes.
// The rows are written by the length of their own vectors, so each must hold `stages` groups and
// outcomes or its fields will not line up with the header.
void write_hierarchical(std::ostream &out,
                        const std::vector<hierarchical_row> &rows,
                        std::size_t stages) {
  csv_writer w(out);
  w.raw("id");
  for (std::size_t s = 1; s <= stages; ++s) w.raw("," + stage_column(s));
  for (std::size_t s = 1; s <= stages; ++s)
    w.raw("," + stage_test(s, 1) + "," + stage_test(s, 2));
  w.raw(",indtest1,indtest2\n");
  // Undoes outcome_pair(): 2 is written as 0 and 1, 3 as 1 and 1, and -1 as two empty fields,
  // which read back as not tested.
  auto pair = [&](int v) {
    w.put(',');
    if (v >= 0) w.integer(v & 1);
    w.put(',');
    if (v >= 0) w.integer(v >> 1);
  };
  for (const hierarchical_row &r : rows) {
    w.field(r.id);
    for (const std::string &g : r.group) {
      w.put(',');
      w.field(g);
    }
    for (int v : r.outcome) pair(v);
    pair(r.own);
    w.end_row();
  }
  w.finish();
}

void write_array(std::ostream &out, const std::vector<array_row> &rows) {
  csv_writer w(out);
  w.raw(
      "id,array,row,col,rowtest1,rowtest2,coltest1,coltest2,indtest1,"
      "indtest2\n");
  // The same coding as in write_hierarchical(): bit 0 is trait 1, bit 1 trait 2, and a negative
  // value leaves both fields empty.
  auto pair = [&](int v) {
    w.put(',');
    if (v >= 0) w.integer(v & 1);
    w.put(',');
    if (v >= 0) w.integer(v >> 1);
  };
  for (const array_row &r : rows) {
    w.field(r.id);
    // The order here and in the three calls below must match the header written above, since
    // nothing else ties a value to its column.
    for (const std::string *v : {&r.array, &r.row, &r.col}) {
      w.put(',');
      w.field(*v);
    }
    pair(r.rowtest);
    pair(r.coltest);
    pair(r.own);
    w.end_row();
  }
  w.finish();
}

}  // namespace pairgibbs::host
