"""Shared fixtures: the example data, and the pairgibbs tool (PAIRGIBBS_CLI)
for the comparisons; those tests skip when it is not set, and fail under
PAIRGIBBS_REQUIRE_CLI=1."""
import json
import os
import subprocess
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SCREENING = EXAMPLES / "screening.csv"
SIMULATED = EXAMPLES / "fixtures" / "simulated-600.csv"
SENS, SPEC = [0.95, 0.92], [0.98, 0.97]


class Tool:
    """Runs the pairgibbs tool."""

    def __init__(self, path):
        self.path = path

    def run(self, *args, check=True, quiet=True):
        flags = ["--quiet"] if quiet else []
        return subprocess.run([self.path, *flags, *map(str, args)],
                              capture_output=True, text=True, check=check)

    def json(self, *args):
        return json.loads(self.run(*args, "--json").stdout)


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("PAIRGIBBS_CLI")
    if not path:
        # CI compares with the tool; a run without it must not pass quietly.
        if os.environ.get("PAIRGIBBS_REQUIRE_CLI") == "1":
            pytest.fail("PAIRGIBBS_REQUIRE_CLI=1 but PAIRGIBBS_CLI is not set")
        pytest.skip("PAIRGIBBS_CLI (the pairgibbs tool to compare with) is "
                    "not set")
    return Tool(path)


def cli_options(options):
    """Keyword options as the tool's flags: max_sweeps=4 -> --max-sweeps 4."""
    flags = []
    for name, value in options.items():
        flags += ["--" + name.replace("_", "-"), str(value)]
    return flags


def comma(values):
    return ",".join(repr(float(v)) for v in values)
