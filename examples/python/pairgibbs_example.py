#!/usr/bin/env python3
"""The two sampler libraries used from Python through ctypes alone.

Posterior probabilities of every individual's status pair, and maximum-
likelihood cell probabilities with Louis-method standard errors.

As a script:
    python3 pairgibbs_example.py DATA.csv [--sens 0.95,0.95]
        [--spec 0.98,0.98] [--seed 1] [--posterior FILE.csv]
DATA.csv has the columns id, pool, pooltest1, pooltest2, indtest1 and
indtest2 (the own outcomes empty where the pool was not retested), as
`pairgibbs simulate` writes them. Set PAIRGIBBS_LIBDIR to the directory of
libpairtally.so.0 and libpairscore.so.0 (an installed prefix's lib/), or
leave it unset to use the system's library search.

Arrays cross the boundary as the libraries want them: 32-bit integers and
doubles, matrices column by column, every argument by address.
"""
import argparse
import array
import csv
import ctypes
import math
import os
import random
import sys

CELLS = ("00", "10", "01", "11")  # the samplers' order: trait 1 fastest

_I32 = ctypes.POINTER(ctypes.c_int32)
_F64 = ctypes.POINTER(ctypes.c_double)


class Samplers:
    """Both entry points, looked up in libpairtally.so.0 and libpairscore.so.0."""

    def __init__(self, libdir=None):
        libdir = os.environ.get("PAIRGIBBS_LIBDIR", "") if libdir is None else libdir
        self.tally_fn = self._entry(libdir, "pairtally", _I32)
        self.score_fn = self._entry(libdir, "pairscore", _F64)

    @staticmethod
    def _entry(libdir, name, out_type):
        file = "lib%s.so.0" % name
        lib = ctypes.CDLL(os.path.join(libdir, file) if libdir else file)
        fn = getattr(lib, name + "_")
        fn.argtypes = [_I32, _I32, _I32, _I32, _I32, _F64, _F64, _F64, out_type, _F64]
        fn.restype = None
        return fn


def _ptr(buf, ctype):
    """An array.array seen as a ctypes array over the same memory, which
    ctypes passes as the address of its first element; it keeps buf alive
    for the call."""
    return (ctype * len(buf)).from_buffer(buf)


def _i32(v):
    return ctypes.byref(ctypes.c_int32(v))


def _doubles(values):
    return array.array("d", values)


class TData:
    """The testing-data matrix: nind rows, ncol columns, column by column."""

    def __init__(self, nind, ncol):
        self.nind, self.ncol = nind, ncol
        self.data = array.array("i", bytes(4 * nind * ncol))
        assert self.data.itemsize == 4

    def get(self, j, c):  # 0-based row and column
        return self.data[c * self.nind + j]

    def set(self, j, c, v):
        self.data[c * self.nind + j] = v

    def copy(self):
        t = TData(self.nind, self.ncol)
        t.data = array.array("i", self.data)
        return t


def read_screening(path):
    """The screening CSV as a list of dicts of ints; empty own outcomes are 0."""
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        need = {"id", "pool", "pooltest1", "pooltest2", "indtest1", "indtest2"}
        missing = need - set(reader.fieldnames or ())
        if missing:
            raise ValueError("missing columns: " + ", ".join(sorted(missing)))
        rows = []
        for r in reader:
            row = {"id": r["id"].strip(), "pool": r["pool"].strip()}
            for k in ("pooltest1", "pooltest2", "indtest1", "indtest2"):
                v = r[k].strip()
                row[k] = int(v) if v else 0
            rows.append(row)
    return rows


def make_tdata(rows):
    """Statuses, outcomes, pool size and the members' row numbers (1-based).

    The chain starts from the own outcomes of the retested individuals (0
    elsewhere): a start that contradicts the outcomes can be a state that
    perfect tests never leave."""
    members = {}
    for j, r in enumerate(rows):
        members.setdefault(r["pool"], []).append(j + 1)
    td = TData(len(rows), 7 + max(len(m) for m in members.values()))
    for j, r in enumerate(rows):
        retested = r["pooltest1"] + r["pooltest2"] > 0
        values = [r["indtest1"] * retested, r["indtest2"] * retested,
                  r["pooltest1"], r["pooltest2"], r["indtest1"], r["indtest2"]]
        mem = members[r["pool"]]
        for c, v in enumerate(values + [len(mem)] + mem):
            td.set(j, c, v)
    return td


def _chunk(nind, max_unif=1 << 20):
    return max(1, max_unif // nind)


def _uniforms(rng, count):
    return _doubles(rng.random() for _ in range(count))


def run_tally(lib, td, sens, spec, cellp, niter, nburn=0, unif=None, rng=None, chunk=None):
    """niter sweeps of pairtally_ from td's statuses (td is updated); counts
    after the first nburn sweeps, nind x 4 column by column. unif, if given,
    holds nind x niter uniforms column by column; otherwise rng draws them.
    Long runs are split over calls, the chain going on from call to call."""
    n = td.nind
    chunk = chunk or _chunk(n)
    tally = array.array("i", bytes(16 * n))
    s, sp, cp = _doubles(sens), _doubles(spec), _doubles(cellp)
    done = 0
    while done < niter:
        m = min(chunk, niter - done)
        u = _doubles(unif[done * n:(done + m) * n]) if unif is not None else _uniforms(rng, n * m)
        lib.tally_fn(_i32(n), _ptr(td.data, ctypes.c_int32), _i32(0), _i32(m),
                     _i32(nburn - done), _ptr(s, ctypes.c_double), _ptr(sp, ctypes.c_double),
                     _ptr(cp, ctypes.c_double), _ptr(tally, ctypes.c_int32),
                     _ptr(u, ctypes.c_double))
        done += m
    return tally


def run_score(lib, td, sens, spec, cellp, niter, unif=None, rng=None, chunk=None):
    """niter sweeps of pairscore_ (td is updated); one 3-tuple per sweep."""
    n = td.nind
    chunk = chunk or _chunk(n)
    s, sp, cp = _doubles(sens), _doubles(spec), _doubles(cellp)
    rows = []
    done = 0
    while done < niter:
        m = min(chunk, niter - done)
        u = _doubles(unif[done * n:(done + m) * n]) if unif is not None else _uniforms(rng, n * m)
        score = array.array("d", bytes(24 * m))
        lib.score_fn(_i32(n), _ptr(td.data, ctypes.c_int32), _i32(0), _i32(m), _i32(0),
                     _ptr(s, ctypes.c_double), _ptr(sp, ctypes.c_double),
                     _ptr(cp, ctypes.c_double), _ptr(score, ctypes.c_double),
                     _ptr(u, ctypes.c_double))
        rows.extend((score[i], score[m + i], score[2 * m + i]) for i in range(m))
        done += m
    return rows


# --- 3 x 3 linear algebra, enough for Louis's method ---

def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))]
            for i in range(len(a))]


def transpose(a):
    return [list(r) for r in zip(*a)]


def inverse3(m):
    """Inverse by cofactors; raises ZeroDivisionError for a singular m."""
    (a, b, c), (d, e, f), (g, h, i) = m
    cof = [[e * i - f * h, -(d * i - f * g), d * h - e * g],
           [-(b * i - c * h), a * i - c * g, -(a * h - b * g)],
           [b * f - c * e, -(a * f - c * d), a * e - b * d]]
    det = a * cof[0][0] + b * cof[0][1] + c * cof[0][2]
    if det == 0:
        raise ZeroDivisionError("singular matrix")
    return [[cof[j][i] / det for j in range(3)] for i in range(3)]


def positive_definite3(m):
    """Sylvester's criterion: every leading minor positive."""
    minor2 = m[0][0] * m[1][1] - m[0][1] * m[1][0]
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return m[0][0] > 0 and minor2 > 0 and det > 0


def mean_cov(rows):
    """Column means and covariance (divided by rows - 1) of 3-tuples."""
    n = len(rows)
    mean = [sum(r[k] for r in rows) / n for k in range(3)]
    cov = [[sum((r[a] - mean[a]) * (r[b] - mean[b]) for r in rows) / (n - 1)
            for b in range(3)] for a in range(3)]
    return mean, cov


def cov4(v3):
    """Covariance of (p1, p2, p3, p4) from that of (p1, p2, p3)."""
    a = [[1, 0, 0], [0, 1, 0], [0, 0, 1], [-1, -1, -1]]
    return mat_mul(mat_mul(a, v3), transpose(a))


def louis(rows, p, n):
    """Louis's method from score rows drawn at p over n individuals.

    A row is n(k)/p(k) - n(4)/p(4), so the mean row also gives E[n(k)]:
    n(4) = p(4) (n - sum p(k) s(k)), n(k) = p(k) (s(k) + n(4)/p(4)).
    Observed information = E[complete-data information] - Var[score]."""
    mean, cov = mean_cov(rows)
    n4 = p[3] * (n - sum(p[k] * mean[k] for k in range(3)))
    counts = [p[k] * (mean[k] + n4 / p[3]) for k in range(3)] + [n4]
    complete = [[(counts[a] / p[a] ** 2 if a == b else 0.0) + n4 / p[3] ** 2
                 for b in range(3)] for a in range(3)]
    observed = [[complete[a][b] - cov[a][b] for b in range(3)] for a in range(3)]
    return {"mean": mean, "counts": counts, "complete": complete, "observed": observed}


def start_point(rows):
    """Own outcomes of the retested taken at face value, the rest in cell 1,
    no cell below 1%."""
    counts = [0] * 4
    for r in rows:
        retested = r["pooltest1"] + r["pooltest2"] > 0
        counts[r["indtest1"] + 2 * r["indtest2"] if retested else 0] += 1
    p = [max(c / len(rows), 0.01) for c in counts]
    return [x / sum(p) for x in p]


def estimate(lib, rows, sens, spec, rng, em_steps=20, em_sweeps=50, newton_steps=4,
             score_sweeps=2000, burn=50, batches=20):
    """Maximum-likelihood cell probabilities.

    A few Monte-Carlo EM steps with pairtally_ bring p near the maximum;
    then Newton steps with pairscore_ rows: the mean row is the observed-data
    score and Louis's observed information its negative derivative, so
    p + I^-1 s-bar converges quadratically and its Monte-Carlo error comes
    from the batch means of the last step's rows alone."""
    n = len(rows)
    td = make_tdata(rows)
    p = start_point(rows)
    for _ in range(em_steps):
        tally = run_tally(lib, td, sens, spec, p, burn + em_sweeps, burn, rng=rng)
        p = [sum(tally[k * n:(k + 1) * n]) / (n * em_sweeps) for k in range(4)]
    if min(p) == 0:
        # A cell that no draw reaches stays there: the maximum is on the
        # boundary, where Louis's standard errors do not apply and only EM,
        # slowly, gets the other cells there.
        for _ in range(10 * em_steps):
            tally = run_tally(lib, td, sens, spec, p, burn + 4 * em_sweeps, burn, rng=rng)
            p = [sum(tally[k * n:(k + 1) * n]) / (n * 4 * em_sweeps) for k in range(4)]
        return {"p": p, "se": [None] * 4, "mcse": [None] * 4, "cov": None, "tdata": td,
                "problem": "a cell probability is 0: no standard errors"}
    v3 = None
    for _ in range(newton_steps):
        score = run_score(lib, td, sens, spec, p, burn + score_sweeps, rng=rng)[burn:]
        info = louis(score, p, n)
        if not positive_definite3(info["observed"]):
            p = [c / n for c in info["counts"]]  # not concave here: an EM step
            v3 = None
            continue
        v3 = inverse3(info["observed"])
        step = [sum(v3[a][b] * info["mean"][b] for b in range(3)) for a in range(3)]
        # Halve the step until every cell stays inside (0, 1).
        while min(p[0] + step[0], p[1] + step[1], p[2] + step[2], p[3] - sum(step)) <= 0:
            step = [s / 2 for s in step]
        p = [p[0] + step[0], p[1] + step[1], p[2] + step[2], p[3] - sum(step)]
    if v3 is None:
        raise ArithmeticError("observed information is not positive definite")
    # Monte-Carlo error of the last step: s-bar's batch-means covariance
    # carried through I^-1.
    size = len(score) // batches
    bm = [tuple(sum(r[k] for r in score[b * size:(b + 1) * size]) / size for k in range(3))
          for b in range(batches)]
    _, bcov = mean_cov(bm)
    mc = cov4(mat_mul(mat_mul(v3, [[x / batches for x in r] for r in bcov]), v3))
    c4 = cov4(v3)
    return {"p": p, "se": [math.sqrt(c4[k][k]) for k in range(4)],
            "mcse": [math.sqrt(max(mc[k][k], 0.0)) for k in range(4)], "cov": c4, "tdata": td,
            "problem": None}


def posterior(lib, td, sens, spec, p, rng, sweeps=2000, burn=100):
    """Each individual's posterior probability of each cell at p."""
    tally = run_tally(lib, td, sens, spec, p, burn + sweeps, burn, rng=rng)
    n = td.nind
    return [[tally[k * n + j] / sweeps for k in range(4)] for j in range(n)]


def _pair(text):
    values = [float(x) for x in text.split(",")]
    if len(values) != 2:
        raise argparse.ArgumentTypeError("want two values, a,b")
    return values


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("data")
    ap.add_argument("--sens", type=_pair, default=[0.95, 0.95])
    ap.add_argument("--spec", type=_pair, default=[0.98, 0.98])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--posterior", help="write each individual's cell probabilities here")
    args = ap.parse_args(argv)
    rng = random.Random(args.seed)
    lib = Samplers()
    rows = read_screening(args.data)
    fit = estimate(lib, rows, args.sens, args.spec, rng)
    def num(x):
        return "%8.5f" % x if x is not None else "       -"

    print("cell   estimate        se      mcse")
    for k, name in enumerate(CELLS):
        print("%4s  %9.5f  %s  %s" % (name, fit["p"][k], num(fit["se"][k]), num(fit["mcse"][k])))
    if fit["problem"]:
        print("note:", fit["problem"])
    if args.posterior:
        post = posterior(lib, fit["tdata"], args.sens, args.spec, fit["p"], rng)
        with open(args.posterior, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["id"] + ["p" + c for c in CELLS])
            for r, pr in zip(rows, post):
                w.writerow([r["id"]] + ["%.4f" % x for x in pr])
    return fit


if __name__ == "__main__":
    main()
    sys.exit(0)
