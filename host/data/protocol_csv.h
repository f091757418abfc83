// protocol_csv.h - screenings of every protocol read from and written to
// their CSV layouts, and checked against the protocol's rule.
//
// Layouts, found by their columns (or named by protocol_options::named):
//   two-stage     id, pool, pooltest1, pooltest2, indtest1, indtest2: read
//                 and checked as read_screening() and check() do;
//   hierarchical  id; one group column per pooled stage, outermost first:
//                 pool, pool2, pool3, ...; each stage's outcomes pooltest1,
//                 pooltest2, pool2test1, pool2test2, ...; indtest1,
//                 indtest2. A test not done is empty. A group id names one
//                 group of its stage in the whole file (a subpool lies in
//                 one pool); an empty group id at a stage past the first
//                 means the individual skipped that stage;
//   array         id, array, row, col, rowtest1, rowtest2, coltest1,
//                 coltest2, indtest1, indtest2; the row pool is (array,
//                 row), the column pool (array, col);
//   individual    id, indtest1, indtest2;
//   long form     a tests table (test, stage, test1, test2: stage a pooled
//                 stage 1, 2, ... or "individual") and a membership table
//                 (test, id: one line per individual a test covers), in
//                 two files; any structure can be written so.
// Every layout takes the syntax of csv_reader.h; outcomes are 0 or 1 (or
// "1.0"), a test's two outcomes given together. The checks name the file,
// line, individual, group and field of the first problem in file order.
#ifndef PAIRGIBBS_HOST_DATA_PROTOCOL_CSV_H
#define PAIRGIBBS_HOST_DATA_PROTOCOL_CSV_H

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/data/screening_csv.h"
#include "host/data/tests.h"

namespace pairgibbs::host {

struct protocol_options {
  // The protocol whose rule is checked; unset: that of the layout found
  // (none for the long form). `any` checks consistency alone. A layout
  // other than the protocol's is refused, except that the hierarchical
  // layout with one pooled stage is the two-stage one.
  std::optional<protocol> named;
  read_options read;    // ignore_extra_columns applies
  check_options check;  // max_pool_size applies to every group
};

// One row of the hierarchical layout: per pooled stage its group id ("":
// none) and outcome (-1: not done, else the cell code outcome1 + 2
// outcome2), then the individual's own outcome (-1: not tested).
struct hierarchical_row {
  std::string id;
  std::vector<std::string> group;
  std::vector<int> outcome;
  int own = -1;
  long line = 0;
};

// One row of the array layout.
struct array_row {
  std::string id, array, row, col;
  int rowtest = 0, coltest = 0;  // cell codes
  int own = -1;
  long line = 0;
};

// The layout a header names, from its column names.
protocol layout_of(const std::vector<std::string> &columns);

// Reads any layout but the long form from the file's bytes and checks it.
screening_tests parse_protocol(std::string text, const std::string &source,
                               const protocol_options &o = {});
// "-" is standard input.
screening_tests read_protocol(const std::string &path,
                              const protocol_options &o = {});
// The long form's two tables.
screening_tests parse_long_form(std::string tests,
                                const std::string &tests_source,
                                std::string members,
                                const std::string &members_source,
                                const protocol_options &o = {});
screening_tests read_long_form(const std::string &tests_path,
                               const std::string &members_path,
                               const protocol_options &o = {});

// A screening as the routes read it: data in the two-stage layout, read
// with no protocol named or two-stage, exactly as read_screening() and
// check() give them, for the two-stage routes; anything else as its tests.
// `members` names the long form's membership table ("" for the other
// layouts).
struct any_screening {
  std::optional<checked_screening> two_stage;
  std::optional<screening_tests> tests;
};
any_screening read_any_screening(const std::string &path,
                                 const std::string &members,
                                 const protocol_options &o = {});
// The same from a file's bytes (any layout but the long form).
any_screening parse_any_screening(std::string text, const std::string &source,
                                  const protocol_options &o = {});

// The checked tests of rows of the two wide layouts (the readers' second
// half, for rows made in memory: simulate).
screening_tests hierarchical_tests(const std::vector<hierarchical_row> &rows,
                                   std::size_t stages,
                                   const std::string &source,
                                   const protocol_options &o = {});
screening_tests array_tests(const std::vector<array_row> &rows,
                            const std::string &source,
                            const protocol_options &o = {});

// The layouts written: header, then rows in order, empty fields for tests
// not done.
void write_hierarchical(std::ostream &out,
                        const std::vector<hierarchical_row> &rows,
                        std::size_t stages);
void write_array(std::ostream &out, const std::vector<array_row> &rows);

}  // namespace pairgibbs::host

#endif
