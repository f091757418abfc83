// error.h - the one error type for bad input: it says where (file, line,
// pool, individual) and which field, so a user can fix the input at once.
#ifndef PAIRGIBBS_HOST_ERROR_H
#define PAIRGIBBS_HOST_ERROR_H

#include <stdexcept>
#include <string>

namespace pairgibbs::host {

// What a location's number counts: lines of a file ("data.csv:14: "), or
// rows of data handed over as columns ("row 13: "), which have no header.
enum class numbering { lines, rows };

// Where a problem lies. Every member is optional: an empty string or a
// line of 0 leaves that part out of the message.
struct location {
  std::string file;        // input file name as the user gave it, or "--sens"
  long line = 0;           // 1-based line of the file (the header is line 1)
  std::string pool;        // pool id
  std::string individual;  // individual id
  numbering counts = numbering::lines;
};

// what() reads, with the parts that are known:
//   screening.csv:14: individual "A17" (pool "P3"): indtest1 is empty but
//   pool "P3" tested positive for trait 1
//   screening.csv:9: pool "P2": pooltest2 is 1 here but 0 on line 4
//   --sens: sens1 = 1.2 is not in [0, 1]
class input_error : public std::runtime_error {
 public:
  input_error(location where, std::string field, const std::string &problem);

  const location &where() const noexcept { return where_; }
  // The column, option or parameter at fault ("indtest1", "cellp3", ...);
  // empty when the problem concerns the file as a whole.
  const std::string &field() const noexcept { return field_; }

 private:
  location where_;
  std::string field_;
};

// The message prefix for a location: "file:line: individual \"x\" (pool
// \"p\"): " (or "row N: individual ...") with the unknown parts left out.
std::string describe(const location &where);

// A second place named inside a message: "on line 4" or "in row 4".
std::string other_place(numbering counts, long number);

}  // namespace pairgibbs::host

#endif
