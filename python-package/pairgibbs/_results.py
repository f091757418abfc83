"""Results read back from the C API: an estimate's fit (numpy arrays, its
table and notes, a dict in the layout of the tool's --json) and a posterior
as a DataFrame."""
import ctypes
import math

import numpy as np
import pandas as pd

from . import _capi

CELLS = ("00", "10", "01", "11")
ACCURACIES = ("sens1", "sens2", "spec1", "spec2")
_POSTERIOR = ("p00", "p10", "p01", "p11", "p1", "p2")
_MCSE = ("se00", "se10", "se01", "se11", "se1", "se2")


class Fit:
    """Maximum-likelihood cell probabilities (cells 00, 10, 01, 11) with
    standard errors, covariance and 95% intervals, and the prevalences of
    the two traits.

    Numbers that a route does not give are None: ``ci95_profile``,
    ``boundary``, ``loglik`` and ``kkt_residual`` on the Gibbs route;
    ``mc_se``, ``missing_information``, ``sweeps``, ``total_sweeps``,
    ``chains`` and ``seed`` on the exact route. NaN marks a number the
    route gives but could not compute (for example the standard error of a
    cell on the boundary); ``note`` says why.
    """

    def __init__(self, handle, sens, spec):
        v = _capi.FitValues()
        _capi.lib.pairgibbs_fit_get(handle, ctypes.byref(v))
        # As the tool prints them below its two lines about the input.
        self.table = _capi.text("pairgibbs_fit_table", handle)
        self.note = _capi.text("pairgibbs_fit_note", handle)
        self.method = "exact" if v.method == _capi.METHOD_EXACT else "gibbs"
        # The accuracies: estimated where `free` names them, else as given.
        self.sens, self.spec = list(v.sens), list(v.spec)
        self.free = [a for a, f in zip(ACCURACIES, v.free_accuracy) if f]
        self.accuracy = pd.DataFrame(
            {"estimate": list(v.sens) + list(v.spec),
             "se": list(v.sens_se) + list(v.spec_se),
             "profile_low": list(v.sens_ci95_profile[0::2]) +
                            list(v.spec_ci95_profile[0::2]),
             "profile_high": list(v.sens_ci95_profile[1::2]) +
                             list(v.spec_ci95_profile[1::2]),
             "free": [bool(f) for f in v.free_accuracy]},
            index=list(ACCURACIES))
        self.individuals, self.pools = v.individuals, v.pools
        self.estimate = np.array(v.estimate)
        self.se = np.array(v.se)
        self.covariance = np.array(v.covariance).reshape(4, 4, order="F")
        self.ci95 = np.array(v.ci95).reshape(4, 2)
        self.prevalence = np.array(v.prevalence)
        self.prevalence_se = np.array(v.prevalence_se)
        self.prevalence_ci95 = np.array(v.prevalence_ci95).reshape(2, 2)
        self.iterations, self.converged = v.iterations, bool(v.converged)
        exact = self.method == "exact"
        self.ci95_profile = (np.array(v.ci95_profile).reshape(4, 2)
                             if exact else None)
        self.prevalence_ci95_profile = (
            np.array(v.prevalence_ci95_profile).reshape(2, 2)
            if exact else None)
        self.boundary = np.array(v.boundary, dtype=bool) if exact else None
        self.loglik = v.loglik if exact else None
        self.kkt_residual = v.kkt_residual if exact else None
        self.mc_se = None if exact else np.array(v.mc_se)
        gibbs = (None,) * 5 if exact else (
            v.missing_information, v.sweeps, v.total_sweeps, v.chains, v.seed)
        (self.missing_information, self.sweeps, self.total_sweeps,
         self.chains, self.seed) = gibbs

    def __repr__(self):
        # The tool prints the table on stdout and the notes on stderr.
        return (self.table + self.note).rstrip("\n")

    def to_dict(self):
        """The fit with the keys of ``pairgibbs estimate --json``; None
        where the tool writes null."""
        d = {"version": _capi.version(), "method": self.method,
             "individuals": self.individuals,
             "pools": self.pools, "sens": self.sens, "spec": self.spec,
             "cells": list(CELLS), "estimate": self.estimate.tolist(),
             "se": _numbers(self.se), "ci95": _intervals(self.ci95)}
        if self.method == "exact":
            d["ci95_profile"] = _intervals(self.ci95_profile)
            d["boundary"] = self.boundary.tolist()
        else:
            d["mc_se"] = _numbers(self.mc_se)
        d["covariance"] = (None if np.isnan(self.covariance).all()
                           else [_numbers(row) for row in self.covariance])
        d["prevalence"] = {f"trait{t + 1}": self._trait(t) for t in range(2)}
        for name in ("loglik", "kkt_residual", "missing_information"):
            if getattr(self, name) is not None:
                d[name] = _number(getattr(self, name))
        d["converged"], d["iterations"] = self.converged, self.iterations
        if self.method == "gibbs":
            d.update(sweeps=self.sweeps, total_sweeps=self.total_sweeps,
                     chains=self.chains, seed=self.seed)
        return d

    def _trait(self, t):
        d = {"estimate": float(self.prevalence[t]),
             "se": _number(self.prevalence_se[t]),
             "ci95": _interval(self.prevalence_ci95[t])}
        if self.prevalence_ci95_profile is not None:
            d["ci95_profile"] = _interval(self.prevalence_ci95_profile[t])
        return d


def _number(v):
    return None if math.isnan(v) else float(v)


def _numbers(values):
    return [_number(v) for v in values]


def _interval(pair):
    return None if np.isnan(pair).any() else [float(pair[0]), float(pair[1])]


def _intervals(pairs):
    return [_interval(p) for p in pairs]


def posterior_table(handle, identities):
    """The posterior as a DataFrame: the screening's id and pool columns,
    the probabilities, and the Monte-Carlo standard errors when it has
    them; the cell probabilities used and the summary in attrs."""
    table = pd.DataFrame(identities)
    lib, dbl = _capi.lib, ctypes.POINTER(ctypes.c_double)
    n = lib.pairgibbs_posterior_size(handle)
    prob = np.empty((n, 6), order="F")
    mcse = (np.empty((n, 6), order="F")
            if lib.pairgibbs_posterior_has_mcse(handle) else None)
    lib.pairgibbs_posterior_values(
        handle, prob.ctypes.data_as(dbl),
        None if mcse is None else mcse.ctypes.data_as(dbl))
    for k, name in enumerate(_POSTERIOR):
        table[name] = prob[:, k]
    for k, name in enumerate(_MCSE if mcse is not None else ()):
        table[name] = mcse[:, k]
    cellp = np.empty(4)
    lib.pairgibbs_posterior_cellp(handle, cellp.ctypes.data_as(dbl))
    table.attrs["cellp"] = cellp
    table.attrs["summary"] = _capi.text("pairgibbs_posterior_summary",
                                        handle)
    fit = lib.pairgibbs_posterior_fit(handle)
    if fit:
        table.attrs["parameters"], table.attrs["draws"] = bayes_tables(fit)
    return table


class BayesFit:
    """The Bayesian route (method="bayes"): per parameter (p00, p10, p01,
    p11, prev1, prev2, then the free accuracies) its posterior mean, SD,
    median, 95% equal-tailed interval, MC SE, bulk and tail ESS and R-hat
    in ``parameters`` (a DataFrame), and every kept iteration of every
    chain in ``draws`` (chain, iteration and a column per parameter, as
    the tool's --draws writes them)."""

    def __init__(self, handle):
        v = _capi.FitValues()
        _capi.lib.pairgibbs_fit_get(handle, ctypes.byref(v))
        self.method = "bayes"
        self.table = _capi.text("pairgibbs_fit_table", handle)
        self.note = _capi.text("pairgibbs_fit_note", handle)
        self.individuals, self.pools = v.individuals, v.pools
        self.chains, self.seed = v.chains, v.seed
        self.sens, self.spec = list(v.sens), list(v.spec)
        self.free = [a for a, f in zip(ACCURACIES, v.free_accuracy) if f]
        self.parameters, self.draws = bayes_tables(handle, v)

    def __repr__(self):
        return (self.table + self.note).rstrip("\n")


def bayes_tables(handle, v=None):
    """A Bayesian fit's parameters and draws as two DataFrames."""
    if v is None:
        v = _capi.FitValues()
        _capi.lib.pairgibbs_fit_get(handle, ctypes.byref(v))
    rows, names = [], []
    for k in range(v.parameters):
        p = _capi.Parameter()
        _capi.call("pairgibbs_fit_parameter", handle, k, ctypes.byref(p))
        names.append(p.name.decode())
        rows.append([p.mean, p.sd, p.median, p.ci95[0], p.ci95[1], p.mc_se,
                     p.ess_bulk, p.ess_tail, p.rhat])
    parameters = pd.DataFrame(
        rows, index=names, columns=["mean", "sd", "median", "q2.5", "q97.5",
                                    "mc_se", "ess_bulk", "ess_tail", "rhat"])
    n = v.draws
    chain = np.empty(n, dtype=np.int32)
    iteration = np.empty(n, dtype=np.int64)
    values = np.empty((n, v.parameters), order="F")
    _capi.lib.pairgibbs_fit_draws(
        handle, chain.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        iteration.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)),
        values.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
    draws = pd.DataFrame({"chain": chain, "iteration": iteration})
    for k, name in enumerate(names):
        draws[name] = values[:, k]
    return parameters, draws
