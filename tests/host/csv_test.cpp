// csv_test.cpp - the CSV writers read back by the reader, the digits they
// print, and the UTF-8 check on ids.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/csv_reader.h"
#include "host/data/csv_writer.h"
#include "host/data/number_format.h"
#include "host/data/posterior_csv.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/text.h"
#include "host/report/json_text.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Ids that only survive with quotes, or that look special to a reader.
screening awkward_ids() {
  const std::vector<std::string> ids = {
      "a,b",   "say \"hi\"", "line\nbreak", "cr\ronly", "crlf\r\nend",
      " lead", "trail\t",    "\"",          "NA",       "日本"};
  screening s;
  s.source = "t";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Odd rows are retested, with a pooltest1 of 1 and both individual results; even rows have no
    // individual results, so that empty fields are read back too.
    const bool retested = i % 2 == 1;
    // The shift by 3 gives each row a pool name of its own, so every pool has one member and
    // results within a pool cannot disagree. Row 0 takes its pool name from the fourth id.
    s.rows.push_back({ids[i], "pool " + ids[(i + 3) % ids.size()],
                      retested ? 1 : 0, 0,
                      retested ? std::optional<int>(1) : std::nullopt,
                      retested ? std::optional<int>(0) : std::nullopt, 0});
  }
  return s;
}

TEST(CsvWriter, ScreeningReadsBackWithItsIds) {
  const screening s = awkward_ids();
  std::ostringstream out;
  write_screening(out, s);
  const screening back = test::parse(out.str());
  ASSERT_EQ(back.rows.size(), s.rows.size());
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    EXPECT_EQ(back.rows[i].id, s.rows[i].id);
    EXPECT_EQ(back.rows[i].pool, s.rows[i].pool);
    EXPECT_EQ(back.rows[i].pooltest1, s.rows[i].pooltest1);
    EXPECT_EQ(back.rows[i].indtest1, s.rows[i].indtest1);
    EXPECT_EQ(back.rows[i].indtest2, s.rows[i].indtest2);
  }
}

TEST(CsvWriter, PosteriorReadsBackRowByRow) {
  const screening s = awkward_ids();
  // Four values of 0.25 and two of 0.5. The same rows serve as the standard errors, so the last
  // field is 0.5 with or without them.
  std::vector<posterior_row> p(s.rows.size(),
                               {0.25, 0.25, 0.25, 0.25, 0.5, 0.5});
  for (bool with_se : {true, false}) {
    std::ostringstream out;
    write_posterior_csv(out, s, p, with_se ? &p : nullptr);
    // Read record by record, as the posterior file has other columns than a screening. A quoted
    // line break must not end a record, or the field counts below would fail.
    csv_records records(out.str(), "posterior.csv");
    std::vector<csv_value> f;
    // The se columns only with Monte-Carlo standard errors.
    const std::size_t columns = with_se ? 14 : 8;
    ASSERT_TRUE(records.next(f));
    ASSERT_EQ(f.size(), columns);
    EXPECT_EQ(f.back().text, with_se ? "se2" : "p2");
    for (const screening_row &r : s.rows) {
      ASSERT_TRUE(records.next(f));
      ASSERT_EQ(f.size(), columns);
      EXPECT_EQ(f[0].text, r.id);
      EXPECT_EQ(f[1].text, r.pool);
      EXPECT_EQ(f[2].text, "0.25");
      EXPECT_EQ(f.back().text, "0.5");
    }
    EXPECT_FALSE(records.next(f));
  }
}

// Output larger than the writer's buffer comes out once, in order.
TEST(CsvWriter, LongOutputIsWrittenOnceInOrder) {
  std::ostringstream out;
  csv_writer w(out);
  std::string want;
  // The numbers take 1,088,890 digits and 200,000 line ends, about 1.3 MB in all.
  for (int i = 0; i < 200000; ++i) {
    w.integer(i);
    w.end_row();
    want += std::to_string(i) + "\n";
  }
  // Without finish the end of the output could still be in the writer's buffer.
  w.finish();
  EXPECT_EQ(out.str(), want);
}

TEST(CsvWriter, NumbersKeepNineSignificantDigits) {
  struct one {
    double v;
    const char *text;
  };
  // The sum 0.1 + 0.2 is slightly above 0.3 as a double, and 0.999999999999 rounds up to a plain
  // 1. Trailing zeros are dropped, and values below 0.0001 switch to an exponent.
  const one cases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333"},
      {2.0 / 3, "0.666666667"},
      {0.999999999999, "1"},
      {0.0001, "0.0001"},
      {0.000123456789123, "0.000123456789"},
      {0.0000123456789123, "1.23456789e-05"},
      {1.5e-12, "1.5e-12"},
      {4.9e-324, "4.94065646e-324"},
      {0.0123, "0.0123"},
  };
  for (const one &c : cases) {
    std::ostringstream out;
    csv_writer w(out);
    w.number(c.v);
    w.finish();
    EXPECT_EQ(out.str(), c.text);
  }
}

// The fast path against the library's general routine, on the values where
// a shortcut would go wrong: ties of the exact binary value, neighbours of
// powers of ten and of the rounding to 1, the ends of the fast range, and
// random values over every magnitude.
TEST(NumberFormat, WritesWhatToCharsWrites) {
  std::vector<double> values = {0.0, 1.0, 0.5, -0.25, 2.5, 1e-300, 1e300};
  // A negative power of two has a finite decimal expansion ending in 5, so some are exact ties:
  // 2^-13 is 0.0001220703125, ten significant digits of which nine are kept.
  for (int e = 1; e <= 60; ++e) values.push_back(std::ldexp(1.0, -e));
  for (int e = 0; e <= 15; ++e) {
    const double ten = std::pow(10.0, -e);
    values.push_back(ten);
    values.push_back(std::nextafter(ten, 0.0));
    values.push_back(std::nextafter(ten, 1.0));
    // Close to the halfway point between 0.999999999 and 1, times the power of ten, where a carry
    // can run through all nine digits. The next value lies below that point and must not carry.
    values.push_back(ten * 0.9999999995);
    values.push_back(ten * 0.99999999949999);
  }
  values.push_back(std::nextafter(1.0, 0.0));
  values.push_back(1e-13);
  values.push_back(std::nextafter(1e-13, 0.0));
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> exponent(-16, 0);
  for (int i = 0; i < 200000; ++i)
    values.push_back(std::pow(10.0, exponent(gen)));
  for (double v : values) {
    char want[64], got[format_9g_max];
    const char *const want_begin = want;
    const char *want_end =
        std::to_chars(want, want + 64, v, std::chars_format::general, 9).ptr;
    const char *got_end = format_9g(v, got);
    const char *got_begin = got;
    ASSERT_EQ(std::string(got_begin, got_end),
              std::string(want_begin, want_end))
        << std::hexfloat << v;
  }
}

TEST(Text, InvalidUtf8IsFoundAtItsByte) {
  struct one {
    const char *what;
    std::string_view s;
    std::size_t at;  // npos: valid
  };
  using namespace std::string_view_literals;
  const auto ok = std::string_view::npos;
  // The position is that of the first byte of the bad sequence, not of the byte that breaks it:
  // the character cut short after "ab" is reported at 2, its lead byte. A NUL is refused although
  // it is valid UTF-8; the sv suffix keeps the bytes after it in the literal.
  const one cases[] = {
      {"ASCII", "P12", ok},
      {"two, three and four bytes", "é日😀", ok},
      {"NUL", "a\0b"sv, 1},
      {"lone continuation byte", "a\x80", 1},
      {"overlong slash", "\xC0\xAF", 0},
      {"overlong three bytes", "x\xE0\x80\xAF", 1},
      {"surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"cut short at the end", "ab\xE6\x97", 2},
      {"Latin-1 e acute", "caf\xE9", 3},
  };
  for (const one &c : cases) EXPECT_EQ(invalid_utf8_at(c.s), c.at) << c.what;
  // Control and invalid bytes become \x with two capital hex digits, while the valid é stays as it
  // is.
  EXPECT_EQ(printable("a\0\n\xFF"
                      "é"sv),
            "a\\x00\\x0A\\xFFé");
}

// Bytes that are not UTF-8 become the Latin-1 characters of their numbers;
// what is UTF-8 already, NUL included, stays as it is.
TEST(Text, BytesThatAreNotUtf8AreTakenAsLatin1) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"P12", "P12"},
      {"é日😀", "é日😀"},
      {"a\0b"sv, "a\0b"sv},
      {"caf\xE9.csv", "café.csv"},
      {"Malm\xF6", "Malmö"},
      {"\x80\xFF", "\xC2\x80\xC3\xBF"},
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // overlong: two bytes
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
      {"ab\xE6\x97", "ab\xC3\xA6\xC2\x97"},          // cut short at the end
      {"\xE9\xE6\x97\xA5", "\xC3\xA9日"},            // Latin-1, then UTF-8
  };
  for (const auto &[bytes, utf8] : cases) {
    EXPECT_EQ(utf8_from_latin1_bytes(bytes), utf8) << printable(bytes);
    EXPECT_EQ(invalid_utf8_at(utf8_from_latin1_bytes(bytes)), utf8.find('\0'))
        << printable(bytes);
  }
}

// JSON text is UTF-8 whatever its strings and keys held, in their order;
// JSON that is UTF-8 already is written as dump() writes it.
TEST(Text, JsonTextIsUtf8WhateverTheBytes) {
  nlohmann::ordered_json j = {{"input", "caf\xE9.csv"},
                              {"terms", {"(Intercept)", "town=Malm\xF6"}},
                              {"levels", {{"G\xF6teborg", 3}, {"Lund", 1}}}};
  const nlohmann::ordered_json back =
      nlohmann::ordered_json::parse(json_text(j));
  EXPECT_EQ(back["input"], "café.csv");
  EXPECT_EQ(back["terms"][1], "town=Malmö");
  EXPECT_EQ(back["levels"].begin().key(), "Göteborg");
  EXPECT_EQ(back["levels"]["Göteborg"], 3);
  EXPECT_EQ(back.dump(1), json_text(back, 1));
}

}  // namespace
}  // namespace pairgibbs::host
