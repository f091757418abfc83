// pairgibbs_host.h - the C++ toolkit of pairgibbs for programs that use it:
// screenings read and checked, the model, the exact estimate and posterior,
// the Gibbs posterior and estimate over the loaded samplers, the accuracies
// estimated too (the exact joint MLE and the Bayesian route), regression on
// covariates, the planning of a screening, and their results in numbers,
// words and JSON.
//
// Library: libpairgibbs_host.a (CMake: pairgibbs::host); it runs the code
// of the pairgibbs tool, so the same data, options and seed give the same
// numbers, bit for bit. Needs C++17; nothing beyond the standard library
// and pairgibbs.h is included.
//
// Errors: every entry point throws the exceptions of one table, whose class
// is also the tool's exit status and the C API's status:
//   input_error    1  the data are wrong, or impossible under the model
//   usage_error    2  an option or argument is wrong, a model parameter
//                     or prior the user gave among them (check(model)
//                     itself throws input_error, for models read from
//                     files; check_parameters() is the front ends')
//   io_error       3  a file or the sampler libraries cannot be read,
//                     written or loaded
//   memory_error   4  the run does not fit in memory (std::bad_alloc too)
//   internal_error 5  a bug in pairgibbs, never the input's fault
// kind_of() gives the class of any caught exception.
//
// Cells are in the order 00, 10, 01, 11: cell 0 = (0,0), 1 = (1,0),
// 2 = (0,1), 3 = (1,1), trait 1 fastest.
#ifndef PAIRGIBBS_HOST_H
#define PAIRGIBBS_HOST_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pairgibbs.h"

namespace pairgibbs::host {

// "0.3.0": the toolkit's version, the tool's and the C API's.
const char *toolkit_version();

// --- errors ----------------------------------------------------------------

// The classes, numbered as the tool's exit status and the C API's status.
enum class error_kind : int {
  input = 1,
  usage = 2,
  io = 3,
  memory = 4,
  internal = 5,
  interrupted = 6
};

// A bad option or argument value.
class usage_error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// A file or library that cannot be read, written or loaded.
class io_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A run that does not fit in memory (std::bad_alloc is this class too).
class memory_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A toolkit function called against its own contract: a bug.
class internal_error : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// A run stopped on request (the C API's pairgibbs_interrupt, which a
// front end calls on Ctrl-C) before it finished.
class interrupted_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The class of a caught exception: input_error, usage_error, io_error,
// memory_error, std::bad_alloc and interrupted_error by their type; any
// other exception is internal.
error_kind kind_of(const std::exception &e) noexcept;

// The words for a caught exception that the tool prints after
// "pairgibbs: " and the C API returns: what() for the table's classes;
// "out of memory", with what was being allocated when the toolkit noted
// it, for std::bad_alloc; and "internal error (a bug in pairgibbs): "
// before what() for anything else.
std::string message_of(const std::exception &e);

// --- small vectors and matrices --------------------------------------------

using cell4 = std::array<double, 4>;
using vector3 = std::array<double, 3>;
using matrix3 = std::array<std::array<double, 3>, 3>;
using matrix4 = std::array<std::array<double, 4>, 4>;
using interval = std::array<double, 2>;  // lower, upper

inline cell4 nan4() {
  const double n = std::numeric_limits<double>::quiet_NaN();
  return {n, n, n, n};
}

inline matrix4 nan_matrix4() {
  const cell4 row = nan4();
  return {row, row, row, row};
}

// --- the model ---------------------------------------------------------------

// Per individual: the posterior of cells 00, 10, 01, 11, then of trait 1
// (10 + 11) and trait 2 (01 + 11).
using posterior_row = std::array<double, 6>;

// Every value starts unset (NaN): accuracies have no sensible default, and a
// forgotten one must fail check() rather than run.
struct model {
  static constexpr double unset = std::numeric_limits<double>::quiet_NaN();
  std::array<double, 2> sens{unset, unset};  // P(positive | truly positive)
  std::array<double, 2> spec{unset, unset};  // P(negative | truly negative)
  cell4 cellp{unset, unset, unset, unset};
};

// Names used in messages and output: "00", "10", "01", "11".
extern const char *const cell_names[4];
// What they mean, as tables and messages say it: "negative for both",
// "trait 1 only", "trait 2 only", "both traits".
extern const char *const cell_meanings[4];

// Throws input_error (file = `where`, field "sens1", "spec2", "cellp3", ...)
// unless every sens and spec is set, finite and in [0, 1], every cellp is
// set, finite and in [0, 1], and the cellp sum to 1 within 1e-6.
void check(const model &m, const std::string &where = "model");

// Like check() for the accuracies alone, for callers that choose cellp
// themselves (a starting value for estimation, say).
void check_accuracy(const model &m, const std::string &where = "model");

// The same checks (check(), or check_accuracy() without `with_cellp`) of a
// model whose parameters the user gave as options or arguments, as every
// front end takes them: a value out of range is a usage_error there (exit
// status 2 in the tool, PAIRGIBBS_ERR_USAGE, pairgibbs_usage_error,
// UsageError), not bad data. With an `option_prefix` the message names the
// option first ("--" gives "--sens: sens1 = 1.5 is not a probability in
// [0, 1]"); without, it is check()'s own.
void check_parameters(const model &m, bool with_cellp,
                      const std::string &option_prefix = "");

// "warning: ..." lines, one per trait whose accuracies are both taken as
// known (`free` is true for those estimated: sens1, sens2, spec1, spec2)
// and have sens(t) + spec(t) < 1: a test worse than chance, most likely a
// typo. Each names the trait and the reading the other way round (1 -
// each), which is better than chance. "" when there is none.
std::string known_accuracy_warnings(const model &m,
                                    const std::array<bool, 4> &free = {});

// --- screenings ----------------------------------------------------------

struct screening_row {
  std::string id;
  std::string pool;
  int pooltest1 = 0;
  int pooltest2 = 0;
  std::optional<int> indtest1;  // empty: not retested
  std::optional<int> indtest2;
  long line = 0;  // source line (row number for rows), 0 when neither

  bool retested() const { return pooltest1 + pooltest2 > 0; }
};

// A column read beside the six as text (a covariate), one value per row.
struct text_column {
  std::string name;
  std::vector<std::string> values;
  std::vector<char> missing;  // 1 where the field is empty or an unquoted NA
};

struct screening {
  std::string source;  // file name used in messages ("<stdin>", ...)
  std::vector<screening_row> rows;
  // Columns asked for by read_options::keep_columns, in that order.
  std::vector<text_column> extra;
  // Whether messages name a row's line in the file or its row number.
  numbering counts = numbering::lines;
};

// Limits that check() enforces beyond the data's own consistency.
struct check_options {
  // Largest pool accepted. Every row of the samplers' matrix lists its pool
  // mates, so memory and time grow with individuals x pool size; a missing
  // pool id written as a value ("NA", say) would otherwise make one giant
  // pool of every row that has it.
  std::int64_t max_pool_size = 1000;
};

class checked_screening;

// Checks the data's own consistency, throwing input_error for the first
// violation in file order:
// - at least one individual; ids and pool ids non-empty, well-formed
//   UTF-8 without NUL bytes; ids unique;
// - outcomes 0 or 1;
// - indtest1/indtest2 present exactly when pooltest1 + pooltest2 > 0;
// - every member of a pool carries the same pool outcomes;
// - no pool larger than o.max_pool_size;
// - at most 2^31 - 1 individuals, numbered in 32 bits by both routes (the
//   Gibbs route's limit on its matrix is checked when it builds it).
// The result is the only way to hand data to the estimation and posterior
// entry points.
checked_screening check(screening s, const check_options &o = {});

// The same checks of s, which is moved into the result only when it
// passes: a failure leaves s as it was, and a success leaves every row at
// its address (the vector is moved whole), so pointers to ids and pool ids
// stay valid.
checked_screening check_in_place(screening &s, const check_options &o = {});

// A screening that passed check(); only check() makes one.
class checked_screening {
 public:
  const screening &data() const { return data_; }
  const std::vector<screening_row> &rows() const { return data_.rows; }
  std::int32_t nind() const {
    return static_cast<std::int32_t>(data_.rows.size());
  }
  std::size_t pools() const { return pools_; }
  // Row j's pool as the 0-based index of the pool's first row, found once
  // here so that no later step needs to look pool ids up again.
  const std::vector<std::int32_t> &pool_first() const { return pool_first_; }
  // Members of the largest pool.
  std::int32_t largest_pool() const { return largest_pool_; }

 private:
  checked_screening(screening s, std::size_t pools,
                    std::vector<std::int32_t> pool_first,
                    std::int32_t largest_pool)
      : data_(std::move(s)),
        pools_(pools),
        pool_first_(std::move(pool_first)),
        largest_pool_(largest_pool) {}
  friend checked_screening check_in_place(screening &s, const check_options &o);
  screening data_;
  std::size_t pools_ = 0;
  std::vector<std::int32_t> pool_first_;
  std::int32_t largest_pool_ = 0;
};

// --- the screening CSV -----------------------------------------------------
//
// A header line, then one line per individual. Columns are found by name,
// in any order:
//   id         individual id (non-empty, unique)
//   pool       pool id (non-empty); members of a pool may be anywhere
//   pooltest1  outcome of the pool's test for trait 1: 0 or 1
//   pooltest2  outcome of the pool's test for trait 2: 0 or 1
//   indtest1   the individual's own outcome for trait 1: 0 or 1, empty (or
//              NA, unquoted) when the pool was not retested (both pool
//              outcomes 0)
//   indtest2   likewise for trait 2
// Any other column is an error unless read_options says to ignore it (a
// misspelt column would otherwise be lost silently). Outcomes written with
// decimals ("1.0") are read as 0 and 1. RFC 4180 quoting (line breaks
// inside quotes included), LF, CRLF or CR line ends, blanks around
// unquoted fields trimmed, blank lines skipped; a header line longer than
// 64 KiB is refused.

// The column names, in the order the writer uses.
extern const char *const screening_columns[6];

struct read_options {
  // Columns other than the six are skipped instead of refused.
  bool ignore_extra_columns = false;
  // Further columns, by name, read as text into screening::extra in this
  // order (covariates); each must be present. Other columns stay refused
  // or ignored as above.
  std::vector<std::string> keep_columns;
  // Every column beyond the six read as text into screening::extra, in the
  // file's order, in place of keep_columns (for a front end that chooses
  // its covariates after reading); such a column without a name, or with
  // one that another has too, is refused.
  bool keep_other_columns = false;
};

// Reads the CSV format above from the file's bytes; throws input_error for
// syntax errors, a file in another separator, missing, unknown or repeated
// columns, a wrong field count and values that are not 0, 1 (or empty for
// indtest). Does not check consistency across rows: call check() for that.
// `source` names the input in messages.
screening parse_screening(std::string text, const std::string &source,
                          const read_options &o = {});
screening read_screening(std::istream &in, const std::string &source,
                         const read_options &o = {});
// Opens `path` ("-" is standard input) and reads it whole; throws io_error,
// with the system's reason, when it cannot be opened or read.
screening read_screening(const std::string &path, const read_options &o = {});

// Writes the CSV format (header, then rows in order; empty indtest fields
// for rows that were not retested), then the extra columns as text (empty
// where missing).
void write_screening(std::ostream &out, const screening &s);

// --- simulation --------------------------------------------------------------

struct simulation {
  screening data;
  std::vector<int> cell;  // each individual's true cell, 0..3
};

// n individuals "I1".."In" in consecutive pools "P1", "P2", ... of
// pool_size (the last one smaller when pool_size does not divide n). True
// cells are drawn from m.cellp; a pool is truly positive for a trait when a
// member is; each test errs with m.sens / m.spec; members of a pool with a
// positive outcome for either trait are tested on their own. Depends on the
// seed alone (pcg64 on a stream of its own). Throws usage_error for n < 1
// or pool_size < 1, input_error for a bad model, and memory_error (naming
// -n) when the rows would not fit in the machine's memory.
simulation simulate(const model &m, std::int64_t n, int pool_size,
                    std::uint64_t seed);

// --- the exact route -----------------------------------------------------
//
// The exact route's maximum-likelihood cell probabilities: Newton steps on
// the face of the simplex, with EM steps where Newton cannot climb,
// standard errors from the observed information on that face, Wald and
// profile likelihood-ratio intervals, and cells on the boundary reported as
// exactly 0.
//
// KKT residual: with g_k the log-likelihood's derivative in cell k and N
// the individuals, the largest of |g_k - N| / N over cells above 0 and
// max(0, g_k - N) / N over cells at 0 (at the maximum, g_k = N wherever
// p_k > 0). A cell is on the boundary when its MLE is 0 and g_k <= N.
//
// A Wald interval is unreliable when the profile interval reaches more than
// wald_unreliable_factor times as far from the estimate on either side: the
// curvature at the estimate, on the boundary's face above all, then says
// little about the likelihood a few SEs away.
inline constexpr double wald_unreliable_factor = 2;

// The exact routes' observed information at the MLE (on the face of the
// active constraints) identifies a direction where its eigenvalue there is
// at least 1 (a standard deviation at most 1, the whole range of a
// probability) and 1e-10 of the largest. Every direction identified, it is
// weak where the smallest eigenvalue is below weak_information: a standard
// deviation above 0.1 along it, over which the likelihood is seldom
// quadratic, so that Wald intervals mislead.
inline constexpr double weak_information = 100;

struct exact_options {
  double kkt_tol = 1e-9;  // largest KKT residual accepted at the MLE
  int max_iter = 10000;   // cap on steps of one maximisation
  // Level of the Wald and profile intervals (the ci95 fields), in (0, 1).
  double level = 0.95;
  // Where the maximisation starts; by default the cells of the own outcomes
  // (00 where not retested), one individual added to every cell.
  std::optional<cell4> start;
  // The joint MLE (estimate_joint) only: how many starts its maximisation
  // runs from, the given one first (see joint_result::starts).
  int starts = 8;
};

// Throws usage_error unless kkt_tol is finite and above 0, max_iter and
// starts are at least 1 and every cell of a given start is a probability in
// [0, 1] (a tolerance of infinity would report the start as the MLE).
void check(const exact_options &o);

struct exact_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;                  // sens, spec as given; cellp = p
  cell4 p{};                       // the MLE; boundary cells exactly 0
  std::array<bool, 4> boundary{};  // cell k's MLE is 0
  cell4 se = nan4();               // NaN for a boundary cell
  matrix4 cov = nan_matrix4();     // on the face; 0 in boundary rows
  std::array<interval, 4> ci95{};  // Wald, cut to [0, 1]; NaN without SE
  std::array<interval, 4> ci95_profile{};  // likelihood ratio, chi2(1) 95%
  std::array<bool, 4> wald_unreliable{};   // see wald_unreliable_factor
  std::array<double, 2> prevalence{};      // traits 1 and 2
  // NaN without SEs, and for a prevalence whose cells are all on the
  // boundary (its face SE would be 0).
  std::array<double, 2> prevalence_se{};
  std::array<interval, 2> prevalence_ci95{};
  std::array<interval, 2> prevalence_ci95_profile{};
  std::array<bool, 2> prevalence_wald_unreliable{};
  double loglik = 0;  // at the MLE
  // The free parameters: the directions of the face of the active
  // constraints at the MLE (the cells above 0 less one; on the joint route
  // also the free accuracies off their bounds, less one for a trait whose
  // sens + spec = 1 is active). AIC = -2 loglik + 2 df, BIC = -2 loglik +
  // df ln(nind).
  int df = 0;
  double aic = 0, bic = 0;
  int iterations = 0;  // of the MLE; the profiles' own are not counted
  double kkt_residual = 0;
  bool converged = false;
  // False when a parameter is not identified: it moves along a direction
  // that the observed information on the face does not identify (see
  // weak_information). The MLE is then one point of a ridge; that parameter
  // has no SE, and the table says "not identified" where it would say
  // "converged".
  bool identified = true;
  // The parameters not identified, as the JSON names them ("cell 00" ...
  // "cell 11", "prev1", "prev2", and on the joint route "sens1" ...);
  // empty exactly when identified.
  std::vector<std::string> unidentified;
  // Where identified: the information's largest eigenvalue over its
  // smallest, NaN at a corner. Its smallest eigenvalue
  // (min_information) below weak_information makes the note say which
  // parameters move along that weakest direction.
  double condition_number = std::numeric_limits<double>::quiet_NaN();
  double min_information = std::numeric_limits<double>::quiet_NaN();
  // In words: boundary cells and what follows for the other SEs, unreliable
  // Wald intervals, identification and weak identification, convergence.
  std::string note;
};

// Checked data and accuracies in (input_error for bad accuracies or data
// impossible under them, usage_error for bad options), the exact MLE out.
// Deterministic.
exact_result estimate_exact(const checked_screening &s, const model &accuracy,
                            const exact_options &o = {});

// Each individual's exact posterior at m.cellp by a forward and a backward
// pass over its pool, in row order (input_error for a bad model or data
// impossible under it).
std::vector<posterior_row> posterior_exact(const checked_screening &s,
                                           const model &m);

// --- the samplers --------------------------------------------------------
//
// The two sampler libraries, loaded with dlopen. Each library is looked
// for, in this order, as libNAME.so.N, N being the soname version the
// build gave the samplers, then libNAME.so, in:
//   1. the directories of `libdir` (the --libdir option), ':'-separated;
//   2. the directories of the environment variable PAIRGIBBS_LIBDIR;
//   3. the directory of the running executable;
//   4. ../lib and ../<installed libdir> beside that directory;
// and finally by its soname through the system's own search (ld.so.cache,
// LD_LIBRARY_PATH). When `libdir` or PAIRGIBBS_LIBDIR is set and nothing is
// found there, the search fails rather than silently picking up another copy.
class samplers {
 public:
  // Throws io_error listing every place tried when a library or its symbol
  // cannot be found.
  static samplers load(const std::string &libdir = "");

  // The entry points, with the libraries' own argument lists.
  void tally(const std::int32_t *nind, std::int32_t *tdata,
             const std::int32_t *niter, const std::int32_t *nburn,
             const double *sens, const double *spec, const double *cellp,
             std::int32_t *counts, const double *unif) const;
  void score(const std::int32_t *nind, std::int32_t *tdata,
             const std::int32_t *niter, const double *sens, const double *spec,
             const double *cellp, double *rows, const double *unif) const;

  bool loaded() const { return tally_ && score_; }
  // The file each library was loaded from.
  const std::string &tally_path() const { return tally_path_; }
  const std::string &score_path() const { return score_path_; }

 private:
  pairtally_fn tally_ = nullptr;
  pairscore_fn score_ = nullptr;
  std::string tally_path_;
  std::string score_path_;
  // dlclose on destruction of the last copy.
  std::shared_ptr<void> tally_handle_, score_handle_;
};

// How the toolkit's long entry points report progress: called once per
// stage with its label and its total sweeps (all chains); may return
// nullptr, and an empty factory reports nothing. (The progress line itself
// is the tool's.)
class progress;
using progress_factory = std::function<std::unique_ptr<progress>(
    const std::string &label, std::int64_t total)>;

// --- the Gibbs posterior ---------------------------------------------------

// Default bound on one chain's buffer of uniform numbers (doubles): a chunk
// of sweeps holds at most this many, and at least one sweep.
inline constexpr std::size_t default_max_unif = std::size_t{1} << 18;

// Rows per block of whole pools: large enough that a block's sweeps run
// long inside the library, small enough that a million rows make hundreds
// of tasks.
inline constexpr std::int32_t default_block_rows = 4096;

struct chain_options {
  std::int64_t sweeps = 2000;  // sweeps per chain, burn-in included
  std::int64_t burn = 500;     // leading sweeps not counted
  int chains = 4;
  int threads = 0;  // 0: one per chain, up to the hardware's count
  std::uint64_t seed = 1;
  std::size_t max_unif = default_max_unif;  // doubles per chunk of sweeps
  // Rows per block of whole pools; part of the result, like the seed,
  // since the blocks have streams of their own.
  std::int32_t block_rows = default_block_rows;
  // Keep sweeping until the largest MC standard error is at most this (0:
  // no target), up to max_sweeps sweeps per chain in all (0: sweeps).
  double mcse_target = 0;
  std::int64_t max_sweeps = 0;
};

// Throws usage_error unless sweeps >= 1, 0 <= burn < sweeps, sweeps fits
// 32 bits, chains >= 1, threads >= 0, max_unif >= 1, block_rows >= 1,
// mcse_target is finite and >= 0 and max_sweeps is 0 or in
// sweeps..2^31 - 1.
void check(const chain_options &o);

// Convergence of one quantity from several chains' draws (batch means):
// rank-normalised split R-hat and bulk and tail effective sample sizes
// (Vehtari, Gelman, Simpson, Carpenter and Buerkner, 2021).
struct convergence {
  double rhat;      // max of the bulk and the folded (tail) split R-hat
  double ess_bulk;  // of the rank-normalised split chains
  double ess_tail;  // the smaller of those of the 5% and 95% quantiles
  // The same R-hat with the split draws in a random order: one draw of
  // what chains that have converged give for these values.
  double rhat_null = std::numeric_limits<double>::quiet_NaN();
};

// An individual's quantity counts as unsettled above this R-hat (Vehtari et
// al.'s threshold), and the summary flags a problem at this level.
inline constexpr double rhat_limit = 1.01;
inline constexpr double convergence_level = 0.001;
// Draws enough to judge convergence at all (Vehtari et al. ask for an ESS
// of 100 per chain before R-hat and ESS are trusted), and batches long
// enough and many enough for batch means.
inline constexpr double min_ess_per_chain = 100;
inline constexpr int min_batches = 20;
inline constexpr std::int64_t min_batch_sweeps = 10;

struct posterior_result {
  std::int32_t nind = 0;
  int chains = 0;
  std::size_t blocks = 0;         // blocks of whole pools
  std::int64_t sweeps = 0;        // sweeps per chain in all, burn-in included
  std::int64_t counted = 0;       // counted sweeps per chain (the final run's)
  int batches = 0;                // batches per chain in the final run
  std::int64_t batch_sweeps = 0;  // sweeps per batch

  // Per chain: its tally over the counted sweeps, nind x 4 column-major.
  std::vector<std::vector<std::int32_t>> tallies;

  // Per individual, pooled over chains: cells 00, 10, 01, 11, then trait 1
  // positive (10 + 11) and trait 2 positive (01 + 11).
  std::vector<std::array<double, 6>> mean;
  // Monte-Carlo standard error of each mean by batch means, pooled over
  // chains: chains x batches - 1 degrees of freedom, and a bound from the
  // number of draws where the chains never left one state.
  std::vector<std::array<double, 6>> se;
  double max_se = 0;  // the largest of `se`
  // Whether there are standard errors at all (NaN max_se: none).
  bool has_se() const { return !std::isnan(max_se); }
  std::int32_t max_se_individual = -1;  // 0-based row
  int max_se_quantity = -1;             // 0..5 as in `mean`

  // Convergence over the batch means as draws (rank-normalised split R-hat
  // and bulk and tail ESS), per individual the worst of its six
  // quantities: NaN where every batch mean was the same.
  std::vector<double> rhat, ess_bulk, ess_tail;
  // The largest R-hat (rank-normalised split R-hat), its row and quantity;
  // 1 and -1 when no R-hat could be measured.
  double max_psrf = 1;
  std::int32_t max_psrf_individual = -1;
  int max_psrf_quantity = -1;
  // Chance of an R-hat at least max_psrf in one quantity of chains that
  // have converged, times the quantities measured: below 0.001 the largest
  // R-hat is more than chance among so many.
  double max_psrf_chance = 1;
  double min_ess_bulk = 0, min_ess_tail = 0;  // NaN when none was measured
  std::vector<std::int32_t> worst;  // up to 5 rows by R-hat, worst first

  // Convergence of what does not grow with the data: each cell's and each
  // trait's mean over all individuals (quantities as in `mean`), over the
  // chains' batch means as draws. The largest R-hat is the headline;
  // overall_chance is how often chains that have converged give one as
  // large among the six (the same batch means in 1,999 random orders).
  std::array<convergence, 6> overall{};
  int overall_worst = -1;  // the quantity of the headline; -1: none
  double overall_chance = 1;
  // Per individual: quantities with an R-hat, those above rhat_limit, and
  // those whose R-hat with the same batch means in a random order is above
  // it (what chance gives at the same number of batches). The excess of
  // the one over the other in its own standard errors, with pools as the
  // independent units (no two pools share a state or a number).
  std::int64_t rhat_measured = 0, rhat_above = 0, rhat_above_by_chance = 0;
  double rhat_excess_z = 0;
  // A sign of non-convergence: overall_chance below convergence_level, or
  // an excess above the one-sided convergence_level point of the normal.
  bool convergence_flagged() const;

  // The whole sample's six means sweep by sweep, each chain's counted
  // sweeps its draws: the smallest bulk and tail ESS among them (NaN where
  // none moves). Runs of more than 2^16 counted sweeps per chain take the
  // means of equal groups of sweeps as the draws, whose ESS is a lower
  // bound on the sweeps'.
  double headline_ess_bulk = std::numeric_limits<double>::quiet_NaN();
  double headline_ess_tail = std::numeric_limits<double>::quiet_NaN();
  std::int64_t headline_draws = 0;  // per chain
  // Draws enough to judge convergence and to trust the MC standard errors:
  // at least min_batches batches per chain of at least min_batch_sweeps
  // sweeps, and those ESS at least min_ess_per_chain per chain. Without
  // them the summary says "too few draws to judge convergence" instead of
  // "no sign of non-convergence".
  bool enough_draws() const;
  // When there are not: about the counted sweeps per chain that would do
  // (ESS grow in proportion to the sweeps; a tenth to spare); else 0.
  std::int64_t sweeps_needed = 0;

  // The --mcse target (0: none), whether max_se came within it, and the
  // runs it took: every run after the first continues the chains, and the
  // sweeps before it count as burn-in.
  double mcse_target = 0;
  bool mcse_reached = false;
  int runs = 1;

  // Seconds spent inside the library, summed over chains.
  double library_seconds = 0;
};

// Checked data and model in, posterior out (input_error for a bad model,
// usage_error for bad options, memory_error when the chains would not fit
// in memory): builds the samplers' matrix (starting from own outcomes),
// splits it into blocks of pools, runs o.chains chains over every block on
// threads and summarises. The result depends on o.seed and the options
// other than o.threads only.
posterior_result posterior(const samplers &lib, const checked_screening &s,
                           const model &m, const chain_options &o,
                           const progress_factory &prog = {});

// --- the Gibbs estimate ------------------------------------------------------
//
// Monte-Carlo EM through pairtally_, standard errors by Louis's method
// through pairscore_. After each M-step, for every cell k:
//   d(k)     = |p_t(k) - p_{t-1}(k)|                       the EM step
//   scale(k) = sqrt(max(p_t(k) (1 - p_t(k)), 1/N) / N)     binomial SE
//   mcse(k)  = batch-means MC standard error of p_t(k)
//   small:   d(k) <= tol * scale(k)
//   noisy:   d(k) <= z * sqrt(mcse_t(k)^2 + mcse_{t-1}(k)^2)
// When every cell is noisy, the sweeps per chain grow by `growth` (up to
// max_sweeps). An iteration in which every cell is both small and noisy
// counts towards convergence; `settle` such iterations in a row end plain
// MCEM.
//
// A small EM step is not a small distance from EM's fixed point: where EM
// is slow (a large missing fraction, its rate) the distance is about
// step / (1 - rate), and plain MCEM stops short of the MLE by much more than
// its Monte-Carlo error. So it goes on with steps to the fixed point: the
// rate matrix J = I_c^-1 I_miss from rate_sweeps score sweeps at the point
// reached, then E-steps each followed by the step (I - J)^-1 (M(p) - p)
// (Louis, 1982, section 4), until one such step is small and noisy in every
// cell as above (with its own MC errors; growing the sweeps while it is in
// the noise but not yet small; halving the steps should they grow). Louis's
// standard errors are taken at that settled point, and the estimate is one
// more step from a fresh E-step with Louis's J there, its sweeps chosen so
// that each cell's MC error is at most tol / z binomial SEs: the step that
// stopped the search was chosen for its small noise.

struct mcem_settings {
  int chains = 4;           // independent chains; fixed, so results do not
                            // depend on the thread count
  int batches = 5;          // batches per chain per E-step, for the MC SE
  int first_burn = 200;     // burn-in sweeps of the first E-step
  int burn = 10;            // burn-in of later E-steps (the chains go on)
  int sweeps = 50;          // counted sweeps per chain, first E-step
  double growth = 2.0;      // sweep factor when a step is lost in the noise
  int max_sweeps = 20000;   // cap on counted sweeps per chain
  int max_iter = 200;       // cap on EM iterations
  double tol = 0.05;        // step limit as a fraction of the binomial SE
  double z = 2.0;           // MC noise band, in MC standard errors
  int settle = 1;           // consecutive settled iterations to stop
  int score_sweeps = 1000;  // pairscore_ sweeps per chain for Louis
  int score_burn = 20;      // pairscore_ rows discarded per chain
  int rate_sweeps = 1000;   // pairscore_ sweeps per chain for EM's rate
};

// Throws usage_error naming the first setting out of range.
void check(const mcem_settings &s);

struct estimate_options {
  mcem_settings mcem;
  int threads = 0;         // 0: one per chain, up to the hardware's count
  std::uint64_t seed = 1;  // chain c draws from stream c of this seed
  // Starting cell probabilities; by default those of exact_options::start.
  std::optional<cell4> start;
};

struct mcem_iteration {
  cell4 p{};       // after the M-step, or after the step to the fixed point
  cell4 mcse{};    // MC standard error of p
  int sweeps = 0;  // counted sweeps per chain in its E-step
  bool small = false, noisy = false;
  bool to_fixed_point = false;  // a step to the fixed point
};

// Running moments of pairscore_ rows taken at one p over N individuals:
// Louis's observed information is E[B_c] - Var[S_c], the complete-data
// information less the covariance of the complete-data score rows.
class score_moments {
 public:
  score_moments(const cell4 &p, double nind);

  // Adds score rows, one per sweep.
  void add(const vector3 *rows, std::size_t nrows);
  // Adds another accumulator's rows (same p and N), as if added row by row.
  void merge(const score_moments &other);

  std::int64_t rows() const { return n_; }
  const vector3 &mean() const { return mean_; }
  // Covariance about the mean, divided by rows - 1 (NaN below two rows).
  matrix3 covariance() const;
  // E[n(k)] recovered from the mean row.
  cell4 mean_counts() const;

 private:
  cell4 p_;
  double nind_;
  std::int64_t n_ = 0;
  vector3 mean_{};
  matrix3 m2_{};  // sum of centred outer products
};

// Louis's method at p, in the three free cell probabilities (cell 11 the
// reference).
struct louis_result {
  matrix3 complete_info{};  // E[B_c]
  matrix3 missing_info{};   // Var[S_c]
  matrix3 observed_info{};  // their difference
  // The smallest eigenvalue of observed_info relative to the largest of
  // complete_info; positive_definite is false when it is not clearly > 0,
  // and then cov and se are NaN.
  double min_eigen_ratio = 0;
  bool positive_definite = false;
  // Largest eigenvalue of complete_info^-1 missing_info: the EM rate.
  double missing_fraction = 0;
  // Covariance of (p1, p2, p3, p4) and the standard errors; NaN when not
  // positive definite.
  matrix4 cov = nan_matrix4();
  cell4 se = nan4();
};

struct estimate_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;  // sens, spec as given; cellp = the estimate
  cell4 start{};
  // The estimate: the last step to EM's fixed point; the last M-step when
  // EM's rate could not be had (a cell at 0, information not positive
  // definite).
  cell4 p{};
  // Its MC standard error: that step's, else the last E-step's own. Over
  // chain seeds the estimates spread by about as much.
  cell4 mcse{};
  cell4 estep_mcse{};  // the last E-step's own MC standard error
  // Jackknife MC standard error of louis.se over groups of score rows; NaN
  // when louis.se is not available.
  cell4 se_mcse = nan4();
  bool converged = false;         // the stopping rules were met within max_iter
  int iterations = 0;             // M-steps and steps to the fixed point
  std::int64_t sweeps = 0;        // counted sweeps per chain, last E-step
  std::int64_t total_sweeps = 0;  // all sweeps of all chains, Louis's too
  std::vector<mcem_iteration> history;
  // Louis's method at the settled point (within mcse of p), from
  // score_sweeps rows per chain.
  score_moments scores{cell4{}, 0};
  louis_result louis;
  // Why se/cov are not available, when they are not: empty otherwise.
  std::string se_problem;
  estimate_options options;
};

// Checked data and accuracies in, estimate out. Depends on the seed and the
// settings only, never on the thread count. Throws input_error for bad
// accuracies, usage_error for bad settings or a bad start and memory_error
// when the chains would not fit in memory.
estimate_result estimate(const samplers &lib, const checked_screening &s,
                         const model &accuracy, const estimate_options &o,
                         const progress_factory &prog = {});

// --- accuracies not known --------------------------------------------------
//
// sens(t) + spec(t) > 1 for every trait with an accuracy estimated: a test
// better than chance (without it a mirrored mode can arise). Two routes:
// the exact joint maximum-likelihood estimate of the cells and any subset
// of the accuracies, and the Bayesian route, which draws the cells and the
// free accuracies by data augmentation over the samplers' own sweeps.

// The accuracies in one array, in the order of --estimate-accuracy's names.
using accuracy4 = std::array<double, 4>;  // sens1, sens2, spec1, spec2
using accuracy_flags = std::array<bool, 4>;
extern const char *const accuracy_names[4];  // "sens1", "sens2", ...

inline accuracy4 accuracies_of(const model &m) {
  return {m.sens[0], m.sens[1], m.spec[0], m.spec[1]};
}
inline void set_accuracies(model &m, const accuracy4 &a) {
  m.sens = {a[0], a[1]};
  m.spec = {a[2], a[3]};
}

// Sensitivity of trait t is accuracy t, its specificity accuracy t + 2.
inline constexpr std::size_t sens_index(int t) {
  return static_cast<std::size_t>(t);
}
inline constexpr std::size_t spec_index(int t) {
  return static_cast<std::size_t>(t) + 2;
}

// "all" or a comma list of accuracy names into flags; usage_error naming
// the bad word otherwise.
accuracy_flags parse_accuracy_list(const std::string &list);

// The exact joint MLE: over the simplex of cells times the box of
// accuracies with sens(t) + spec(t) >= 1; parameters on a boundary or that
// the observed information does not identify get no standard error.
struct joint_result {
  // Cells and prevalences as on the known-accuracy route; its `accuracy`
  // holds the estimated accuracies (and the fixed ones), its note the
  // joint one.
  exact_result cells;
  accuracy_flags free{};
  accuracy4 accuracy{};            // estimate where free, else as given
  accuracy4 accuracy_se = nan4();  // NaN: fixed, on the boundary or not
                                   // identified
  std::array<interval, 4> accuracy_ci95{};          // Wald, cut to [0, 1]
  std::array<interval, 4> accuracy_ci95_profile{};  // NaN where fixed
  std::array<bool, 4> accuracy_boundary{};          // at a bound of its box
  std::array<bool, 2> constraint_active{};          // sens(t) + spec(t) = 1
  // Covariance of (cells 00, 10, 01, 11, then sens1, sens2, spec1, spec2,
  // then those of each entry of `pooled` in turn) on the face; rows of
  // fixed or boundary parameters 0, NaN when there are no standard errors
  // at all.
  std::vector<std::vector<double>> covariance;
  std::array<bool, 4> accuracy_wald_unreliable{};  // as for the cells
  // On screenings whose pooled tests keep accuracies of their own (by
  // stage, or by the rows of a dilution table), each such accuracy class
  // after the individual one that the fields above describe, with the
  // same figures. Empty where one pair serves every test.
  struct accuracy_class {
    std::string name;    // "stage 1", "pool size 4"
    bool tested = true;  // some test takes its accuracy from this class
    accuracy_flags free{};
    accuracy4 accuracy{};
    accuracy4 se = nan4();
    std::array<interval, 4> ci95{}, ci95_profile{};
    std::array<bool, 4> boundary{}, wald_unreliable{};
    std::array<bool, 2> constraint_active{};
  };
  std::vector<accuracy_class> pooled;
  // The same list as cells.unidentified (cell and accuracy names,
  // "prev1", "prev2"; a pooled class's accuracies as "stage 1 sens1").
  std::vector<std::string> unidentified;
  double min_eigenvalue = 0, max_eigenvalue = 0;  // of the face information

  // The maximisation runs from exact_options::starts starts: the given one
  // (start's accuracies, o.start or the default cells), then start k = 2, 3,
  // ... with each free accuracy and the cells from the (k - 1)-th point of a
  // Halton sequence (see estimate_joint). The estimate is where the highest
  // log-likelihood was reached, the first converged one within 1e-6 of it
  // where there is one (cells.converged says whether it did).
  struct local_maximum {
    double loglik = 0;
    cell4 p{};
    accuracy4 accuracy{};
    std::vector<accuracy4> pooled;  // by entry of `pooled`
  };
  struct start_summary {
    int count = 0;         // starts run
    int converged = 0;     // of them, those whose maximisation converged
    int reached_best = 0;  // that ended within 1e-6 of the best loglik
    // Converged maxima other than the best within 2 of its log-likelihood,
    // one per log-likelihood (within 1e-6), best first.
    std::vector<local_maximum> other_maxima;
  } starts;
};

// Checked data in; `start` holds the starting accuracies (and the fixed
// ones) and o.start the starting cells. usage_error for a free accuracy
// outside (0, 1) or a start with sens + spec <= 1 for a trait with a free
// accuracy, or bad options; input_error for fixed accuracies out of range
// or data impossible under them. Deterministic.
//
// The starts: the first is the given one. Start k >= 2 takes h_b, the
// radical inverse of k - 1 in base b (the Halton sequence), with bases 2,
// 3, 5, 7 for sens1, sens2, spec1, spec2 and 11, 13, 17 for the cells. A
// trait with both accuracies free starts at (u, v) = (h of its sens, h of
// its spec), replaced by (1 - u, 1 - v) where u + v < 1, then moved 4% of
// the way to (2/3, 2/3): inside sens + spec > 1 and the unit square. A
// free accuracy whose partner a is fixed starts at 1 - a + a (0.02 + 0.96
// h). The cells start halfway between the given cells and the point of the
// simplex whose spacings the three sorted cell coordinates make. Where a
// start ended elsewhere, a parameter is not identified or only weakly, or
// a profile interval makes its Wald interval unreliable, each end of that
// interval is checked from the same starts and moved outwards along a
// higher branch of the likelihood found there.
joint_result estimate_joint(const checked_screening &s, const model &start,
                            const accuracy_flags &free,
                            const exact_options &o = {});

// The usage checks above alone, for front ends that check before reading.
void check_joint_start(const model &start, const accuracy_flags &free);

// The Bayesian route: cellp ~ Dirichlet(prior.cellp), each accuracy with a
// prior ~ Beta(a, b) (the others fixed), sens(t) + spec(t) > 1; each
// iteration one sweep of pairtally_ over blocks of pools, then the cells
// and the free accuracies from their full conditionals. Draws depend on the
// seed and the options, never on the threads.
struct beta_prior {
  double a = std::numeric_limits<double>::quiet_NaN();
  double b = std::numeric_limits<double>::quiet_NaN();
  // Either parameter set: check() then wants both finite and above 0.
  bool given() const { return !std::isnan(a) || !std::isnan(b); }
};

struct bayes_prior {
  cell4 cellp{1, 1, 1, 1};  // Dirichlet parameters, cells 00, 10, 01, 11
  // sens1, sens2, spec1, spec2; an accuracy without a prior is fixed. On
  // a screening read with accuracies by stage (the general route), these
  // are the individual tests' accuracies, and of every test when no
  // pooled stage is listed.
  std::array<beta_prior, 4> accuracy{};
  // The general route with accuracies by stage: per pooled stage listed,
  // outermost first, its priors (a stage past the list takes the last, as
  // accuracy_model reads it); shorter than the list leaves the rest fixed.
  std::vector<std::array<beta_prior, 4>> pooled;
  accuracy_flags free() const {
    return {accuracy[0].given(), accuracy[1].given(), accuracy[2].given(),
            accuracy[3].given()};
  }
};

// Throws usage_error for a prior parameter that is not finite and above 0;
// with an option_prefix ("--") the message starts with the option
// ("--sens-prior: "), as check_parameters does, else it names none.
void check(const bayes_prior &p, const std::string &option_prefix = "");

// The priors of a run that also lists accuracies to estimate (`listed`:
// a list was given): one listed without a prior gets Beta(1, 1), and a
// prior on one that the list leaves fixed is a usage_error. Unlisted runs
// keep p as it is.
bayes_prior merge_priors(bayes_prior p, const accuracy_flags &list,
                         bool listed);

struct bayes_options {
  std::int64_t sweeps = 4000;  // iterations per chain, burn-in included
  std::int64_t burn = 500;     // leading iterations not kept
  int chains = 4;
  int threads = 0;  // 0: as many as useful, up to the hardware's count
  std::uint64_t seed = 1;
  std::int32_t block_rows = default_block_rows;
  // Per-individual posterior probabilities, averaged over the kept
  // iterations (for posterior).
  bool individuals = false;
};

// Throws usage_error unless sweeps >= 1 (and fits 32 bits), 0 <= burn <
// sweeps, chains >= 1, threads >= 0 and block_rows >= 1.
void check(const bayes_options &o);

// One parameter's posterior over every kept iteration of every chain.
struct parameter_summary {
  std::string name;  // p00, p10, p01, p11, prev1, prev2, sens1, ...
  double mean = 0, sd = 0, median = 0;
  interval ci95{};   // 2.5% and 97.5% points
  double mc_se = 0;  // of the mean: sd / sqrt(ESS of the mean)
  double ess_bulk = 0, ess_tail = 0, rhat = 0;
};

// One accuracy of the Bayesian route: its name (sens1, ..., or with
// accuracies by stage sens1.ind, sens1.pool, sens1.pool2, ...), whether
// it has a prior, the prior, and its fixed or starting value.
struct accuracy_parameter {
  std::string name;
  bool free = false;
  beta_prior prior;
  double start = 0;
};

// A free parameter the data do not identify, and why in words.
struct unidentified_parameter {
  std::string name, why;
};

struct bayes_result {
  std::int32_t nind = 0;
  std::size_t pools = 0, blocks = 0;
  bayes_options options;
  bayes_prior prior;
  model start;  // fixed accuracies and starting values
  accuracy_flags free{};
  // Every accuracy, free or fixed: sens1, sens2, spec1, spec2, then with
  // accuracies by stage each pooled stage's four.
  std::vector<accuracy_parameter> accuracies;
  // Free accuracies that no test informs (none takes them) or whose trait
  // never came out positive (a sensitivity: a low one cannot be told from
  // a low prevalence) or never negative (a specificity): their posterior
  // is their prior's, truncated by sens + spec > 1.
  std::vector<unidentified_parameter> unidentified;
  // Swept by the general sweep over blocks of linked groups, not by the
  // samplers over blocks of pools.
  bool general = false;
  // Columns of the draws: p00, p10, p01, p11, prev1, prev2, then the free
  // accuracies.
  std::vector<std::string> names;
  // Per chain, its kept iterations one after another, a row of
  // names.size() values each.
  std::vector<std::vector<double>> draws;
  std::int64_t kept = 0;                   // iterations kept per chain
  std::vector<parameter_summary> summary;  // in the order of names
  // In words: every parameter with R-hat above 1.01 or an ESS below 400.
  std::vector<std::string> warnings;
  // With options.individuals: per individual, the posterior probabilities
  // (cells, traits) and their MC standard errors by batch means.
  std::vector<posterior_row> mean, se;
  double library_seconds = 0;  // inside the library, all chains
  // In the parameter steps, all chains: counting the statuses and units
  // after each sweep, and the draws from the full conditionals.
  double parameter_seconds = 0;
};

// Checked data in; start.sens, start.spec are the fixed accuracies and the
// starting values of the free ones (those with a prior), start.cellp the
// starting cells when set (else data/start.h's default). Throws usage_error
// for bad priors or options, a free accuracy outside (0, 1) or a start
// with sens + spec <= 1 where an accuracy of the trait is free, and
// input_error for data impossible under the fixed accuracies.
bayes_result bayes(const samplers &lib, const checked_screening &s,
                   const model &start, const bayes_prior &prior,
                   const bayes_options &o, const progress_factory &prog = {});

// --- regression on covariates ------------------------------------------------
//
// The baseline-category logit log(p_i,c / p_i,00) = x_i' beta_c for cells
// c = 10, 01, 11, fitted by exact maximum likelihood over the pooled
// screening.

// One row per individual, in the screening's row order; the intercept, when
// there is one, is a column of ones like any other.
struct design_matrix {
  std::vector<std::string> terms;  // "(Intercept)", "age", "sex=F", ...
  std::vector<double> values;      // row-major, rows() x cols()

  std::size_t cols() const { return terms.size(); }
  std::size_t rows() const { return cols() ? values.size() / cols() : 0; }
  const double *row(std::size_t i) const { return values.data() + i * cols(); }
};

inline const char *const intercept_term = "(Intercept)";

// The intercept alone, for n individuals.
design_matrix intercept_only(std::size_t n);

// A factor's levels as coded: levels[0] is the reference, and every other
// level has the column "name=level".
struct factor_levels {
  std::string name;
  std::vector<std::string> levels;
};

struct covariate_options {
  std::vector<std::string> columns;  // covariate columns, in model order
  std::vector<std::string> factors;  // those of them coded as factors
  bool drop_missing = false;         // leave out pools with a missing value
};

struct covariate_design {
  design_matrix design;  // the intercept first, then each covariate's columns
  std::vector<factor_levels> factors;
  std::int64_t dropped = 0;  // individuals left out for a missing value
  std::int64_t dropped_pools = 0;
  // Per individual, its cluster's label, when a cluster column is named.
  std::vector<std::string> cluster;
};

// usage_error for an empty, repeated or reserved column name, a factor
// that is not one of the columns, or a cluster column (when not "") that
// is one of them or of the screening's own.
void check(const covariate_options &o, const std::string &cluster = "");

// The design from s.extra, read with read_options::keep_columns =
// o.columns, then `cluster` when it is not "". A number enters as it is;
// a factor's levels sort as numbers when every level is one, else as text,
// and the first is the reference. The cluster column is not a covariate:
// its text goes to d.cluster. A missing value (empty, or an unquoted NA)
// is an input_error naming its row and column, unless o.drop_missing: then
// the rows of every pool with a missing value are removed from s, and a
// pool that would lose only some of its members is an input_error, since
// its test was of all of them. A value that is not a finite number in a
// numeric column, and a factor with a single level, are input_errors too.
covariate_design build_design(screening &s, const covariate_options &o,
                              const std::string &cluster = "");

// A screening CSV read with its covariate columns (ro.keep_columns is set
// to o.columns and `cluster`), the design built from them, then the rows
// checked.
struct screening_with_design {
  checked_screening screening;
  covariate_design design;
};
screening_with_design read_with_covariates(const std::string &path,
                                           read_options ro,
                                           const covariate_options &o,
                                           const check_options &c = {},
                                           const std::string &cluster = "");

// The largest Newton tolerance accepted: a step of a tenth of a standard
// error is as far from the maximum as a fit may stop.
inline constexpr double max_regression_tol = 0.1;

struct regression_options {
  // Where Newton starts: the intercept-only fit (the exact estimate, when
  // the design holds the intercept), or beta = 0 (every cell 1/4).
  bool start_from_zero = false;
  // Converged when no coefficient's Newton step exceeds tol of its
  // standard error; a finite number in (0, max_regression_tol].
  double tol = 1e-10;
  int max_iter = 100;
  int threads = 0;       // 0: every core; results do not depend on it
  bool profile = false;  // profile likelihood-ratio intervals too
};

// Cells 10, 01 and 11 are 1, 2 and 3; each has a coefficient per term.
struct coefficient {
  int cell = 1;
  std::string term;
  double estimate = 0, se = 0, z = 0, p = 0;
  interval ci95{};             // Wald: estimate +- 1.96 SE
  double odds_ratio = 0;       // exp(estimate): odds of cell c against 00
  interval odds_ratio_ci95{};  // exp of ci95
  interval ci95_profile{};     // NaN unless asked for
};

struct regression_result {
  std::int32_t nind = 0;
  std::size_t pools = 0, patterns = 0, covariate_rows = 0;
  model accuracy;
  std::vector<std::string> terms;
  // Cell by cell (10, 01, 11), each with the terms in order: the layout of
  // beta (beta[(c - 1) * P + j]) and of the covariance (row-major).
  std::vector<coefficient> coefficients;
  std::vector<double> beta, covariance;
  double loglik = 0, deviance = 0, aic = 0, bic = 0;
  std::int64_t nobs = 0;
  int parameters = 0;
  // Against the intercept-only model, when the design holds it (the
  // constant lies in the span of its columns) and has more.
  bool has_lr_test = false;
  double loglik_null = 0, lr_statistic = 0, lr_p = 0;
  int lr_df = 0;
  bool converged = false;
  int iterations = 0;
  double max_step_se = 0;  // the last Newton step, in standard errors
  double tol = 0;          // the options' tol
  std::string start;       // "intercept-only fit" or "zero"
  std::string note;        // in words; "" when there is nothing to say
};

// Per individual, in row order: the fitted cells and traits given the
// covariates, and the posterior given them and the pool's outcomes.
struct regression_rows {
  std::vector<posterior_row> fitted, posterior;
};

// Checked data, accuracies and one design row per individual in; the MLE
// out, and the rows when `rows` is not null. The fit has a finite maximum
// however small some fitted probabilities are; it is refused only when the
// log-likelihood keeps rising as coefficients run off to infinity
// (separation), with every such coefficient named "CELL:TERM" and the
// individuals whose cells are empty described. input_error for bad
// accuracies, impossible data, collinear, all-zero or non-finite
// covariates, separation and a singular information; usage_error for bad
// options; memory_error, before the work, when the information matrices
// (D x D for D = 3 x terms) would not fit in memory. With more than 300
// coefficients, `prog` gets a progress line per Newton step, over the pool
// patterns.
regression_result fit_regression(const checked_screening &s,
                                 const model &accuracy, const design_matrix &x,
                                 const regression_options &o = {},
                                 regression_rows *rows = nullptr,
                                 const progress_factory &prog = {});

// How check() names the options: by default as the C API, R and Python do;
// the tool gives its own spellings.
struct regression_option_names {
  const char *tol = "tol";
  const char *max_iter = "max_iter";
  const char *threads = "threads";
};

// usage_error unless tol is a finite number in (0, max_regression_tol],
// max_iter >= 1 and threads >= 0.
void check(const regression_options &o,
           const regression_option_names &names = {});

// "11:sex=F": a coefficient as messages and tables name it.
std::string coefficient_name(int cell, const std::string &term);

// --- regression with random intercepts per cluster --------------------------
//
// log(p_ic / p_i00) = x_i' beta_c + z_c' b_k for individual i of cluster k
// (a clinic), with one random intercept per trait: z_10 = (1, 0), z_01 =
// (0, 1), z_11 = (1, 1), so that b_k1 shifts trait 1's log odds and b_k2
// trait 2's, and b_k = (b_k1, b_k2) ~ N(0, Sigma), Sigma holding sd1, sd2
// and their correlation cor. Pools are nested in clusters. The marginal
// likelihood (a two-dimensional integral per cluster) is taken by adaptive
// Gauss-Hermite quadrature and maximised over (beta, log sd1, log sd2,
// atanh cor).

// The most nodes per dimension of the quadrature (nagq^2 per cluster).
inline constexpr int max_nagq = 25;

struct clustered_options {
  // tol, max_iter, threads and start as for regress; profile adds the
  // fixed effects' profile intervals (Sigma's are always given).
  regression_options fit;
  int nagq = 7;             // nodes per dimension; 1: the Laplace approximation
  bool check_nagq = false;  // refit at 2 nagq and compare the log-likelihoods
};

// A cluster's conditional modes b^_k (the mode of its effects given its
// data and the fit) with their standard errors from the curvature there.
struct cluster_effect {
  std::string cluster;
  std::int64_t individuals = 0;
  std::array<double, 2> mode{}, se{};
};

struct clustered_result {
  // The fixed effects as regress gives them (Wald SEs and intervals from
  // the observed information of the whole fit, profile intervals on
  // request); loglik, aic, bic and parameters count every free parameter,
  // the variance components included; no test against the intercept-only
  // model (has_lr_test false).
  regression_result fit;
  int nagq = 0;
  std::size_t nclusters = 0;
  // sd1, sd2 and cor with Wald SEs (NaN on the boundary) and profile
  // likelihood-ratio intervals; cor is NaN when an sd is 0.
  std::array<double, 2> sd{}, sd_se{};
  double cor = 0, cor_se = 0;
  std::array<interval, 2> sd_ci95_profile{};
  interval cor_ci95_profile{};
  // The components on their boundary ("sd1", "sd2", "cor"), in that order.
  std::vector<std::string> boundary;
  // The test of no cluster variation (Sigma = 0) against the fit: the
  // fixed-effects fit's log-likelihood, 2 (loglik - that), and its p-value
  // from the 50:50 mixture of chi-square(2) and chi-square(3).
  double loglik_fixed = 0, lr_statistic = 0, lr_p = 1;
  // With check_nagq: the log-likelihood refitted at nagq_check = 2 nagq
  // (else NaN).
  double loglik_check = 0;
  int nagq_check = 0;
  std::vector<cluster_effect> effects;
  std::vector<std::string> warnings;  // in words, each a sentence
};

// Checked data, accuracies, one design row and one cluster label per
// individual in. input_error as fit_regression, and for a pool whose
// members lie in two clusters (named with both), a cluster label that is
// empty, and data without a finite maximum (separation, named as regress
// names it, decided by the marginal likelihood); usage_error for bad
// options (nagq outside 1 to max_nagq); memory_error before the work.
// `rows` gets each individual's fitted cells and posterior (given its
// pool's outcomes) at its cluster's conditional modes.
clustered_result fit_clustered_regression(
    const checked_screening &s, const model &accuracy, const design_matrix &x,
    const std::vector<std::string> &cluster, const clustered_options &o = {},
    regression_rows *rows = nullptr, const progress_factory &prog = {});

// usage_error for nagq outside 1 to max_nagq, besides check(o.fit, names).
void check(const clustered_options &o, const char *nagq_name = "nagq",
           const regression_option_names &names = {});

// --- planning a screening ----------------------------------------------------
//
// The protocol's operating characteristics at every pool size asked for,
// exactly under the model, and the pool size to choose.

// What a design costs per individual: pool_cost per pool test and
// individual_cost per individual test. A pool of 1 is an individual test.
struct test_costs {
  double pool = 1.0;
  double individual = 1.0;
};

// For one trait, the probability of each pair (true status, call) for a
// random individual: mass[truth][call], 0 negative and 1 positive.
using call_masses = std::array<std::array<double, 2>, 2>;

// The figures a laboratory plans with, per trait where there are two
// (trait 1, trait 2). A ratio whose denominator is 0 (the sensitivity of
// a trait nobody carries, say) is NaN.
struct operating_point {
  int pool_size = 0;
  double tests_per_individual = 0;  // pool and individual tests, each
                                    // giving both traits' outcomes
  double retest_probability = 0;    // P(a pool is retested); 0 for size 1
  std::array<call_masses, 2> calls{};
  std::array<double, 2> sensitivity{};  // P(called + | truly +)
  std::array<double, 2> specificity{};  // P(called - | truly -)
  std::array<double, 2> ppv{};          // P(truly + | called +)
  std::array<double, 2> npv{};          // P(truly - | called -)
  std::array<double, 2> false_positives_per_10000{};
  std::array<double, 2> false_negatives_per_10000{};
};

// Pool sizes from `rows`, 0 where none qualifies. Ties go to the smaller
// pool size. A trait whose sensitivity is NaN (nobody carries it) has no
// positive to miss and so meets any level.
struct pool_choice {
  int best = 0;  // lowest expected cost per individual
  // With a sensitivity level (else all 0): the smallest pool size from
  // which the pooling sensitivity stays at or above the level, that is,
  // for it and every larger pool size compared, for each trait and for
  // both traits at once (each of the two at or above it); and the cheapest
  // pool size whose sensitivity is at or above it for both traits.
  std::array<int, 2> stays_from{};
  int stays_from_both = 0;
  int best_meeting_both = 0;
};

struct design_options {
  std::vector<std::int64_t> pool_sizes;  // compared, reported in this order
  test_costs costs;
  // The pooling sensitivity both traits should reach; NaN: none.
  double min_sensitivity = std::numeric_limits<double>::quiet_NaN();
  std::int64_t max_pool_size = check_options{}.max_pool_size;
};

struct design_result {
  model m;
  design_options options;
  std::vector<operating_point> rows;  // one per pool size, in the given order
  std::vector<double> cost;           // expected cost per individual, per row
  pool_choice choice;
};

// Throws input_error for a bad model (named as check() names it: "cellp3",
// ...) and usage_error for bad options: pool sizes that check_pool_sizes
// refuses, a cost that is negative or not finite, both costs 0, a level
// outside [0, 1].
design_result design(const model &m, const design_options &o);

// --- results in words, CSV and JSON ----------------------------------------

// Writes id,pool,p00,p10,p01,p11,p1,p2, one line per row of s in order,
// with 9 significant digits, and se00,se10,se01,se11,se1,se2, the
// Monte-Carlo standard errors, when `mcse` is not null (there are none on
// the exact route, or with one chain).
void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse);

// The method line(s) and the table of cells and prevalences, with the truth
// and whether each interval covers it when `truth` is given.
std::string estimate_table(const exact_result &r, const model *truth);
std::string estimate_table(const estimate_result &r, const model *truth);

// The Gibbs route's method lines alone (what ran, how the SEs were made).
std::string estimate_method(const estimate_result &r);

// Notes and warnings for stderr, lines ending in '\n'; empty when there is
// nothing to say.
std::string estimate_note(const exact_result &r);
std::string estimate_note(const estimate_result &r);

// The result as the JSON text of `pairgibbs estimate --json` without its
// "command" and "input" (see docs/json.md), indented by `indent` spaces.
std::string estimate_json_text(const exact_result &r, int indent = 2);
std::string estimate_json_text(const estimate_result &r, int indent = 2);

// The exact MLE and the Gibbs (MCEM) estimate side by side with the truth.
std::string comparison_table(const exact_result &exact,
                             const estimate_result &gibbs, const model &truth);

// The Gibbs posterior's summary in words, as the tool prints it on stderr:
// what was run, the Monte-Carlo error and convergence ("no sign of
// non-convergence" unless r.convergence_flagged()), then its warnings;
// lines ending in '\n', individuals named by their ids in `s`.
std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o);

// The summary's "warning: " lines alone (empty when there is none): what
// the front ends raise as warnings.
std::string posterior_warnings(const posterior_result &r);

// The exact posterior's summary for stderr: at the given cellp, or at the
// exact MLE (`at_mle`), with a warning when that MLE is not identified;
// and that warning alone.
std::string exact_posterior_summary(std::int32_t nind, const cell4 &cellp,
                                    bool at_mle, bool identified = true);
std::string exact_posterior_warnings(bool identified);

// The method lines, the cells, prevalences and accuracies with SEs, Wald
// and profile intervals, and the note.
std::string joint_table(const joint_result &r);

// What ran, the priors, and per parameter its posterior mean, SD, median,
// 95% equal-tailed interval, MC SE, bulk and tail ESS and R-hat.
std::string bayes_table(const bayes_result &r);

// chain,iteration,p00,...: one line per kept iteration of every chain,
// chains from 1, iterations counted from 1 at the first sweep, numbers as
// the shortest text that reads back to the same double.
void write_draws_csv(std::ostream &out, const bayes_result &r);

// What the design was made from, for the report: the factors' levels and
// the individuals left out for missing covariates.
struct design_notes {
  std::vector<factor_levels> factors;
  std::int64_t dropped = 0, dropped_pools = 0;
};

// The method lines, the factors' levels, one coefficient table per cell,
// the log-likelihood, deviance, AIC, BIC and the likelihood-ratio test.
std::string regression_table(const regression_result &r,
                             const design_notes &notes);

// The same for the fit with random intercepts per cluster, with Sigma's
// table and the test of no cluster variation.
std::string clustered_table(const clustered_result &r,
                            const design_notes &notes);

// The model, a line on how calls are made, one row per pool size, and the
// pool size to choose.
std::string design_table(const design_result &r);

}  // namespace pairgibbs::host

#endif
