"""pairgibbs.regress: the tool's coefficients bit for bit on the tool's
coding of the covariates and through patsy, the results' labels and
predictions, and the data it must refuse."""
import numpy as np
import pandas as pd
import pytest

import pairgibbs
from conftest import SENS, SPEC, comma


@pytest.fixture
def screening(tool, tmp_path):
    """A screening the tool simulated with x1 ~ N(0, 1), x2 in {0, 1}."""
    path = tmp_path / "s.csv"
    tool.run("simulate", "-n", 3000, "--seed", 8, "--standard-covariates",
             "--beta10", "-2.5,0.5,0", "--beta01", "-3,0,0.8", "--beta11",
             "-3.5,0.3,-0.5", "-o", path)
    return path


def read(path):
    """The file as the tool reads it: pandas' default float parser is not
    correctly rounded, and a last bit off in a covariate moves the fit's."""
    return pd.read_csv(path, float_precision="round_trip")


def tool_fit(tool, path, *args):
    return tool.json("regress", path, "--sens", comma(SENS), "--spec",
                     comma(SPEC), *args)


def coefficients(fit_json):
    return [(c["cell"], c["term"], c["estimate"], c["se"])
            for c in fit_json["coefficients"]]


@pytest.mark.parametrize("how", ["path", "names", "frame"])
def test_column_coding_is_the_tools(tool, screening, how):
    expected = tool_fit(tool, screening, "--covariates", "x1,x2", "--factor",
                        "x2")
    data = read(screening)
    if how == "path":
        fit = pairgibbs.regress(screening, covariates=["x1", "x2"], sens=SENS, spec=SPEC,
                                factors=["x2"])
    elif how == "names":
        fit = pairgibbs.regress(data, covariates=["x1", "x2"], sens=SENS, spec=SPEC,
                                factors=["x2"])
    else:
        covariates = pd.DataFrame({"x1": data["x1"],
                                   "x2": data["x2"].astype(str)})
        fit = pairgibbs.regress(data, covariates=covariates, sens=SENS, spec=SPEC)
    got = [(name.split(":")[0], name.split(":", 1)[1], fit.params[name],
            fit.bse[name]) for name in fit.params.index]
    # == on parsed doubles: the tool writes shortest round-trip numbers.
    assert got == coefficients(expected)
    assert fit.llf == expected["loglik"]
    assert fit.lr_test["statistic"] == expected["lr_test"]["statistic"]
    assert fit.to_dict()["coefficients"] == expected["coefficients"]


def test_a_formula_gives_the_same_fit_as_the_same_columns(tool, screening):
    pytest.importorskip("patsy")
    data = read(screening)
    by_formula = pairgibbs.regress(data, formula="x1 + C(x2)", sens=SENS,
                                   spec=SPEC)
    by_names = pairgibbs.regress(data, covariates=["x1", "x2"], sens=SENS, spec=SPEC,
                                 factors=["x2"])
    assert sorted(by_formula.terms) == ["C(x2)[T.1]", "Intercept", "x1"]
    # The same model with its columns in another order: both stop within
    # 1e-10 SE of one maximum, and the sums run in another order.
    same = {"Intercept": "(Intercept)", "x1": "x1", "C(x2)[T.1]": "x2=1"}
    for name, value in by_formula.params.items():
        cell, term = name.split(":", 1)
        assert value == pytest.approx(by_names.params[f"{cell}:{same[term]}"],
                                      rel=1e-9, abs=1e-12)
    # An interaction and a transformation through patsy.
    fit = pairgibbs.regress(data, formula="np.square(x1) + x1:x2", sens=SENS,
                            spec=SPEC)
    assert fit.converged
    new = data.iloc[[3, 7]]
    assert np.allclose(fit.predict(new).to_numpy(),
                       fit.fitted.iloc[[3, 7]][["p00", "p10", "p01",
                                                "p11"]].to_numpy(),
                       rtol=0, atol=1e-15)


def test_results_are_labelled_and_predict(tool, screening):
    data = read(screening)
    data["sex"] = np.where(data["x2"] == 1, "M", "F")
    fit = pairgibbs.regress(data, covariates=["x1", "sex"], sens=SENS, spec=SPEC)
    assert list(fit.params.index[:3]) == ["10:(Intercept)", "10:x1",
                                          "10:sex=M"]
    assert np.allclose(np.sqrt(np.diag(fit.cov_params())), fit.bse,
                       rtol=1e-12)
    ci = fit.conf_int()
    assert list(ci.columns) == ["lower", "upper"]
    assert ci.loc["11:sex=M", "lower"] == \
        fit.to_dict()["coefficients"][8]["ci95"][0]
    assert (fit.conf_int(0.1)["upper"] < ci["upper"]).all()
    # Two-sided: at 0.9 the normal's 0.95 point, not its 0.9 point.
    z90 = 1.6448536269514722
    ci90 = fit.conf_int(0.1)
    assert ci90["lower"].to_numpy() == pytest.approx(
        (fit.params - z90 * fit.bse).to_numpy(), rel=0, abs=1e-12)
    assert ci90["upper"].to_numpy() == pytest.approx(
        (fit.params + z90 * fit.bse).to_numpy(), rel=0, abs=1e-12)
    assert fit.aic == -2 * fit.llf + 18
    summary = fit.summary()
    assert "Cell 11 (both traits) against 00:" in str(summary)
    assert summary.table.loc["11:sex=M", "se"] == fit.bse["11:sex=M"]
    new = pd.DataFrame({"x1": [0.0, 1.5], "sex": ["F", "M"]})
    cells = fit.predict(new)
    traits = fit.predict(new, type="trait")
    assert np.allclose(cells.sum(axis=1), 1, rtol=0, atol=1e-15)
    assert np.allclose(traits["p1"], cells["p10"] + cells["p11"], rtol=0,
                       atol=1e-16)
    mine = fit.predict(data.iloc[:4][["x1", "sex"]])
    assert np.array_equal(mine.to_numpy(),
                          fit.fitted.iloc[:4][list(mine.columns)].to_numpy())
    assert np.allclose(fit.posterior[["p00", "p10", "p01", "p11"]].sum(axis=1),
                       1, rtol=0, atol=1e-12)


def test_missing_values_and_collinear_covariates_are_refused(tool, screening):
    data = read(screening)
    data.loc[6, "x1"] = np.nan
    with pytest.raises(pairgibbs.InputError,
                       match=r'row 7: individual "I7" \(pool "P2"\): the '
                             r"covariate x1 is missing"):
        pairgibbs.regress(data, covariates=["x1"], sens=SENS, spec=SPEC)
    with pytest.raises(pairgibbs.InputError, match="whole pools only"):
        pairgibbs.regress(data, covariates=["x1"], sens=SENS, spec=SPEC,
                          drop_missing=True)
    data.loc[5:9, "x1"] = np.nan
    fit = pairgibbs.regress(data, covariates=["x1"], sens=SENS, spec=SPEC,
                            drop_missing=True)
    assert fit.nobs == 2995 and fit.dropped == 5
    data["twice"] = 2 * data["x2"]
    with pytest.raises(pairgibbs.InputError,
                       match="collinear: twice = 2 x x2"):
        pairgibbs.regress(data.drop(index=range(5, 10)),
                          covariates=["x2", "twice"], sens=SENS, spec=SPEC)


@pytest.mark.parametrize("tol", [float("inf"), 0.0, 1e300])
def test_tol_must_be_finite_and_at_most_a_tenth(tol):
    with pytest.raises(pairgibbs.UsageError) as e:
        pairgibbs.regress(separated_frame(), sens=SENS, spec=SPEC, tol=tol)
    assert type(e.value) is pairgibbs.UsageError
    assert str(e.value) == f"tol must be a finite number in (0, 0.1], not {tol:g}"


def separated_frame():
    """Individuals tested alone; those with g = "B" are never positive for
    trait 2, so its cells 01 and 11 are empty for them."""
    rows = []
    for i in range(400):
        b, k = i >= 200, i % 10
        t1, t2 = int(k < 3), int(not b and 2 <= k < 5)
        retest = t1 or t2
        rows.append({"id": f"I{i}", "pool": f"I{i}", "pooltest1": t1,
                     "pooltest2": t2, "indtest1": t1 if retest else None,
                     "indtest2": t2 if retest else None,
                     "g": "B" if b else "A"})
    return pd.DataFrame(rows)


def test_separation_names_every_runaway_coefficient():
    with pytest.raises(pairgibbs.InputError) as e:
        pairgibbs.regress(separated_frame(), covariates=["g"], sens=SENS,
                          spec=SPEC)
    assert type(e.value) is pairgibbs.InputError
    assert ("01:g=B (to -infinity) and 11:g=B (to -infinity) run off"
            in str(e.value))
    assert "empty for the 200 individuals with g=B" in str(e.value)


@pytest.fixture
def zero_padded(tmp_path):
    """400 individuals in 80 pools whose ids "1".."40" and "01".."040" are
    distinct as text and equal as numbers, as are the individuals' ids;
    with a covariate x1 and a factor site whose levels "01" and "1" are
    two."""
    d = pairgibbs.simulate(400, pool_size=5, sens=SENS, spec=SPEC,
                           cellp=[0.85, 0.07, 0.05, 0.03], seed=3)
    pool = d["pool"].str[1:].astype(int)
    d["pool"] = [str(k) if k <= 40 else f"0{k - 40}" for k in pool]
    d["id"] = [str(i) if i <= 200 else f"0{i - 200}" for i in range(1, 401)]
    rng = np.random.default_rng(3)
    d["x1"] = rng.normal(size=400)
    d["site"] = np.where(rng.random(400) < 0.5, "01", "1")
    path = tmp_path / "padded.csv"
    d.to_csv(path, index=False)
    return path


def test_a_path_is_read_as_the_tool_reads_it(tool, zero_padded):
    """read_csv merges pools "7" and "07" (and would refuse the ids as
    repeated); the path is read by the toolkit, ids as text, as the tool
    reads it: 80 pools and the tool's log-likelihood."""
    fit = pairgibbs.regress(zero_padded, covariates=["x1", "site"],
                            factors=["site"], sens=SENS, spec=SPEC)
    expected = tool_fit(tool, zero_padded, "--covariates", "x1,site",
                        "--factor", "site")
    assert fit.pools == 80 == expected["pools"]
    assert fit.llf == expected["loglik"]
    assert fit.terms == ["(Intercept)", "x1", "site=1"]
    assert fit.fitted["pool"].iloc[-1] == "040"
    # read_csv makes numbers of the pools, and of pools "1" and "01" one.
    merged = pd.read_csv(zero_padded, dtype={"id": str})
    with pytest.warns(UserWarning, match=r'the pool column is numeric, so '
                                         r'ids that differ as text but not '
                                         r'as numbers \("07" and "7"\)'):
        with pytest.raises(pairgibbs.InputError,
                           match="every member of a pool carries"):
            pairgibbs.regress(merged, covariates=["x1"], sens=SENS, spec=SPEC)


@pytest.mark.parametrize("covariates, factors, error, message", [
    ("x1", (), pairgibbs.UsageError,
     r"covariates must be a list of column names, not the string 'x1'; for "
     r"that one column, covariates=\['x1'\]"),
    (["x1", "age"], (), pairgibbs.InputError, 'missing column "age"'),
    (["x1", "x1"], (), pairgibbs.UsageError,
     'covariates names the column "x1" twice'),
    (["pool"], (), pairgibbs.UsageError,
     "\"pool\" is one of the screening's own columns"),
    (["x1"], "x1", pairgibbs.UsageError,
     "factors must be a list of column names"),
    # One word among numbers would make a factor of 3000 levels.
    (["stray"], (), pairgibbs.InputError,
     r'row 4: individual "I4" \(pool "P1"\): the covariate stray must be a '
     r'finite number, not "n/a" \(name the column in factors= to read it '
     r"as categories\)"),
    (["big"], (), pairgibbs.InputError,
     'row 2: the covariate big must be a finite number, not "inf"'),
])
def test_covariates_are_named_or_refused(screening, covariates, factors,
                                         error, message):
    data = read(screening)
    data["stray"] = data["x1"].astype(str)
    data.loc[3, "stray"] = "n/a"
    data["big"] = data["x1"]
    data.loc[1, "big"] = np.inf
    with pytest.raises(error, match=message):
        pairgibbs.regress(data, covariates=covariates, factors=factors,
                          sens=SENS, spec=SPEC)


def test_a_stray_word_is_refused_through_a_formula_too(screening):
    pytest.importorskip("patsy")
    data = read(screening)
    # Numbers 0 and 1, and a word for the individuals with x1 above 1.
    data["group"] = np.where(data["x1"] > 1, "n/a", data["x2"].astype(str))
    first = int(np.argmax(data["x1"] > 1))
    with pytest.raises(pairgibbs.InputError,
                       match=f'row {first + 1}: individual "I{first + 1}" .*'
                             'the covariate group must be a finite number, '
                             'not "n/a"'):
        pairgibbs.regress(data, formula="x1 + group", sens=SENS, spec=SPEC)
    fit = pairgibbs.regress(data, formula="C(group)", sens=SENS, spec=SPEC)
    assert fit.terms == ["Intercept", "C(group)[T.1]", "C(group)[T.n/a]"]


def test_a_stray_word_in_a_file_is_refused_and_a_factor_kept(screening,
                                                             tmp_path):
    data = read(screening)
    data["stray"] = data["x1"].astype(str)
    data.loc[3, "stray"] = "n/a"
    data["group"] = np.where(data["x2"] == 1, "b", "a")
    path = tmp_path / "stray.csv"
    data.to_csv(path, index=False)
    with pytest.raises(pairgibbs.InputError,
                       match='row 4: individual "I4" .*the covariate stray '
                             'must be a finite number, not "n/a"'):
        pairgibbs.regress(path, covariates=["stray"], sens=SENS, spec=SPEC)
    fit = pairgibbs.regress(path, covariates=["x1", "group"], sens=SENS,
                            spec=SPEC)
    assert fit.terms == ["(Intercept)", "x1", "group=b"]


def test_a_duplicate_screening_column_is_named():
    d = pairgibbs.simulate(20, pool_size=5, sens=SENS, spec=SPEC,
                           cellp=[0.85, 0.07, 0.05, 0.03], seed=3)
    twice = pd.concat([d, d[["id"]]], axis=1)
    with pytest.raises(pairgibbs.InputError, match='column "id" appears twice'):
        pairgibbs.regress(twice, sens=SENS, spec=SPEC)
    with pytest.raises(pairgibbs.InputError, match='column "id" appears twice'):
        pairgibbs.check(twice)


@pytest.fixture
def clustered(tool, tmp_path):
    """1500 individuals in 30 clinics of 50, random intercepts per trait."""
    path = tmp_path / "k.csv"
    tool.run("simulate", "-n", 1500, "--seed", 5, "--standard-covariates",
             "--beta10", "-2.5,0.5,0", "--beta01", "-3,0,0.8", "--beta11",
             "-3.5,0.3,-0.5", "--cluster-sizes", 50, "--sigma", "0.9,0.7,0.3",
             "-o", path)
    return path


@pytest.mark.parametrize("how", ["path", "frame", "formula"])
def test_groups_fit_the_tools_random_intercepts(tool, clustered, how):
    expected = tool_fit(tool, clustered, "--covariates", "x1,x2", "--cluster",
                        "cluster", "--nagq", 5)
    kwargs = dict(sens=SENS, spec=SPEC, groups="cluster", nagq=5)
    if how == "path":
        fit = pairgibbs.regress(clustered, covariates=["x1", "x2"], **kwargs)
    elif how == "frame":
        fit = pairgibbs.regress(read(clustered), covariates=["x1", "x2"],
                                **kwargs)
    else:
        fit = pairgibbs.regress(read(clustered), formula="x1 + x2", **kwargs)
    # patsy names the intercept "Intercept"; the numbers are the tool's.
    numbers = [(cell, est, se) for cell, _, est, se in coefficients(fit.to_dict())]
    assert numbers == [(cell, est, se)
                       for cell, _, est, se in coefficients(expected)]
    assert fit.llf == expected["loglik"]
    assert fit.sigma["sd"] == expected["random_effects"]["sd"]
    assert fit.sigma["cor"] == expected["random_effects"]["cor"]
    assert (fit.lr_test_clusters["p"] == expected["lr_test_clusters"]["p"])
    assert fit.nclusters == 30 and fit.df_model == 12
    assert list(fit.ranef.columns) == ["trait1", "trait2"]
    assert list(fit.ranef.index[:2]) == ["C1", "C2"]
    assert (fit.ranef_se > 0).all().all()
    assert fit.cluster_sizes["C1"] == 50
    sd = np.array(fit.sigma["sd"])
    assert fit.cov_re.loc["trait1", "trait2"] == pytest.approx(
        sd[0] * sd[1] * fit.sigma["cor"])
    # Against the fit without clusters: the test of no cluster variation.
    plain = pairgibbs.regress(clustered, covariates=["x1", "x2"], sens=SENS,
                              spec=SPEC)
    statistic, p, df_diff = fit.compare_lr_test(plain)
    assert df_diff == 3
    assert statistic == pytest.approx(fit.lr_test_clusters["statistic"],
                                      rel=1e-9)
    assert p == pytest.approx(fit.lr_test_clusters["p"], rel=1e-6)


def test_groups_refused_where_pools_span_clusters(clustered):
    data = read(clustered)
    data.loc[49, "cluster"] = "C2"  # the last of pool P10, in the next clinic
    with pytest.raises(pairgibbs.InputError, match='pool "P10" spans two'):
        pairgibbs.regress(data, covariates=["x1"], sens=SENS, spec=SPEC,
                          groups="cluster")
    with pytest.raises(pairgibbs.InputError, match='missing column "clinic"'):
        pairgibbs.regress(data, covariates=["x1"], sens=SENS, spec=SPEC,
                          groups="clinic")
    with pytest.raises(pairgibbs.UsageError, match="nagq must be"):
        pairgibbs.regress(read(clustered), covariates=["x1"], sens=SENS,
                          spec=SPEC, groups="cluster", nagq=0)
    plain = pairgibbs.regress(read(clustered), covariates=["x1"], sens=SENS,
                              spec=SPEC)
    assert plain.ranef is None and plain.sigma is None


def test_estimate_accuracy_is_the_tools_joint_fit(tool, screening):
    """The coefficients, accuracies, SEs and profile ends of the joint fit
    bit for bit the tool's; with the intercept alone, estimate()'s joint
    MLE."""
    expected = tool_fit(tool, screening, "--covariates", "x1,x2",
                        "--estimate-accuracy", "sens1,spec2", "--profile")
    fit = pairgibbs.regress(screening, covariates=["x1", "x2"], sens=SENS,
                            spec=SPEC, profile=True,
                            estimate_accuracy=["sens1", "spec2"])
    assert coefficients(fit.to_dict()) == coefficients(expected)
    assert fit.free == ["sens1", "spec2"] == expected["free"]
    assert fit.sens == expected["sens"] and fit.spec == expected["spec"]
    assert fit.sens[1] == SENS[1] and fit.spec[0] == SPEC[0]
    acc = fit.accuracy
    assert acc.loc["sens1", "se"] == expected["sens_se"][0]
    assert acc.loc["spec2", "se"] == expected["spec_se"][1]
    assert np.isnan(acc.loc["sens2", "se"])
    assert [acc.loc["sens1", "profile_low"], acc.loc["sens1", "profile_high"]
            ] == expected["sens_ci95_profile"][0]
    assert fit.df_model == 11

    data = read(screening)[["id", "pool", "pooltest1", "pooltest2",
                            "indtest1", "indtest2"]]
    alone = pairgibbs.regress(data, sens=SENS, spec=SPEC,
                              estimate_accuracy="all")
    est = pairgibbs.estimate(data, sens=SENS, spec=SPEC,
                             estimate_accuracy="all")
    assert alone.llf == pytest.approx(est.to_dict()["loglik"], rel=1e-10)
    assert alone.sens + alone.spec == pytest.approx(est.sens + est.spec,
                                                     abs=1e-7)
    with pytest.raises(pairgibbs.UsageError, match="estimate_accuracy must"):
        pairgibbs.regress(data, sens=SENS, spec=SPEC,
                          estimate_accuracy=["sens3"])
