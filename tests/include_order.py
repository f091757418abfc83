#!/usr/bin/env python3
"""The toolkit's includes run one way: util <- data <- exact <- gibbs <-
report, with design beside exact (neither includes the other, and no
estimator includes design; report may).
The front ends (tools/, capi/, the R and Python glue, web/) sit above them
all and may include any header of host/; they are not scanned.

  include_order.py ROOT PUBLIC_HEADER...

checks every #include "..." of ROOT/host and ROOT/include/pairgibbs_host.h:
- a file of one module includes only headers of the modules its own may use;
- no file of host/ includes pairgibbs_host.h, which includes every module;
- the public headers (PUBLIC_HEADER..., paths under host/ such as
  util/api.h, what pairgibbs_host.h installs) and pairgibbs_host.h itself
  include only the standard library, pairgibbs.h and public headers.
Every fault is printed as FILE:LINE: what is wrong; the status is 1 if there
is any. With --self-test, runs the checks on small trees with one fault
each, and fails unless each fault, and only it, is found.
"""
import re
import sys
import tempfile
from pathlib import Path

# What each module may include, itself among them.
MAY_USE = {
    "util": {"util"},
    "data": {"util", "data"},
    "exact": {"util", "data", "exact"},
    "design": {"util", "data", "design"},
    "gibbs": {"util", "data", "exact", "gibbs"},
    "report": {"util", "data", "exact", "design", "gibbs", "report"},
}
UMBRELLA = "pairgibbs_host.h"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def includes(path):
    for number, line in enumerate(path.read_text().splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1) == '"', m.group(2)


def faults(root, public):
    root = Path(root)
    public = {"host/" + p for p in public}
    found = []
    files = sorted(p for p in (root / "host").rglob("*")
                   if p.suffix in (".h", ".cpp", ".in"))
    for path in files:
        rel = path.relative_to(root).as_posix()
        module = rel.split("/")[1]
        if module not in MAY_USE:
            found.append(f"{rel}: not in a known module")
            continue
        for number, quoted, name in includes(path):
            where = f"{rel}:{number}"
            if not quoted:
                # Third-party headers are the internal headers' business;
                # the public ones are checked below.
                if rel in public and ("/" in name or name.endswith(".hpp")):
                    found.append(f"{where}: public header includes <{name}>")
                continue
            if name == UMBRELLA:
                found.append(f"{where}: includes {UMBRELLA}, which includes "
                             "every module")
            elif name.startswith("host/"):
                used = name.split("/")[1]
                if used not in MAY_USE[module]:
                    found.append(f"{where}: {module} includes {name}; "
                                 f"{module} may use only "
                                 f"{', '.join(sorted(MAY_USE[module]))}")
                elif rel in public and name not in public:
                    found.append(f"{where}: public header includes {name}, "
                                 "which is not public")
            elif name != "pairgibbs.h":
                found.append(f"{where}: includes \"{name}\", which is "
                             "neither host/MODULE/... nor pairgibbs.h")
    umbrella = root / "include" / UMBRELLA
    for number, quoted, name in includes(umbrella):
        if quoted and name not in public and name != "pairgibbs.h":
            found.append(f"include/{UMBRELLA}:{number}: includes {name}, "
                         "which is not public")
        if not quoted and "/" in name:
            found.append(f"include/{UMBRELLA}:{number}: includes <{name}>")
    return found


def self_test():
    # Each case: files of a small tree (pairgibbs_host.h is added), and the
    # fault it must report, or None for a clean tree.
    ok_umbrella = '#include "host/util/api.h"\n#include "host/data/api.h"\n'
    cases = [
        ({"host/util/api.h": "#include <string>\n",
          "host/data/api.h": '#include "host/util/api.h"\n',
          "host/data/x.cpp": '#include "host/data/api.h"\n#include <vector>\n',
          "host/report/r.cpp": '#include "host/gibbs/g.h"\n',
          "host/gibbs/g.h": '#include "host/exact/e.h"\n',
          "host/design/d.h": '#include "host/data/api.h"\n',
          "host/exact/e.h": '#include "host/data/api.h"\n'}, None),
        ({"host/exact/engine.h": '#include "host/gibbs/louis.h"\n'},
         "host/exact/engine.h:1: exact includes host/gibbs/louis.h"),
        ({"host/util/u.h": '\n#include "host/data/model.h"\n'},
         "host/util/u.h:2: util includes host/data/model.h"),
        ({"host/exact/e.cpp": '#include "host/design/api.h"\n'},
         "host/exact/e.cpp:1: exact includes host/design/api.h"),
        ({"host/design/d.cpp": '#include "host/report/api.h"\n'},
         "host/design/d.cpp:1: design includes host/report/api.h"),
        ({"host/design/d.h": '#include "host/exact/api.h"\n'},
         "host/design/d.h:1: design includes host/exact/api.h"),
        ({"host/gibbs/g.cpp": '#include "host/design/api.h"\n'},
         "host/gibbs/g.cpp:1: gibbs includes host/design/api.h"),
        ({"host/gibbs/g.h": '#include "pairgibbs_host.h"\n'},
         "host/gibbs/g.h:1: includes pairgibbs_host.h"),
        ({"host/data/api.h": '#include "host/data/tests.h"\n'},
         "host/data/api.h:1: public header includes host/data/tests.h"),
        ({"host/util/api.h": "#include <pcg_random.hpp>\n"},
         "host/util/api.h:1: public header includes <pcg_random.hpp>"),
        ({"host/data/api.h": "#include <nlohmann/json.hpp>\n"},
         "host/data/api.h:1: public header includes <nlohmann/json.hpp>"),
        ({"host/data/x.h": '#include "../exact/e.h"\n'},
         'host/data/x.h:1: includes "../exact/e.h"'),
        ({"include/pairgibbs_host.h": ok_umbrella +
          '#include "host/gibbs/chain.h"\n'},
         "include/pairgibbs_host.h:3: includes host/gibbs/chain.h"),
    ]
    failed = 0
    for files, want in cases:
        with tempfile.TemporaryDirectory() as tmp:
            files = {"include/pairgibbs_host.h": ok_umbrella, **files}
            for name, text in files.items():
                (Path(tmp) / name).parent.mkdir(parents=True, exist_ok=True)
                (Path(tmp) / name).write_text(text)
            got = faults(tmp, ["util/api.h", "data/api.h"])
        good = (not got) if want is None else (
            len(got) == 1 and got[0].startswith(want))
        if not good:
            failed += 1
            print(f"self-test: wanted {want or 'no fault'}, got {got}")
    return failed


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    found = faults(sys.argv[1], sys.argv[2:])
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
