#!/usr/bin/env python3
"""Checks the Python host (pairgibbs_example.py) against values known
without it.

    python3 test_pairgibbs_example.py Exact Enumeration
    python3 test_pairgibbs_example.py ToolComparison   (needs PAIRGIBBS_TOOL)

PAIRGIBBS_LIBDIR names the libraries' directory.
"""
import array
import itertools
import math
import os
import random
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pairgibbs_example as pg  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "fixtures", "three-pools.csv")

# The worked call: three individuals in one pool positive for trait 1,
# retested as (1,0), (0,0), (0,1); two sweeps with fixed uniforms.
WORKED_ROWS = [[0, 0, 1, 0, 1, 0, 3, 1, 2, 3],
               [0, 0, 1, 0, 0, 0, 3, 1, 2, 3],
               [0, 0, 1, 0, 0, 1, 3, 1, 2, 3]]
SENS, SPEC, CELLP = [0.9, 0.8], [0.95, 0.9], [0.7, 0.1, 0.15, 0.05]
UNIF = [0.5, 0.3, 0.9, 0.2, 0.6, 0.05]


def worked_tdata():
    td = pg.TData(3, 10)
    for j, row in enumerate(WORKED_ROWS):
        for c, v in enumerate(row):
            td.set(j, c, v)
    return td


def statuses(td):
    return [(td.get(j, 0), td.get(j, 1)) for j in range(td.nind)]


class Exact(unittest.TestCase):
    def setUp(self):
        self.lib = pg.Samplers()

    def test_worked_call(self):
        # Sweep 1 draws cells 2, 1, 3 and sweep 2 cells 2, 1, 1; only sweep 2
        # is counted.
        td = worked_tdata()
        tally = pg.run_tally(self.lib, td, SENS, SPEC, CELLP, 2, 1, unif=UNIF)
        self.assertEqual(list(tally), [0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0])
        self.assertEqual(statuses(td), [(1, 0), (0, 0), (0, 0)])
        td = worked_tdata()
        rows = pg.run_score(self.lib, td, SENS, SPEC, CELLP, 2, unif=UNIF)
        self.assertEqual(rows, [(1 / 0.7, 1 / 0.1, 1 / 0.15), (2 / 0.7, 1 / 0.1, 0.0)])
        self.assertEqual(statuses(td), [(1, 0), (0, 0), (0, 0)])
        self.assertEqual([td.get(j, c) for c in range(2, 10) for j in range(3)],
                         [WORKED_ROWS[j][c] for c in range(2, 10) for j in range(3)])

    def test_split_calls(self):
        # The host splits long runs over calls; the burn-in must carry over.
        rng = random.Random(3)
        start = pg.make_tdata(pg.read_screening(FIXTURE))
        unif = [rng.random() for _ in range(start.nind * 40)]
        results = {}
        for chunk in (40, 1, 3, 7, 39):
            t1, t2 = start.copy(), start.copy()
            tally = pg.run_tally(self.lib, t1, SENS, SPEC, CELLP, 40, 7, unif=unif, chunk=chunk)
            rows = pg.run_score(self.lib, t2, SENS, SPEC, CELLP, 40, unif=unif, chunk=chunk)
            results[chunk] = (list(tally), list(t1.data), rows, list(t2.data))
        for chunk in (1, 3, 7, 39):
            with self.subTest(chunk=chunk):
                self.assertEqual(results[chunk], results[40])
        self.assertEqual(sum(results[40][0]), 33 * start.nind)

    def test_tdata_from_csv(self):
        # Members found by pool name wherever they are in the file; own
        # outcomes of a pool that was not retested read as 0; retested
        # individuals start from their own outcomes.
        td = pg.make_tdata(pg.read_screening(FIXTURE))
        want = [[1, 0, 1, 0, 1, 0, 3, 1, 3, 4],
                [0, 0, 0, 0, 0, 0, 2, 2, 5, 0],
                [0, 0, 1, 0, 0, 0, 3, 1, 3, 4],
                [0, 1, 1, 0, 0, 1, 3, 1, 3, 4],
                [0, 0, 0, 0, 0, 0, 2, 2, 5, 0],
                [0, 1, 1, 1, 0, 1, 2, 6, 7, 0],
                [1, 0, 1, 1, 1, 0, 2, 6, 7, 0]]
        self.assertEqual([[td.get(j, c) for c in range(td.ncol)] for j in range(td.nind)], want)

    def test_inverse3(self):
        cases = [[[2.0, 0, 0], [0, 4.0, 0], [0, 0, 8.0]],
                 [[4.0, 1, 2], [1, 3.0, 0.5], [2, 0.5, 5.0]],
                 [[0.0, 1, 0], [1, 0.0, 0], [0, 0, 1.0]]]
        for m in cases:
            with self.subTest(m=m):
                prod = pg.mat_mul(m, pg.inverse3(m))
                for a in range(3):
                    for b in range(3):
                        self.assertAlmostEqual(prod[a][b], 1.0 if a == b else 0.0, places=12)
        self.assertRaises(ZeroDivisionError, pg.inverse3, [[1.0, 2, 3], [2, 4.0, 6], [0, 0, 1.0]])
        self.assertTrue(pg.positive_definite3(cases[1]))
        self.assertFalse(pg.positive_definite3(cases[2]))

    def test_perfect_tests(self):
        # Nothing is hidden: the estimate is the observed frequencies and its
        # variance the multinomial one, with no Monte-Carlo error at all.
        cells = [1, 1, 1, 2, 1, 3, 4, 1, 1, 2, 3, 1, 1, 1, 4, 1, 2, 1, 1, 1, 3]
        rows = []
        for pool in range(7):
            mem = cells[3 * pool:3 * pool + 3]
            s = [((c - 1) & 1, (c - 1) >> 1) for c in mem]
            pt = [max(x[0] for x in s), max(x[1] for x in s)]
            for i, (s1, s2) in enumerate(s):
                re = pt[0] + pt[1] > 0
                rows.append({"id": "%d.%d" % (pool, i), "pool": str(pool), "pooltest1": pt[0],
                             "pooltest2": pt[1], "indtest1": s1 * re, "indtest2": s2 * re})
        fit = pg.estimate(self.lib, rows, [1, 1], [1, 1], random.Random(5), em_steps=2,
                          newton_steps=2, score_sweeps=100)
        n = len(cells)
        for k in range(4):
            p = cells.count(k + 1) / n
            self.assertAlmostEqual(fit["p"][k], p, places=12)
            self.assertAlmostEqual(fit["se"][k], math.sqrt(p * (1 - p) / n), places=12)
            self.assertEqual(fit["mcse"][k], 0.0)


def enumerate_fixture(rows, sens, spec):
    """Every configuration of cells (0..3) with the probability of all
    outcomes given it and its cell counts; neither depends on cellp."""
    pools = {}
    for j, r in enumerate(rows):
        pools.setdefault(r["pool"], []).append(j)

    def test(truth, outcome, t):
        if truth:
            return sens[t] if outcome else 1 - sens[t]
        return 1 - spec[t] if outcome else spec[t]

    out = []
    for conf in itertools.product(range(4), repeat=len(rows)):
        st = [[c & 1 for c in conf], [c >> 1 for c in conf]]
        lik = 1.0
        for mem in pools.values():
            first = rows[mem[0]]
            for t in range(2):
                lik *= test(max(st[t][j] for j in mem), first["pooltest%d" % (t + 1)], t)
            if first["pooltest1"] + first["pooltest2"] > 0:
                for j in mem:
                    for t in range(2):
                        lik *= test(st[t][j], rows[j]["indtest%d" % (t + 1)], t)
        out.append((conf, lik, [conf.count(k) for k in range(4)]))
    return out


def group_by_counts(enum):
    """The likelihood depends on a configuration through its cell counts
    alone: sum the outcome probabilities of configurations with equal counts
    (120 groups for 7 individuals)."""
    groups = {}
    for _, lik, n in enum:
        groups[tuple(n)] = groups.get(tuple(n), 0.0) + lik
    return groups


def enum_loglik(groups, theta):
    p = list(theta) + [1 - sum(theta)]
    return math.log(sum(a * math.prod(p[k] ** n[k] for k in range(4)) for n, a in groups.items()))


class Enumeration(unittest.TestCase):
    """Posterior, score and information of the three-pool fixture against
    exact enumeration of all 4^7 configurations."""

    @classmethod
    def setUpClass(cls):
        cls.lib = pg.Samplers()
        cls.rows = pg.read_screening(FIXTURE)
        cls.sens, cls.spec, cls.p = [0.9, 0.8], [0.95, 0.9], [0.6, 0.15, 0.15, 0.1]
        cls.enum = enumerate_fixture(cls.rows, cls.sens, cls.spec)
        cls.groups = group_by_counts(cls.enum)

    def test_posterior(self):
        w = [lik * math.prod(self.p[k] ** n[k] for k in range(4)) for _, lik, n in self.enum]
        total = sum(w)
        exact = [[0.0] * 4 for _ in self.rows]
        for (conf, _, _), wi in zip(self.enum, w):
            for j, c in enumerate(conf):
                exact[j][c] += wi / total
        sweeps = 40000
        post = pg.posterior(self.lib, pg.make_tdata(self.rows), self.sens, self.spec, self.p,
                            random.Random(11), sweeps=sweeps)
        # A probability from 40000 draws has a binomial standard error of at
        # most 0.0025 for independent draws; 0.015 leaves room for the
        # chain's autocorrelation.
        worst = max(abs(post[j][k] - exact[j][k]) for j in range(len(self.rows)) for k in range(4))
        self.assertLess(worst, 0.015)

    def test_score_and_information(self):
        theta, h = self.p[:3], 1e-4

        def at(da, db):
            t = list(theta)
            for axis, d in (da, db):
                if axis is not None:
                    t[axis] += d
            return enum_loglik(self.groups, t)

        grad = [(at((a, h), (None, 0)) - at((a, -h), (None, 0))) / (2 * h) for a in range(3)]
        info = [[-(at((a, h), (b, h)) - at((a, h), (b, -h)) - at((a, -h), (b, h))
                   + at((a, -h), (b, -h))) / (4 * h * h) for b in range(3)] for a in range(3)]
        rows = pg.run_score(self.lib, pg.make_tdata(self.rows), self.sens, self.spec, self.p,
                            40100, rng=random.Random(12))[100:]
        louis = pg.louis(rows, self.p, len(self.rows))
        # Without the Var[score] term, or with a wrong cell order, the result
        # misses the exact information by far more than 5% of its scale; the
        # Monte-Carlo error of 40000 autocorrelated rows is a few per cent.
        scale = max(abs(x) for r in info for x in r)
        for a in range(3):
            self.assertLess(abs(louis["mean"][a] - grad[a]), 0.05 * max(max(map(abs, grad)), 1))
            for b in range(3):
                self.assertLess(abs(louis["observed"][a][b] - info[a][b]), 0.05 * scale)
        self.assertGreater(max(abs(louis["complete"][a][b] - info[a][b])
                               for a in range(3) for b in range(3)), 0.2 * scale,
                           "the fixture hides enough for the score variance to matter")

    def test_boundary_maximum(self):
        # The maximum of this likelihood is on the boundary: exact EM drives
        # cell 11 to 0 (below 1e-50 after 100 steps) and leaves the others at
        # their maximum. The host must find the same point, say that it has
        # no standard errors, and miss the other cells by Monte-Carlo error
        # alone: its spread over seeds is 0.008 per cell, and 0.04 is five
        # times that.
        q, n = [0.25] * 4, len(self.rows)
        for _ in range(300):
            w = {c: a * math.prod(q[k] ** c[k] for k in range(4)) for c, a in self.groups.items()}
            total = sum(w.values())
            q = [sum(wc * c[k] for c, wc in w.items()) / total / n for k in range(4)]
        fit = pg.estimate(self.lib, self.rows, self.sens, self.spec, random.Random(13))
        self.assertLess(q[3], 1e-50)
        self.assertEqual(fit["p"][3], 0.0)
        for k in range(4):
            self.assertLess(abs(fit["p"][k] - q[k]), 0.04)
        self.assertEqual(fit["se"], [None] * 4)
        self.assertTrue(fit["problem"])


class Script(unittest.TestCase):
    """The script end to end on data simulated by `pairgibbs simulate` with
    known cell probabilities (examples/fixtures/README.md)."""

    def test_main(self):
        import contextlib
        import csv
        import io
        import tempfile
        data = os.environ.get("PAIRGIBBS_EXAMPLE_DATA",
                              os.path.join(HERE, "..", "fixtures", "simulated-600.csv"))
        truth = [0.85, 0.07, 0.05, 0.03]
        with tempfile.TemporaryDirectory() as tmp:
            post_file = os.path.join(tmp, "posterior.csv")
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                fit = pg.main([data, "--sens", "0.95,0.92", "--spec", "0.98,0.97",
                               "--posterior", post_file])
            self.assertIn("cell   estimate", out.getvalue())
            with open(post_file, newline="") as f:
                post = list(csv.DictReader(f))
        self.assertAlmostEqual(sum(fit["p"]), 1.0, places=12)
        for k in range(4):
            self.assertTrue(0 < fit["se"][k] < 0.05)
            self.assertLess(abs(fit["p"][k] - truth[k]), 4 * fit["se"][k])
        self.assertEqual(len(post), len(pg.read_screening(data)))
        for row in post:
            self.assertAlmostEqual(sum(float(row["p" + c]) for c in pg.CELLS), 1.0, places=3)


class ToolComparison(unittest.TestCase):
    """On data drawn by `pairgibbs simulate`, this host's estimates and
    standard errors against those of `pairgibbs estimate`, which runs its own
    chains. Both aim at the same maximum of the same likelihood, so they
    differ by Monte-Carlo error: 3 combined MC standard errors, plus the
    distance from the maximum that the tool's stopping rule allows, a step of
    at most `tol` binomial SEs, which EM at missing-information rate r can
    leave up to 1/(1 - r) times further away. The standard errors differ only
    through the MC error of the score covariance, about 1% here; 5% is
    allowed. PAIRGIBBS_TOOL is the tool, PAIRGIBBS_WORK a scratch directory."""

    def test_estimates_agree(self):
        import json
        import subprocess
        tool, work = os.environ["PAIRGIBBS_TOOL"], os.environ["PAIRGIBBS_WORK"]
        os.makedirs(work, exist_ok=True)
        data, out = os.path.join(work, "simulated.csv"), os.path.join(work, "estimate.json")
        subprocess.run([tool, "-q", "simulate", "-n", "2000", "--pool-size", "5", "--seed", "8",
                        "-o", data], check=True)
        subprocess.run([tool, "-q", "estimate", data, "--method", "gibbs", "--sens", "0.95,0.92", "--spec",
                        "0.98,0.97", "--seed", "4", "--json", "-o", out], check=True)
        with open(out) as f:
            theirs = json.load(f)
        rows = pg.read_screening(data)
        self.assertEqual(theirs["individuals"], len(rows))
        mine = pg.estimate(pg.Samplers(), rows, [0.95, 0.92], [0.98, 0.97], random.Random(2))
        n, r, tol = theirs["individuals"], theirs["missing_information"], theirs["tol"]
        for k, cell in enumerate(pg.CELLS):
            est, se = theirs["estimate"][k], theirs["se"][k]
            allowed = (3 * math.hypot(theirs["mc_se"][k], mine["mcse"][k])
                       + tol * math.sqrt(est * (1 - est) / n) / (1 - r))
            with self.subTest(cell=cell):
                self.assertLessEqual(abs(mine["p"][k] - est), allowed)
                self.assertLessEqual(abs(mine["se"][k] - se), 0.05 * se)


if __name__ == "__main__":
    unittest.main()
