"""What a run may take: memory, checked before the work, and the user's
patience, as Ctrl-C stops a call. Each case runs in a child Python, the
memory cases with its address space capped, so that a check that fails to
refuse runs into the cap instead of into the machine's memory."""
import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# numpy's BLAS reserves address space per thread; one thread keeps the
# child well within the cap.
CHILD_ENV = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
CAP = 4 << 30

PRELUDE = """
import signal, sys
import pairgibbs
SENS, SPEC = [0.95, 0.92], [0.98, 0.97]
CELLP = [0.85, 0.07, 0.05, 0.03]
"""


def child(code, cap=None, **kwargs):
    def limit():
        # A child of a run started in the background inherits SIGINT
        # ignored; a user's Python has the default handler.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if cap:
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    return subprocess.Popen(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=CHILD_ENV, preexec_fn=limit, **kwargs)


MEMORY_CASES = [
    ("bayes_draws", """
     d = pairgibbs.simulate(400, pool_size=5, sens=SENS, spec=SPEC,
                            cellp=CELLP, seed=1)
     pairgibbs.estimate(d, sens=SENS, spec=SPEC, method="bayes",
                        chains=100000, sweeps=2 * 10**9, seed=1)
     """, "OutOfMemoryError",
     # The draws twice: the fit's copy of them too.
     "the Bayesian route would need 24 PB (24 PB for 1999999500 kept "
     "iterations of 6 parameters in each of 100000 chains"),
    ("design_range", """
     pairgibbs.design(CELLP, sens=SENS, spec=SPEC,
                      pool_size=range(1, 10**9), max_pool_size=10**9)
     """, "OutOfMemoryError",
     "a design of 999999999 pool sizes up to 999999999 would need 2.4 TB"),
    # Past the limit of 1000: refused from the range's ends, not from a
    # list of a billion sizes.
    ("design_range_past_the_limit", """
     pairgibbs.design(CELLP, sens=SENS, spec=SPEC, pool_size=range(1, 10**9))
     """, "UsageError",
     "pool size 1001 is above the largest accepted, 1000"),
    ("design_endless_sizes", """
     import itertools
     pairgibbs.design(CELLP, sens=SENS, spec=SPEC,
                      pool_size=itertools.count(1))
     """, "UsageError", "pool size 1001 is above the largest accepted"),
]


@pytest.mark.parametrize("name, code, error, message", MEMORY_CASES,
                         ids=[c[0] for c in MEMORY_CASES])
def test_memory_is_checked_before_the_work(name, code, error, message):
    p = child(code, cap=CAP)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 1, err
    last = err.strip().splitlines()[-1]
    assert last.startswith(f"pairgibbs._errors.{error}: "), err
    assert message in last, err


LONG_RUNS = [
    ("gibbs_posterior", """
     d = pairgibbs.simulate(20000, pool_size=5, sens=SENS, spec=SPEC,
                            cellp=CELLP, seed=1)
     print("started", flush=True)
     pairgibbs.posterior(d, sens=SENS, spec=SPEC, method="gibbs",
                         sweeps=10**8, burn=0, chains=2, seed=1)
     """),
    ("bayes_estimate", """
     d = pairgibbs.simulate(2000, pool_size=5, sens=SENS, spec=SPEC,
                            cellp=CELLP, seed=1)
     print("started", flush=True)
     pairgibbs.estimate(d, sens=SENS, spec=SPEC, method="bayes",
                        chains=1, sweeps=10**7, burn=0, seed=1)
     """),
    ("gibbs_estimate", """
     d = pairgibbs.simulate(20000, pool_size=5, sens=SENS, spec=SPEC,
                            cellp=CELLP, seed=1)
     print("started", flush=True)
     pairgibbs.estimate(d, sens=SENS, spec=SPEC, method="gibbs", chains=2,
                        burn=10**9, seed=1)
     """),
    # Ten covariates of noise and their profile intervals: many Newton
    # steps, each over 100000 individuals.
    ("regression", """
     import numpy as np
     d = pairgibbs.simulate(100000, pool_size=5, sens=SENS, spec=SPEC,
                            cellp=CELLP, seed=1)
     names = [f"x{k}" for k in range(10)]
     rng = np.random.default_rng(1)
     for name in names:
         d[name] = rng.normal(size=len(d))
     print("started", flush=True)
     pairgibbs.regress(d, covariates=names, sens=SENS, spec=SPEC,
                       profile=True, max_iter=10**6)
     """),
]


@pytest.mark.parametrize("name, code", LONG_RUNS, ids=[c[0] for c in LONG_RUNS])
def test_ctrl_c_stops_a_long_call(name, code):
    """Each call would run for minutes; SIGINT, as Ctrl-C sends it, must
    stop it with KeyboardInterrupt. The bound is the test's patience, not
    a speed target: before the fix the signal waited for the call's end."""
    p = child(code + 'print("finished", flush=True)\n')
    try:
        assert p.stdout.readline().strip() == "started"
        time.sleep(1)  # inside the call
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
        waited = time.monotonic() - sent
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert "finished" not in out
    assert p.returncode == 130 or p.returncode == -signal.SIGINT, err
    assert err.strip().splitlines()[-1] == "KeyboardInterrupt", err
    assert waited < 20, waited


def test_after_ctrl_c_the_next_call_runs():
    """The request is cleared once the stopped call returns: a caller that
    catches KeyboardInterrupt can go on."""
    p = child("""
     d = pairgibbs.simulate(20000, pool_size=5, sens=SENS, spec=SPEC,
                            cellp=CELLP, seed=1)
     print("started", flush=True)
     try:
         pairgibbs.posterior(d, sens=SENS, spec=SPEC, method="gibbs",
                             sweeps=10**8, burn=0, chains=1, seed=1)
     except KeyboardInterrupt:
         print("interrupted", flush=True)
     fit = pairgibbs.estimate(d, sens=SENS, spec=SPEC)
     print("estimated", round(fit.params.sum(), 9), flush=True)
     """)
    try:
        assert p.stdout.readline().strip() == "started"
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert p.returncode == 0, err
    assert out.splitlines() == ["interrupted", "estimated 1.0"], out
