"""Data in every accepted form gives the same screening; bad data raises
InputError with the tool's message."""
import warnings

import numpy as np
import pandas as pd
import pytest

import pairgibbs
from conftest import SCREENING, SENS, SIMULATED, SPEC, comma

OUTCOMES = ["pooltest1", "pooltest2", "indtest1", "indtest2"]
HEADER = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"


def read_csv_with_none(path):
    table = pd.read_csv(path)
    return {k: [None if pd.isna(v) else v for v in table[k]] for k in table}


# Each form of the same data; pandas.read_csv gives float columns with NaN
# where an individual was not retested.
FORMS = {
    "path": lambda p: p,
    "str-path": str,
    "read_csv": pd.read_csv,
    "read": pairgibbs.read,
    "dict-of-lists-nan": lambda p: pd.read_csv(p).to_dict("list"),
    "dict-of-lists-none": read_csv_with_none,
    "dict-of-arrays": lambda p: {k: v.to_numpy()
                                 for k, v in pd.read_csv(p).items()},
    "Int64": lambda p: pd.read_csv(p).astype({c: "Int64" for c in OUTCOMES}),
    "boolean": lambda p: pd.read_csv(p).astype(
        {c: "boolean" for c in OUTCOMES}),
    "extra-column": lambda p: pd.read_csv(p).assign(note="x"),
    "reordered": lambda p: pd.read_csv(p).iloc[:, ::-1],
    "own-index": lambda p: pd.read_csv(p).pipe(
        lambda t: t.set_axis(range(len(t), 0, -1))),
}


@pytest.fixture(scope="module")
def reference():
    return pairgibbs.estimate(SIMULATED, sens=SENS, spec=SPEC).to_dict()


@pytest.mark.parametrize("form", FORMS)
def test_every_form_gives_the_same_estimate(form, reference):
    data = FORMS[form](SIMULATED)
    assert pairgibbs.estimate(data, sens=SENS, spec=SPEC).to_dict() == reference


def test_bool_columns_are_outcomes():
    table = pd.read_csv(SCREENING)
    flags = table.assign(pooltest1=table["pooltest1"] == 1,
                         pooltest2=table["pooltest2"] == 1)
    assert flags["pooltest1"].dtype == bool
    assert pairgibbs.estimate(flags, sens=SENS, spec=SPEC).to_dict() == \
        pairgibbs.estimate(table, sens=SENS, spec=SPEC).to_dict()


@pytest.mark.parametrize("path", [SCREENING, SIMULATED], ids=lambda p: p.name)
def test_read_gives_the_csv_layout(path):
    table = pairgibbs.read(path)
    assert table.to_csv(index=False) == path.read_text()
    assert table["indtest1"].isna().tolist() == \
        pd.read_csv(path)["indtest1"].isna().tolist()


def test_extra_columns_in_a_file(tmp_path):
    path = tmp_path / "extra.csv"
    path.write_text(HEADER.rstrip("\n") + ",note\nI1,P1,0,0,,,x\n")
    with pytest.raises(pairgibbs.InputError, match='unknown column "note"'):
        pairgibbs.read(path)
    assert pairgibbs.read(path, extra_columns="ignore")["id"].tolist() == \
        ["I1"]


# name: rows after the header, what the tool's message says.
BAD = {
    "own-outcome-missing": ("I1,P1,1,0,,\n",
                            'indtest1 is empty but pool "P1" tested '
                            "positive for trait 1"),
    "own-outcome-not-retested": ("I1,P1,0,0,1,\n",
                                 'indtest1 is 1 but pool "P1" tested '
                                 "negative for both traits"),
    "pool-outcomes-differ": ("I1,P1,1,0,0,0\nI2,P1,0,0,,\n",
                             "pooltest1 is 0 here but 1"),
    "id-twice": ("I1,P1,0,0,,\nI1,P2,0,0,,\n", 'id "I1" a'),
    "pool-outcome-2": ("I1,P1,2,0,0,0\n", "pooltest1 must be 0 or 1, not"),
    "own-outcome-2": ("I1,P1,1,0,2,0\n",
                      "indtest1 must be 0, 1 or empty, not"),
    "id-empty": (",P1,0,0,,\n", "id is empty"),
    "pool-empty": ("I1,,0,0,,\n", "pool is empty"),
}


@pytest.fixture(params=BAD)
def bad(request, tmp_path):
    rows, message = BAD[request.param]
    path = tmp_path / "bad.csv"
    path.write_text(HEADER + rows)
    return path, message


def test_bad_file_raises_input_error(bad):
    path, message = bad
    with pytest.raises(pairgibbs.InputError, match=message) as e:
        pairgibbs.check(path)
    assert str(e.value).startswith(f"{path}:")


def test_bad_table_raises_input_error(bad):
    path, message = bad
    table = pd.read_csv(path, dtype={"id": str, "pool": str})
    with pytest.raises(pairgibbs.InputError, match=message):
        pairgibbs.check(table)


def test_bad_file_message_is_the_tool_s(tool, bad):
    path, _ = bad
    with pytest.raises(pairgibbs.InputError) as e:
        pairgibbs.check(path)
    run = tool.run("estimate", path, "--sens", comma(SENS), "--spec",
                   comma(SPEC), check=False)
    assert run.returncode == 1
    assert str(e.value) in run.stderr


@pytest.mark.parametrize("column, value, message", [
    ("indtest1", 0.5, "row 3: indtest1 must be 0, 1 or empty, not 0.5"),
    ("pooltest2", "yes", 'row 3: pooltest2 must be 0, 1 or empty, not "yes"'),
    ("indtest2", 2.0**40, "row 3: indtest2 must be 0, 1 or empty, not"),
    ("indtest2", np.inf, "row 3: indtest2 must be 0, 1 or empty, not inf"),
    ("pool", "P\0", "row 3: pool holds a NUL character"),
])
def test_values_c_cannot_hold(column, value, message):
    table = pd.read_csv(SCREENING)
    table[column] = table[column].astype(object)
    table.loc[2, column] = value
    with pytest.raises(pairgibbs.InputError, match=message):
        pairgibbs.check(table)


def test_missing_column():
    table = pd.read_csv(SCREENING).drop(columns="indtest2")
    with pytest.raises(pairgibbs.InputError,
                       match='missing column "indtest2"'):
        pairgibbs.check(table)
    with pytest.raises(pairgibbs.InputError,
                       match='missing column "indtest2"'):
        pairgibbs.check(table.to_dict("list"))


def test_max_pool_size():
    pairgibbs.check(SCREENING, max_pool_size=4)
    with pytest.raises(pairgibbs.InputError, match="more than the largest"):
        pairgibbs.check(SCREENING, max_pool_size=3)


@pytest.mark.parametrize("dtype", ["int64", "float64"])
def test_numeric_pools_warn_and_read_as_whole_numbers(dtype):
    """Pool ids given as numbers are written as the tool writes them ("3",
    not "3.0"), and a warning says that ids which differed as text may
    have become one."""
    table = pd.read_csv(SCREENING)
    table["pool"] = table["pool"].str.extract(r"(\d+)")[0].astype(dtype)
    text = table.assign(pool=table["pool"].astype("int64").astype(str))
    with pytest.warns(UserWarning, match="the pool column is numeric"):
        got = pairgibbs.posterior(table, sens=[0.95, 0.92], spec=[0.98, 0.97])
    expected = pairgibbs.posterior(text, sens=[0.95, 0.92],
                                   spec=[0.98, 0.97])
    assert got["pool"].tolist() == expected["pool"].tolist()
    assert got["pool"].iloc[0] == text["pool"].iloc[0]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pairgibbs.check(text)
