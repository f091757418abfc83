// samplers_test.cpp - where the sampler libraries are looked for.
#include "host/gibbs/samplers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support.h"

namespace pairgibbs::host {
namespace {

// Gives back the text of the runtime_error that load throws. When load succeeds there is no text,
// so a caller's search for an expected fragment fails.
std::string message_of(const std::string &libdir) {
  try {
    samplers::load(libdir);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "";
}

// Sets or clears PAIRGIBBS_LIBDIR for one test.
struct libdir_env {
  // A null value clears the variable. The environment belongs to the whole process, so the object
  // has to outlive the loads it is meant to affect.
  explicit libdir_env(const char *value) {
    if (value)
      setenv("PAIRGIBBS_LIBDIR", value, 1);
    else
      unsetenv("PAIRGIBBS_LIBDIR");
  }
  // Leaves the variable unset whatever it held before, so a later test in the same process starts
  // without it.
  ~libdir_env() { unsetenv("PAIRGIBBS_LIBDIR"); }
};

TEST(Samplers, TheOptionComesFirstThenTheVariable) {
  libdir_env env("/nonexistent-env");
  // The option wins over the variable.
  const samplers lib = samplers::load(PAIRGIBBS_TEST_LIBDIR);
  EXPECT_TRUE(lib.loaded());
  EXPECT_NE(lib.tally_path().find("libpairtally.so"), std::string::npos)
      << lib.tally_path();
  EXPECT_NE(lib.score_path().find("libpairscore.so"), std::string::npos)
      << lib.score_path();
  // Without the option the variable is searched, and only it.
  const std::string err = message_of("");
  // The fragment also fixes the order within a directory: the name ending in .so.0 is tried before
  // the plain .so.
  EXPECT_NE(err.find("cannot find the pairtally library; tried:\n  "
                     "/nonexistent-env/libpairtally.so.0\n"
                     "  /nonexistent-env/libpairtally.so\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("system search"), std::string::npos) << err;
}

TEST(Samplers, ADirectoryListIsSearchedInOrder) {
  libdir_env env(nullptr);
  // The first directory does not exist, so load has to move on to the next entry of the
  // colon-separated list.
  const samplers lib =
      samplers::load(std::string("/nonexistent:") + PAIRGIBBS_TEST_LIBDIR);
  EXPECT_TRUE(lib.loaded());
  // rfind from position 0 can match only at the start of the path.
  EXPECT_EQ(lib.tally_path().rfind("/nonexistent", 0), std::string::npos);
}

class SamplersDir : public test::scratch_test {};

TEST_F(SamplersDir, AFileThatIsNotALibraryIsReportedNotSkipped) {
  // The temporary stream closes at the end of this statement, so the text is on disk before load
  // looks at it.
  std::ofstream(dir / "libpairtally.so.0") << "not a shared object\n";
  // The good directory comes second: if the bad file were skipped, load would succeed there and no
  // message would come back.
  const std::string err =
      message_of(dir.string() + ":" + PAIRGIBBS_TEST_LIBDIR);
  EXPECT_NE(err.find("cannot load " + (dir / "libpairtally.so.0").string()),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace pairgibbs::host
