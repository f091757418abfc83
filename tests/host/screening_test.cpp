// screening_test.cpp - the CSV reader and the consistency checks.
#include "host/data/screening.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening_csv.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

using test::parse;
using namespace std::string_view_literals;

// One input packs several CSV traits together: a UTF-8 byte order mark, columns out of order, CRLF
// ends, a blank line, spaces around fields, and a comma and doubled quotes inside quotes. The last
// row, read against the header, gives pool P,2, indtest2 1, id say "hi", pooltest2 1, indtest1 0
// and pooltest1 0, so a reader that went by position would mix them up.
TEST(ScreeningRead, ColumnsByNameInAnyOrderWithCrlfQuotesAndBlankLines) {
  const screening s = parse(
      "\xEF\xBB\xBFpool,indtest2,id,pooltest2,indtest1,pooltest1\r\n"
      "P1,,A1,0,,0\r\n"
      "\r\n"
      " \"P,2\" , 1 ,\"say \"\"hi\"\"\",1, 0 ,0\r\n");
  check(s);
  // ASSERT rather than EXPECT, since indexing rows below would run past the end if a row were
  // lost.
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].id, "A1");
  EXPECT_EQ(s.rows[0].pool, "P1");
  EXPECT_FALSE(s.rows[0].indtest1);
  EXPECT_EQ(s.rows[0].line, 2);
  const screening_row &b = s.rows[1];
  EXPECT_EQ(b.id, "say \"hi\"");
  EXPECT_EQ(b.pool, "P,2");
  EXPECT_EQ(b.pooltest1, 0);
  EXPECT_EQ(b.pooltest2, 1);
  EXPECT_EQ(b.indtest1, 0);
  EXPECT_EQ(b.indtest2, 1);
  EXPECT_EQ(b.line, 4);  // the blank line still counts

  // Writing and reading back gives the same rows.
  std::ostringstream out;
  // The second row is the demanding one here: its pool holds a comma and its id holds quotes, so
  // they must be quoted and doubled on the way out or the fields would split differently when read
  // back.
  write_screening(out, s);
  const screening back = parse(out.str());
  ASSERT_EQ(back.rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.rows[i].id, s.rows[i].id);
    EXPECT_EQ(back.rows[i].pool, s.rows[i].pool);
    EXPECT_EQ(back.rows[i].indtest1, s.rows[i].indtest1);
    EXPECT_EQ(back.rows[i].indtest2, s.rows[i].indtest2);
  }
}

// What the reader should give for one row. The pool outcomes are not part of it, so this table
// does not check them.
struct row_want {
  std::string id, pool;
  std::optional<int> indtest1, indtest2;
  long line;
};

struct good_case {
  const char *name;
  const char *csv;
  // Handed to read_screening() as its first option. The cases with an unnamed, age or note column
  // need it true, because extra columns are refused otherwise.
  bool ignore_extra_columns;
  std::vector<row_want> rows;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// good_case. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const good_case &c, std::ostream *os) { *os << c.name; }

const auto none = std::nullopt;

const good_case good_files[] = {
    {"R write.csv, read with extra columns ignored",
     "\"\",\"id\",\"pool\",\"pooltest1\",\"pooltest2\",\"indtest1\","
     "\"indtest2\"\n"
     "\"1\",\"A1\",\"P1\",0,0,NA,NA\n\"2\",\"A2\",\"P2\",1,0,1,0\n",
     true,
     {{"A1", "P1", none, none, 2}, {"A2", "P2", 1, 0, 3}}},
    {"pandas writes outcomes with a missing value as decimals",
     "id,pool,pooltest1,pooltest2,indtest1,indtest2\nA1,P1,1,0,1.0,0.0\nA2,P2,"
     "0,0,,\n",
     false,
     {{"A1", "P1", 1, 0, 2}, {"A2", "P2", none, none, 3}}},
    {"other columns anywhere, ignored",
     "age,id,pool,pooltest1,pooltest2,note,indtest1,indtest2\n3,A1,P1,0,0,\"a,"
     "b\",,\n",
     true,
     {{"A1", "P1", none, none, 2}}},
    {"line breaks and quotes inside quotes, CRLF",
     "id,pool,pooltest1,pooltest2,indtest1,indtest2\r\n\"A\r\nB\",\"say "
     "\"\"hi\"\"\n\",0,0,,\r\nA2,P1,0,0,,\r\n",
     false,
     {{"A\r\nB", "say \"hi\"\n", none, none, 2}, {"A2", "P1", none, none, 5}}},
    {"CR-only line ends, no final line end",
     "id,pool,pooltest1,pooltest2,indtest1,indtest2\rA1,P1,0,1,0,NA\r\rA2,P1,"
     "0,1,1,0",
     false,
     {{"A1", "P1", 0, none, 2}, {"A2", "P1", 1, 0, 4}}},
};

class GoodFile : public ::testing::TestWithParam<good_case> {};

// Only the reader runs here, not check(). That matters for row A1 of the CR-only case: its pool is
// positive for trait 2 and its indtest2 is missing, which the reader lets through and which
// BadFile expects to be rejected once check() has run.
TEST_P(GoodFile, ReadsItsRows) {
  const good_case &c = GetParam();
  std::istringstream in(c.csv);
  const screening s = read_screening(in, "t.csv", {c.ignore_extra_columns, {}});
  ASSERT_EQ(s.rows.size(), c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const screening_row &got = s.rows[i];
    const row_want &want = c.rows[i];
    EXPECT_EQ(got.id, want.id) << i;
    EXPECT_EQ(got.pool, want.pool) << i;
    EXPECT_EQ(got.indtest1, want.indtest1) << i;
    EXPECT_EQ(got.indtest2, want.indtest2) << i;
    EXPECT_EQ(got.line, want.line) << i;
  }
}

// GoogleTest accepts only letters, digits and underscores in a case name, so test_name() turns the
// other characters into underscores. Two descriptions that differ only in such characters would
// collide, and duplicate names are refused at start-up.
INSTANTIATE_TEST_SUITE_P(Table, GoodFile, ::testing::ValuesIn(good_files),
                         [](const auto &p) {
                           return pairgibbs::host::test::test_name(
                               p.param.name);
                         });

// By default an unknown column is an error, so a misspelt name cannot pass unnoticed. The first
// text has both indtest_2 and the real indtest2, so ignoring the extra one leaves a complete
// screening of one row.
TEST(ScreeningRead, ExtraColumnsAreRefusedUnlessIgnored) {
  const std::string csv =
      "id,pool,pooltest1,pooltest2,indtest1,indtest_2,indtest2\nA,P,0,0,,,\n";
  EXPECT_THROW(parse(csv), input_error);
  std::istringstream in(csv);
  EXPECT_EQ(read_screening(in, "t.csv", {true, {}}).rows.size(), 1u);
  // Ignoring others never hides a missing column.
  std::istringstream missing(
      "id,pool,pooltest1,pooltest2,indtest1,indtest_2\n");
  // With indtest_2 ignored nothing supplies indtest2, so the option must not turn this header into
  // an accepted one.
  EXPECT_THROW(read_screening(missing, "t.csv", {true, {}}), input_error);
}

// One rejected file. A csv that starts with @ stands for the usual header line followed by the
// rest of the text, which the test body expands.
struct bad_case {
  const char *name;
  std::string_view csv;  // a view, so that it may hold NUL bytes
  const char *message;   // expected in what(), exactly as a fragment
  // Compared whole with the error's field(). It is empty where the error concerns a line or the
  // file rather than one named column.
  const char *field;
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

const char header[] = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";

// Huge text in a file is quoted by its first 80 characters in messages.
const std::string eighty_x(80, 'x'), five_thousand_x(5000, 'x');
// 70000 bytes with no line break is past the limit of 65536, so the reader has to give up on
// length and not on finding an end. This string and those below must be defined before bad_files,
// which keeps pointers into them: within one source file, initialization follows the order of
// definition.
const std::string no_line_break(70000, 'x');
// 64 KiB is 65536 bytes, so 65537 is the shortest header line over the limit. The line break and
// the row after it show that the length alone is enough for refusal.
const std::string long_header_line = std::string(65537, 'x') + "\nA,P,0,0,,\n";
// The six real columns and their commas take 46 bytes, so this header is 5046 bytes long. It stays
// under the 64 KiB limit and the error is about the unknown name instead.
const std::string huge_column_name =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2," + five_thousand_x + "\n";
// The long text sits in the third field, which is pooltest1 in the usual header, and that is the
// field the case expects to be named.
const std::string huge_outcome =
    std::string(header) + "A1,P1," + five_thousand_x + ",0,,\n";
const std::string header_too_long =
    "t.csv:1: the header line is longer than 64 KiB, so this is no screening "
    "CSV; it begins \"" +
    eighty_x + "...\"";
const std::string column_quoted_in_part =
    "t.csv:1: unknown column \"" + eighty_x + "...\"; the columns are";
// A fragment from the middle of the message, without the file, line and individual before it. The
// closing quote after the dots pins the cut at exactly 80 characters.
const std::string value_quoted_in_part =
    "pooltest1 must be 0 or 1, not \"" + eighty_x + "...\"";

const bad_case bad_files[] = {
    {"empty file", "", "t.csv: the file is empty; it needs a header line", ""},
    {"header only", "@", "t.csv: no individuals after the header", ""},
    {"unknown column",
     "id,pool,pooltest1,pooltest2,indtest1,indtest2,age\nA,P,0,0,,,3\n",
     "t.csv:1: unknown column \"age\"; the columns are id, pool,", "age"},
    {"misspelt column", "id,pool,pooltest1,pooltest2,indtest1,indtest_2\n",
     "t.csv:1: unknown column \"indtest_2\"", "indtest_2"},
    {"missing column", "id,pool,pooltest1,pooltest2,indtest1\nA,P,0,0,\n",
     "t.csv:1: missing column \"indtest2\"", "indtest2"},
    {"repeated column", "id,pool,pool,pooltest1,pooltest2,indtest1,indtest2\n",
     "t.csv:1: column \"pool\" appears twice", "pool"},
    {"too few fields", "@A1,P1,0,0,\n",
     "t.csv:2: 5 fields, but the header has 6", ""},
    {"too many fields", "@A1,P1,0,0,,,\n",
     "t.csv:2: 7 fields, but the header has 6", ""},
    {"unclosed quote", "@\"A1,P1,0,0,,\n",
     "t.csv:2: field 1 has an opening quote but no closing", ""},
    {"text after quote", "@\"A1\"x,P1,0,0,,\n",
     "t.csv:2: field 1 has text after its closing quote", ""},
    {"pool outcome not 0/1", "@A1,P1,0,0,,\nA2,P1,2,0,,\n",
     "t.csv:3: individual \"A2\" (pool \"P1\"): pooltest1 must be 0 or 1, not "
     "\"2\"",
     "pooltest1"},
    {"pool outcome empty", "@A1,P1,0,,,\n",
     "t.csv:2: individual \"A1\" (pool \"P1\"): pooltest2 is empty; it must be "
     "0 or 1",
     "pooltest2"},
    {"own outcome not 0/1", "@A1,P1,1,0,yes,0\n",
     "t.csv:2: individual \"A1\" (pool \"P1\"): indtest1 must be 0, 1 or "
     "empty, not \"yes\"",
     "indtest1"},
    {"own outcome missing after positive pool",
     "@A1,P1,1,0,1,0\nA2,P1,1,0,,0\n",
     "t.csv:3: individual \"A2\" (pool \"P1\"): indtest1 is empty but pool "
     "\"P1\" tested "
     "positive for trait 1",
     "indtest1"},
    {"own outcome missing, trait 2 positive", "@A1,P3,0,1,0,\n",
     "t.csv:2: individual \"A1\" (pool \"P3\"): indtest2 is empty but pool "
     "\"P3\" tested "
     "positive for trait 2",
     "indtest2"},
    {"own outcome without retest", "@A1,P1,0,0,,1\n",
     "t.csv:2: individual \"A1\" (pool \"P1\"): indtest2 is 1 but pool \"P1\" "
     "tested negative "
     "for both traits, so it was not retested",
     "indtest2"},
    {"members disagree on pool outcome",
     "@A1,P1,0,0,,\nB1,P2,0,0,,\nA2,P1,0,1,0,0\n",
     "t.csv:4: individual \"A2\" (pool \"P1\"): pooltest2 is 1 here but 0 on "
     "line 2 "
     "(individual \"A1\")",
     "pooltest2"},
    // The pool outcomes are compared before any retest: B1 below was
    // retested although its copy of the pool outcomes says negative.
    {"one member's pool outcome against the rest's",
     "@A1,P1,0,0,,\nB1,P2,0,0,0,0\nB2,P2,1,0,0,0\nB3,P2,1,0,1,0\n",
     "t.csv:3: individual \"B1\" (pool \"P2\"): pooltest1 is 0 here but 1 "
     "for the other 2 members of the pool (individuals \"B2\" on line 4 and "
     "\"B3\" on line 5); every member of a pool carries the pool's outcomes",
     "pooltest1"},
    {"two members' pool outcome against the rest's",
     "@B1,P2,0,1,0,0\nB2,P2,0,0,,\nA1,P1,0,0,,\nB3,P2,0,1,0,1\n"
     "B4,P2,0,0,,\nB5,P2,0,1,0,0\n",
     "t.csv:3: individual \"B2\" (pool \"P2\"): pooltest2 is 0 here and for "
     "individual \"B4\" on line 6 but 1 for the other 3 members of the pool "
     "(individuals \"B1\" on line 2, \"B3\" on line 5 and \"B5\" on line 7)",
     "pooltest2"},
    {"many members named: five, then how many more",
     "@B1,P2,0,0,,\nB2,P2,0,1,0,0\nB3,P2,0,1,0,0\nB4,P2,0,1,0,0\n"
     "B5,P2,0,1,0,0\nB6,P2,0,1,0,0\nB7,P2,0,1,0,0\n",
     "t.csv:2: individual \"B1\" (pool \"P2\"): pooltest2 is 0 here but 1 "
     "for the other 6 members of the pool (individuals \"B2\" on line 3, "
     "\"B3\" on line 4, \"B4\" on line 5, \"B5\" on line 6, \"B6\" on line 7 "
     "and 1 more)",
     "pooltest2"},
    {"as many members on each side: those unlike the first named",
     "@B1,P2,1,0,0,0\nB2,P2,0,0,,\nB3,P2,1,0,0,0\nB4,P2,0,0,,\n",
     "t.csv:3: individual \"B2\" (pool \"P2\"): pooltest1 is 0 here and for "
     "individual \"B4\" on line 5 but 1 for the other 2 members of the pool "
     "(individuals \"B1\" on line 2 and \"B3\" on line 4)",
     "pooltest1"},
    {"empty id", "@,P1,0,0,,\n", "t.csv:2: pool \"P1\": id is empty", "id"},
    {"empty pool", "@A1,,0,0,,\n", "t.csv:2: individual \"A1\": pool is empty",
     "pool"},
    {"repeated id", "@A1,P1,0,0,,\nA2,P1,0,0,,\nA1,P2,0,0,,\n",
     "t.csv:4: individual \"A1\" (pool \"P2\"): id \"A1\" already appears on "
     "line 2",
     "id"},
    // Files other programs write.
    {"TAB-separated", "id\tpool\tpooltest1\tpooltest2\tindtest1\tindtest2\n",
     "t.csv:1: this file looks TAB-separated; pairgibbs reads comma-separated "
     "files",
     ""},
    {"semicolon-separated, quoted names, after a blank line",
     "\n\"id\";\"pool\";\"pooltest1\";\"pooltest2\";\"indtest1\";"
     "\"indtest2\"\n",
     "t.csv:2: this file looks semicolon-separated", ""},
    {"R row names",
     "\"\",\"id\",\"pool\",\"pooltest1\",\"pooltest2\",\"indtest1\","
     "\"indtest2\"\n"
     "\"1\",\"A1\",\"P1\",0,0,NA,NA\n",
     "t.csv:1: the first column has no name, as when R's write.csv writes the "
     "row names; write the file with write.csv(..., row.names = FALSE)",
     ""},
    {"unnamed column", "id,pool,,pooltest1,pooltest2,indtest1,indtest2\n",
     "t.csv:1: column 3 has no name; the columns are id, pool,", ""},
    {"NA quoted is text", "@A1,P1,0,0,\"NA\",\n",
     "t.csv:2: individual \"A1\" (pool \"P1\"): indtest1 must be 0, 1 or "
     "empty, not \"NA\"",
     "indtest1"},
    {"NA as a pool outcome", "@A1,P1,NA,0,,\n",
     "t.csv:2: individual \"A1\" (pool \"P1\"): pooltest1 must be 0 or 1, not "
     "\"NA\"",
     "pooltest1"},
    {"decimal that is not 0 or 1", "@A1,P1,1,0,0.5,0\n",
     "t.csv:2: individual \"A1\" (pool \"P1\"): indtest1 must be 0, 1 or "
     "empty, not \"0.5\"",
     "indtest1"},
    // Line numbers count physical lines, whatever ends them.
    {"unclosed quote names the line it opened on",
     "@A1,P1,0,0,,\n\"A2,P1,0,0,,\nA3,P1,0,0,,\n",
     "t.csv:3: field 1 has an opening quote but no closing quote", ""},
    {"line break inside quotes counts", "@\"A\nB\",P1,0,0,,\nA2,P1,2,0,,\n",
     "t.csv:4: individual \"A2\" (pool \"P1\"): pooltest1 must be 0 or 1",
     "pooltest1"},
    {"CRLF inside quotes counts once",
     "@\"A\r\nB\",P1,0,0,,\r\nA2,P1,2,0,,\r\n", "t.csv:4: individual \"A2\"",
     "pooltest1"},
    {"CR-only line ends",
     "id,pool,pooltest1,pooltest2,indtest1,indtest2\rA1,P1,0,0,,\rA2,P1,0,1,0,0"
     "\r",
     "t.csv:3: individual \"A2\" (pool \"P1\"): pooltest2 is 1 here but 0 on "
     "line 2",
     "pooltest2"},
    // Ids must be text the output can carry.
    {"NUL in an id", "@A\0B,P1,0,0,,\n"sv,
     "t.csv:2: id \"A\\x00B\" holds a NUL byte at byte 2; ids must be UTF-8 "
     "text",
     "id"},
    {"invalid UTF-8 in a pool id", "@A1,P\xC3(,0,0,,\n",
     "t.csv:2: pool \"P\\xC3(\" holds bytes that are not UTF-8 at byte 2",
     "pool"},
    {"header line without a line break", no_line_break, header_too_long.c_str(),
     ""},
    {"header line of 64 KiB and a byte", long_header_line,
     header_too_long.c_str(), ""},
    {"huge column name", huge_column_name, column_quoted_in_part.c_str(),
     five_thousand_x.c_str()},
    {"huge outcome", huge_outcome, value_quoted_in_part.c_str(), "pooltest1"},
};

class BadFile : public ::testing::TestWithParam<bad_case> {};

// Reading and checking run in one go, so a case passes whichever of the two steps throws. An
// exception of another type is not caught here and fails the test.
TEST_P(BadFile, IsRejectedWithItsMessage) {
  const bad_case &c = GetParam();
  // Built from the view's length and not from a C string, so the id with a NUL byte arrives whole
  // instead of ending at the A.
  std::string csv(c.csv);
  if (!csv.empty() && csv[0] == '@') csv = header + csv.substr(1);
  try {
    check(parse(csv));
    // Reached only if neither step threw. FAIL() returns from the test after recording the
    // failure.
    FAIL() << "accepted: " << c.name;
  } catch (const input_error &e) {
    // The expected text may be any part of the message, so cases can leave out a long tail. The
    // field and the file name below are compared exactly.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << "message: " << e.what() << "\nexpected: " << c.message;
    EXPECT_EQ(e.field(), c.field);
    EXPECT_EQ(e.where().file, "t.csv");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadFile, ::testing::ValuesIn(bad_files),
                         [](const auto &p) {
                           return pairgibbs::host::test::test_name(
                               p.param.name);
                         });

// A header line too long for any screening is refused from the first
// bytes: the reader does not wait for the rest. The file is a FIFO whose
// writer keeps it open until the reader is done, or 10 s at most; all it
// writes fits in the reader's first read and the pipe, so it never blocks
// on a reader that has gone.
class ScreeningReadStream : public test::scratch_test {};

TEST_F(ScreeningReadStream, ALongHeaderIsRefusedBeforeTheFileEnds) {
  const std::filesystem::path fifo = dir / "in.csv";
  // The FIFO must exist before the writer thread starts, since its open() does not create one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each flag goes one way: reader_done tells the writer it may stop waiting, writer_closed tells
  // the test that the input was about to end. They are atomic because two threads use them at
  // once.
  std::atomic<bool> reader_done{false}, writer_closed{false};
  std::thread writer([&] {
    // Opening a FIFO for writing blocks until the other end is opened for reading, so the two
    // threads meet here.
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string start(70000, 'x');
    // A write to a pipe may take fewer bytes than offered, so the loop goes on from where the last
    // one stopped.
    for (std::size_t at = 0; at < start.size();) {
      const ssize_t n = ::write(fd, start.data() + at, start.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Holds the write end open with nothing more to send, 10000 waits of 1 ms. A reader that
    // wanted the rest of the line would be stuck for all of them.
    for (int k = 0; k < 10000 && !reader_done; ++k) usleep(1000);
    // Set before close(), so a reader that waited for the end of the file is sure to find it true
    // afterwards. The other way round, it could wake up and see false, and the test would pass
    // wrongly.
    writer_closed = true;
    close(fd);
  });
  std::string message;
  try {
    read_screening(fifo.string());
  } catch (const input_error &e) {
    message = e.what();
  }
  // Sampled before reader_done is set. Once that is set the writer finishes by itself, and a later
  // look could find the flag true even after an early refusal.
  const bool refused_while_open = !writer_closed;
  // Has to come before join(), which would otherwise wait out the writer's full 10 s.
  reader_done = true;
  writer.join();
  EXPECT_TRUE(refused_while_open);
  EXPECT_NE(message.find(":1: the header line is longer than 64 KiB"),
            std::string::npos)
      << message;
}

// A file that cannot be opened is an io_error, not the input_error used for bad contents. The
// whole message is compared, including the system's own text for the missing path.
TEST(ScreeningRead, MissingFileIsNamed) {
  try {
    read_screening("/nonexistent/dir/x.csv");
    FAIL();
  } catch (const io_error &e) {
    EXPECT_STREQ(e.what(),
                 "/nonexistent/dir/x.csv: cannot open the file for reading: "
                 "No such file or directory");
  }
}

TEST(ScreeningValidate, FindsEachRowsPoolWhereverItsMembersAre) {
  const checked_screening cs =
      check(parse("id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
                  "A,P,0,0,,\n"
                  "B,Q,1,0,1,0\n"
                  "C,P,0,0,,\n"
                  "D,R,0,0,,\n"
                  "E,Q,1,0,0,0\n"
                  "F,P,0,0,,\n"));
  // One entry per row: the 0-based index of the first row of that row's pool. P starts at row 0, Q
  // at 1 and R at 3, so E in row 4 gets 1 and F in row 5 gets 0.
  EXPECT_EQ(cs.pool_first(), (std::vector<std::int32_t>{0, 1, 0, 3, 1, 0}));
  EXPECT_EQ(cs.pools(), 3u);
  // Pool P has the rows A, C and F, though no two of them are adjacent.
  EXPECT_EQ(cs.largest_pool(), 3);
}

// Rows need not come from the reader, so check() has to test the range of the outcomes itself.
TEST(ScreeningValidate, RowsBuiltInCodeAreCheckedToo) {
  screening s;
  s.source = "api";
  // The 3 is pooltest2. The last value is the line, and with 0 there the message names only the
  // source, with no line number after it.
  s.rows.push_back({"A", "P", 0, 3, std::nullopt, std::nullopt, 0});
  // The inner catch looks at the message and throws again, so that EXPECT_THROW still sees the
  // exception and its type. It also fails if nothing is thrown at all.
  EXPECT_THROW(
      {
        try {
          check(s);
        } catch (const input_error &e) {
          EXPECT_STREQ(e.what(),
                       "api: individual \"A\" (pool \"P\"): pooltest2 must be "
                       "0 or 1, not 3");
          throw;
        }
      },
      input_error);
}

struct model_case {
  const char *name;
  // Written as the two sens, the two spec and the four cell probabilities in the order 00, 10, 01,
  // 11.
  model m;
  const char *message;
  const char *field;
};

void PrintTo(const model_case &c, std::ostream *os) { *os << c.name; }

// Each model breaks one rule only. The negative cell has 0.8 + 0.1 + 0.2 - 0.1 = 1, so the sum
// cannot be what is rejected. The nan needs a check of its own, because comparing it with 0 or 1
// is false either way.
const model_case bad_models[] = {
    {"sens above 1",
     {{1.2, 0.9}, {0.9, 0.9}, {0.7, 0.1, 0.1, 0.1}},
     "opts: sens1 = 1.2 is not a probability in [0, 1]",
     "sens1"},
    {"spec negative",
     {{0.9, 0.9}, {0.9, -0.1}, {0.7, 0.1, 0.1, 0.1}},
     "opts: spec2 = -0.1 is not a probability in [0, 1]",
     "spec2"},
    {"spec not a number",
     {{0.9, 0.9}, {std::nan(""), 0.9}, {0.7, 0.1, 0.1, 0.1}},
     "opts: spec1 = nan is not a number; it must be a probability in [0, 1]",
     "spec1"},
    {"cellp negative",
     {{0.9, 0.9}, {0.9, 0.9}, {0.8, 0.1, 0.2, -0.1}},
     "opts: cellp4 = -0.1 is not a probability",
     "cellp4"},
    {"cellp sum",
     {{0.9, 0.9}, {0.9, 0.9}, {0.7, 0.1, 0.1, 0.2}},
     "opts: the four cellp (cells 00, 10, 01, 11) sum to 1.1, not 1",
     "cellp"},
};

class BadModel : public ::testing::TestWithParam<model_case> {};

// The second argument of check() is the source that the messages begin with.
TEST_P(BadModel, IsRejectedWithItsMessage) {
  const model_case &c = GetParam();
  try {
    check(c.m, "opts");
    FAIL() << "accepted: " << c.name;
  } catch (const input_error &e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << e.what();
    EXPECT_EQ(e.field(), c.field);
  }
}

// No naming function is given, so the cases are numbered from 0 and PrintTo() supplies the
// description.
INSTANTIATE_TEST_SUITE_P(Table, BadModel, ::testing::ValuesIn(bad_models));

// Both ends of [0, 1] are allowed, for accuracies and cells alike. There is nothing to compare: a
// rejection would throw and so fail the test.
TEST(ModelValidate, AcceptsEdgesOfTheRanges) {
  check(model{{1.0, 0.0}, {1.0, 1.0}, {1.0, 0.0, 0.0, 0.0}});
  check(model{{0.9, 0.9}, {0.9, 0.9}, {0.1, 0.2, 0.3, 0.4}});
}

// Parameters the user gave: the same checks, a usage error, named by the
// option when there is one.
TEST(ModelValidate, ParametersTheUserGaveAreUsageErrors) {
  // The prefix "--" puts the option before the message, without the trait number: sens1 is
  // reported under --sens. An empty prefix leaves the message bare.
  const struct {
    model m;
    bool with_cellp;
    const char *prefix, *message;
  } cases[] = {
      {{{1.2, 0.9}, {0.9, 0.9}, {0.7, 0.1, 0.1, 0.1}},
       false,
       "",
       "sens1 = 1.2 is not a probability in [0, 1]"},
      {{{1.2, 0.9}, {0.9, 0.9}, {0.7, 0.1, 0.1, 0.1}},
       false,
       "--",
       "--sens: sens1 = 1.2 is not a probability in [0, 1]"},
      {{{0.9, 0.9}, {0.9, 0.9}, {0.7, 0.1, 0.1, 0.2}},
       true,
       "--",
       "--cellp: the four cellp (cells 00, 10, 01, 11) sum to 1.1, not 1"},
  };
  for (const auto &c : cases) {
    try {
      check_parameters(c.m, c.with_cellp, c.prefix);
      // Unlike FAIL(), this does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::exception &e) {
      // Any standard exception is caught, so that its kind can be tested here and a wrong type is
      // reported with its message.
      EXPECT_EQ(kind_of(e), error_kind::usage) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Without cellp, the cells are not looked at.
  check_parameters(model{{0.9, 0.9}, {0.9, 0.9}, {0.7, 0.1, 0.1, 0.2}}, false);
}

// A trait whose known accuracies sum below 1 is warned of, with the reading
// the other way round; one at 1 (no information) or an estimated one is
// not.
TEST(ModelValidate, KnownAccuraciesWorseThanChanceAreWarnedOf) {
  // The figures are those of sens1 = 0.05 and spec1 = 0.1: they sum to 0.15, and 1 minus each
  // gives 0.95 and 0.9.
  const std::string trait1 =
      "warning: sens1 + spec1 = 0.15, below 1: taken as known, the test of "
      "trait 1 is worse than chance; read the other way round (1 - each) it "
      "would have sens1 = 0.95 and spec1 = 0.9. Check the accuracies for a "
      "typo: error rates given for them, or the outcomes coded the other "
      "way\n";
  const struct {
    std::array<double, 2> sens, spec;
    // True marks an accuracy as estimated, and {} makes all four known. The first entry belongs to
    // trait 1 and the last to trait 2: in the last case both traits sum below 1, but the estimated
    // entry leaves only trait 1 warned of.
    std::array<bool, 4> free;
    std::vector<int> traits;  // warned of
  } cases[] = {
      {{0.05, 0.92}, {0.1, 0.97}, {}, {1}},
      {{0.9, 0.5}, {0.95, 0.25}, {}, {2}},
      {{0.05, 0.5}, {0.1, 0.25}, {}, {1, 2}},
      {{0.6, 0.5}, {0.4, 0.5}, {}, {}},  // exactly 1
      {{0.05, 0.92}, {0.1, 0.97}, {true, false, false, false}, {}},
      {{0.05, 0.5}, {0.1, 0.25}, {false, false, false, true}, {1}},
  };
  for (const auto &c : cases) {
    model m;
    m.sens = c.sens;
    m.spec = c.spec;
    const std::string w = known_accuracy_warnings(m, c.free);
    std::size_t lines = 0;
    // Each warning is one line, so the count of line breaks is the count of warnings. Together
    // with the search for each expected trait, it shows that no other trait was warned of.
    for (char ch : w) lines += ch == '\n';
    EXPECT_EQ(lines, c.traits.size()) << w;
    for (int t : c.traits)
      EXPECT_NE(w.find(fmt::format("the test of trait {} is worse", t)),
                std::string::npos)
          << w;
    // Picks the cases whose only warning is the one for 0.05 and 0.1, the first and the last,
    // where the full text can be compared. Exact equality works on the double because both sides
    // come from the same literal.
    if (c.sens[0] == 0.05 && c.traits == std::vector<int>{1}) {
      EXPECT_EQ(w, trait1);
    }
  }
}

}  // namespace
}  // namespace pairgibbs::host
