// csv_bench.cpp - what a user waits for besides the sampling: reading and
// checking a screening CSV of 1,000,000 individuals, and writing the
// posterior CSV of as many rows, in MB/s of the file.
//
//   csv_bench                 check, then time both and print MB/s
//   csv_bench --check-only    only check, on 20,000 rows, that the file reads
//                             back as simulated and that the posterior CSV
//                             holds every row with its numbers
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include "host/data/posterior_csv.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"

namespace {

using namespace pairgibbs::host;
namespace fs = std::filesystem;

const model truth{{0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}};

// A directory of its own under the temporary directory, removed at exit.
struct scratch {
  fs::path dir =
      fs::temp_directory_path() / ("csv_bench-" + std::to_string(::getpid()));
  scratch() { fs::create_directories(dir); }
  ~scratch() { fs::remove_all(dir); }
};

// Discards what it is given and counts the bytes: the writer's own cost,
// without the disk's.
class counting_buf : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char *, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++bytes;
    return c;
  }
};

// Posterior rows spread over the magnitudes a real run gives, rare cells
// down to 1e-12 included; the se columns likewise.
void fake_posterior(std::size_t n, std::vector<posterior_row> &p,
                    std::vector<posterior_row> &se) {
  p.resize(n);
  se.resize(n);
  std::uint64_t s = 12345;
  auto uniform = [&s] {
    s = s * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(s >> 11) * 0x1p-53;
  };
  for (std::size_t j = 0; j < n; ++j) {
    double c[4], sum = 0;
    for (double &v : c) sum += v = std::pow(uniform(), 1 + 40 * uniform());
    for (int k = 0; k < 4; ++k) p[j][k] = c[k] / sum;
    p[j][4] = p[j][1] + p[j][3];
    p[j][5] = p[j][2] + p[j][3];
    for (double &v : se[j]) v = 0.01 * uniform();
  }
}

struct fixture {
  std::size_t n;
  simulation sim;
  fs::path csv;
  std::size_t csv_bytes;
  std::vector<posterior_row> p, se;

  fixture(std::size_t rows, const scratch &dir)
      : n(rows),
        sim(simulate(truth, static_cast<std::int64_t>(rows), 5, 2026)),
        csv(dir.dir / "screening.csv") {
    std::ofstream out(csv, std::ios::binary);
    write_screening(out, sim.data);
    out.close();
    csv_bytes = fs::file_size(csv);
    fake_posterior(n, p, se);
  }
};

bool same_rows(const screening &a, const screening &b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (std::size_t j = 0; j < a.rows.size(); ++j) {
    const screening_row &x = a.rows[j], &y = b.rows[j];
    if (x.id != y.id || x.pool != y.pool || x.pooltest1 != y.pooltest1 ||
        x.pooltest2 != y.pooltest2 || x.indtest1 != y.indtest1 ||
        x.indtest2 != y.indtest2 || x.line != y.line)
      return false;
  }
  return true;
}

// Every line of the posterior CSV after the header: the row's id and pool,
// then its numbers within 5e-9 relative of what was written.
bool posterior_reads_back(const fixture &f, const std::string &text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  for (std::size_t j = 0; j < f.n; ++j) {
    if (!std::getline(in, line)) return false;
    const screening_row &r = f.sim.data.rows[j];
    const std::string head = r.id + "," + r.pool + ",";
    if (line.compare(0, head.size(), head) != 0) return false;
    const char *at = line.data() + head.size(),
               *end = line.data() + line.size();
    for (int q = 0; q < 12; ++q) {
      double v = 0;
      const auto [next, ec] = std::from_chars(at, end, v);
      const double want = q < 6 ? f.p[j][q] : f.se[j][q - 6];
      if (ec != std::errc() || std::fabs(v - want) > 5e-9 * std::fabs(want))
        return false;
      at = next + (next < end ? 1 : 0);
    }
  }
  return !std::getline(in, line);
}

bool selfcheck(const fixture &f) {
  const checked_screening cs = check(read_screening(f.csv.string()));
  const bool read_ok = same_rows(cs.data(), f.sim.data);
  std::ostringstream out;
  write_posterior_csv(out, f.sim.data, f.p, &f.se);
  const bool write_ok = posterior_reads_back(f, out.str());
  if (!read_ok)
    std::fprintf(stderr, "csv_bench: the screening read back differs\n");
  if (!write_ok)
    std::fprintf(stderr, "csv_bench: the posterior CSV reads back wrong\n");
  return read_ok && write_ok;
}

const fixture *big = nullptr;
std::size_t posterior_bytes = 0;

void BM_read_and_check(benchmark::State &state) {
  for (auto _ : state) {
    const checked_screening cs = check(read_screening(big->csv.string()));
    benchmark::DoNotOptimize(cs.rows().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(big->csv_bytes));
}

void BM_write_posterior(benchmark::State &state) {
  const bool with_se = state.range(0) != 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    counting_buf sink;
    std::ostream out(&sink);
    write_posterior_csv(out, big->sim.data, big->p,
                        with_se ? &big->se : nullptr);
    bytes = sink.bytes;
  }
  if (with_se) posterior_bytes = bytes;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_read_and_check)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_write_posterior)
    ->ArgName("se")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// Prints each benchmark's median MB/s against the target of 100.
class rate_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
          r.aggregate_name == "median")
        rates_[r.run_name.str()] =
            r.counters.at("bytes_per_second").value / 1e6;
  }
  void Finalize() override {
    std::printf("\n%zu rows: screening CSV %.1f MB, posterior CSV %.1f MB\n",
                big->n, static_cast<double>(big->csv_bytes) / 1e6,
                static_cast<double>(posterior_bytes) / 1e6);
    for (const auto &[name, rate] : rates_)
      std::printf("  %-40s %8.1f MB/s  target >= 100: %s\n", name.c_str(), rate,
                  rate >= 100 ? "met" : "NOT met");
    benchmark::ConsoleReporter::Finalize();
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv) {
  const scratch dir;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--check-only") == 0) {
      const bool ok = selfcheck(fixture(20000, dir));
      std::printf("csv_bench: check %s\n", ok ? "passed" : "FAILED");
      return ok ? 0 : 1;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const fixture f(1000000, dir);
  if (!selfcheck(f)) return 1;
  big = &f;
  rate_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
