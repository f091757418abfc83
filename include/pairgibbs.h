/*
 * pairgibbs.h - the two entry points of the pairtally and pairscore libraries.
 *
 * Both libraries run a systematic-scan Gibbs sampler over the hidden status
 * pairs of individuals screened for two binary traits in two stages: pools
 * first, then every member of a pool that tested positive for either trait on
 * its own. Every test errs with a per-trait sensitivity and specificity.
 * libpairtally.so exports pairtally_ and libpairscore.so exports pairscore_;
 * each library exports that one function and nothing else.
 *
 * ------------------------------------------------------------------------
 * Conventions
 * ------------------------------------------------------------------------
 * Integers are 32-bit signed two's complement (int32_t); reals are IEEE 754
 * doubles. Every argument is passed by address. Matrices are stored column
 * by column and indexed from 1: element (a, b) of a matrix with m rows is at
 * offset (b - 1) * m + (a - 1). The row count m is exactly nind for tdata,
 * tally and unif, and exactly niter for score; it is never passed apart.
 *
 * ------------------------------------------------------------------------
 * The ten arguments (the same positions for both entry points)
 * ------------------------------------------------------------------------
 *  pos name    type, shape                         use
 *  1   nind    int32 scalar                        read. Individuals; <= 0
 *                                                  updates nobody.
 *  2   tdata   int32 matrix, nind rows, at least   columns 1, 2 read and
 *              7 + max(psize) columns              written; others read.
 *  3   nspare  int32 scalar by convention          never accessed: any address,
 *                                                  even NULL, will do.
 *  4   niter   int32 scalar                        read. Sweeps in this call;
 *                                                  <= 0 runs none.
 *  5   nburn   int32 scalar                        pairtally_: sweeps 1..nburn
 *                                                  are run but not counted.
 *                                                  pairscore_: never accessed
 *                                                  (NULL will do).
 *  6   sens    2 doubles                           read. sens(t): P(positive
 *                                                  outcome | truly positive).
 *  7   spec    2 doubles                           read. spec(t): P(negative
 *                                                  outcome | truly negative).
 *  8   cellp   4 doubles                           read once at entry. Prior
 *                                                  probability of each cell.
 *  9   tally   int32 matrix, nind rows, 4 columns  pairtally_: tally(j, k) +=
 *                                                  number of counted sweeps in
 *                                                  which individual j drew
 *                                                  cell k. Added to, never
 *                                                  cleared.
 *  9   score   double matrix, niter rows, 3 cols   pairscore_: score(i, k) +=
 *                                                  complete-data score of
 *                                                  sweep i for cellp(k), cell
 *                                                  4 the reference. Added to,
 *                                                  never cleared.
 *  10  unif    double matrix, nind rows, at least  read. unif(j, i) is the
 *              niter columns                       uniform number for the draw
 *                                                  of individual j in sweep i;
 *                                                  consumed in storage order.
 *                                                  Columns past niter are
 *                                                  never read.
 *
 * ------------------------------------------------------------------------
 * Columns of tdata, for the individual in row j
 * ------------------------------------------------------------------------
 *  1      stat1      current status for trait 1 (0 or 1): the chain's state
 *  2      stat2      current status for trait 2 (0 or 1)
 *  3      pooltest1  outcome of the pool's test for trait 1 (0 or 1)
 *  4      pooltest2  outcome of the pool's test for trait 2 (0 or 1)
 *  5      indtest1   the individual's own outcome for trait 1; used only when
 *                    pooltest1 + pooltest2 > 0
 *  6      indtest2   the individual's own outcome for trait 2; likewise
 *  7      psize      number of member entries that follow (<= 0: none)
 *  8...   pmember    row numbers (1..nind) of the pool mates, columns 8 to
 *                    7 + psize; the row itself may be listed (it adds
 *                    nothing); later columns of the row are never read.
 *
 * ------------------------------------------------------------------------
 * Cell order
 * ------------------------------------------------------------------------
 * The status pairs (stat1, stat2) are numbered with trait 1 varying fastest:
 *   cell 1 = (0,0), cell 2 = (1,0), cell 3 = (0,1), cell 4 = (1,1).
 * cellp, the tally columns and the score columns follow this order; score
 * has no column for cell 4, which is the reference cell of every column:
 *   score(i, k) gains n(k)/cellp(k) - n(4)/cellp(4) in sweep i, accumulated
 *   one individual at a time as (score + pick(k)/cellp(k)) - pick(4)/cellp(4).
 *
 * ------------------------------------------------------------------------
 * The update of one individual
 * ------------------------------------------------------------------------
 * In each sweep i = 1..niter the individuals j = 1..nind are updated in row
 * order. The update of j clears its own statuses, reads its pool mates'
 * current statuses (rows before j already hold this sweep's draw), forms the
 * four cell weights of its full conditional, and draws a cell with
 * unif(j, i): u above the third cumulative threshold takes cell 4, else
 * above the second cell 3, else above the first cell 2, else cell 1 (a test
 * against NaN fails, so a zero or NaN total weight draws cell 1). The drawn
 * pair is written to tdata(j, 1..2) at once.
 *
 * ------------------------------------------------------------------------
 * Ownership, state, threads, arithmetic, errors
 * ------------------------------------------------------------------------
 * - The caller owns every argument. The entry points allocate nothing, keep
 *   no reference after returning, and have no global or static data; the
 *   chain's state is tdata columns 1 and 2, so a further call with the same
 *   tdata continues the chain (with nburn shifted for pairtally_).
 * - Only tdata columns 1 and 2 and argument 9 are written. tdata and
 *   argument 9 must not overlap any other argument.
 * - Re-entrant and lock-free: calls on several threads are independent as
 *   long as none writes an array (tdata, tally, score) that another uses.
 *   Read-only arguments may be shared.
 * - Every weight, threshold and score is evaluated in plain IEEE double
 *   precision, in a fixed order, in the calling thread's floating-point
 *   environment, which is assumed to be the default one (round to nearest,
 *   exceptions masked). Both libraries therefore move tdata identically.
 * - Nothing is validated and nothing is reported. The caller guarantees
 *   that tdata has nind rows and 7 + psize(j) columns in row j, that every
 *   member entry lies in 1..nind, that unif holds nind * niter elements,
 *   tally nind * 4 and score niter * 3, and that tally counts stay within
 *   32 bits. Degenerate numbers (NaN, infinities, negative probabilities,
 *   outcomes other than 0 and 1) run their course and never trap.
 */
#ifndef PAIRGIBBS_H
#define PAIRGIBBS_H

#include <stdint.h>

#ifndef PAIRGIBBS_API
#if defined(PAIRGIBBS_BUILDING) && defined(__GNUC__)
#define PAIRGIBBS_API __attribute__((visibility("default")))
#else
#define PAIRGIBBS_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs niter sweeps and adds, for every sweep i > nburn, the drawn cell of
 * each individual j into tally(j, cell). Exported by libpairtally.so. */
PAIRGIBBS_API void pairtally_(const int32_t *nind, int32_t *tdata,
                              const int32_t *nspare, const int32_t *niter,
                              const int32_t *nburn, const double *sens,
                              const double *spec, const double *cellp,
                              int32_t *tally, const double *unif);

/* Runs niter sweeps and adds sweep i's complete-data score of cellp(1..3)
 * into row i of score. nburn is not read. Exported by libpairscore.so. */
PAIRGIBBS_API void pairscore_(const int32_t *nind, int32_t *tdata,
                              const int32_t *nspare, const int32_t *niter,
                              const int32_t *nburn, const double *sens,
                              const double *spec, const double *cellp,
                              double *score, const double *unif);

/* Function pointer types for hosts that look the entry points up with
 * dlsym. */
typedef void (*pairtally_fn)(const int32_t *, int32_t *, const int32_t *,
                             const int32_t *, const int32_t *, const double *,
                             const double *, const double *, int32_t *,
                             const double *);
typedef void (*pairscore_fn)(const int32_t *, int32_t *, const int32_t *,
                             const int32_t *, const int32_t *, const double *,
                             const double *, const double *, double *,
                             const double *);

#ifdef __cplusplus
}
#endif

#endif /* PAIRGIBBS_H */
