// output_test.cpp - output files appear whole or not at all.
#include "host/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/progress.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

namespace fs = std::filesystem;

struct TempDir : test::scratch_test {
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), {}));
  }
  std::string read(const fs::path &p) const { return test::slurp(p); }
};

TEST_F(TempDir, CommitReplacesTheFileWhole) {
  const fs::path target = dir / "out.csv";
  std::ofstream(target) << "old\n";
  {
    atomic_output out(target.string());
    out.stream() << "new\n";
    EXPECT_EQ(read(target), "old\n");  // untouched until commit
    EXPECT_EQ(entries(), 2u);
    out.commit();
  }
  EXPECT_EQ(read(target), "new\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, FailureLeavesNothingBehind) {
  const fs::path target = dir / "out.csv";
  try {
    atomic_output out(target.string());
    out.stream() << "partial";
    throw std::runtime_error("stop");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(entries(), 0u);

  // An existing file survives a failed run.
  std::ofstream(target) << "old\n";
  { atomic_output out(target.string()); }
  EXPECT_EQ(read(target), "old\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, UnwritableDirectoryIsReported) {
  EXPECT_THROW(atomic_output((dir / "missing" / "out.csv").string()),
               std::runtime_error);
}

TEST(Progress, DrawsOnlyWhenEnabledAndClearsItsLine) {
  ::testing::internal::CaptureStderr();
  {
    progress off("quiet", 10, false);
    off.advance(10);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  {
    progress on("posterior", 400, true);
    on.advance(100);  // the first call draws
    on.advance(300);  // the last one too, however soon
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\rposterior:  25% (100/400 sweeps)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("\rposterior: 100% (400/400 sweeps)"), std::string::npos)
      << err;
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
}

}  // namespace
}  // namespace pairgibbs::host
