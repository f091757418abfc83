"""scripts/core_unity.py: which of the core's sources may share a
translation unit, and the units it writes. Each case is a small core whose
two sources, host/m/a.cpp and host/m/b.cpp, must be kept apart for the
reasons given, or may be compiled together (no reasons)."""

import importlib.util
import os
import subprocess
import tempfile
import textwrap
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
spec = importlib.util.spec_from_file_location(
    "core_unity", ROOT / "scripts" / "core_unity.py")
core_unity = importlib.util.module_from_spec(spec)
spec.loader.exec_module(core_unity)

A, B = "host/m/a.cpp", "host/m/b.cpp"


def ns(*lines):
    """The lines in the toolkit's namespace."""
    return "\n".join(["namespace pairgibbs::host {", *lines,
                      "}  // namespace pairgibbs::host", ""])


def anon(*lines):
    """The lines in an anonymous namespace within the toolkit's."""
    return ns("namespace {", *lines, "}  // namespace")


def inc(header, text=""):
    return f'#include "{header}"\n' + text


# (what the case shows, {path: text}, what keeps a and b apart)
CASES = [
    ("helpers of the same name in anonymous namespaces",
     {A: anon("double helper(double x) { return x; }"),
      B: anon("int helper(int n) { return n + 1; }")},
     {"helper"}),
    ("helpers of different names",
     {A: anon("double twice(double x) { return 2 * x; }"),
      B: anon("int thrice(int n) { return 3 * n; }")},
     set()),
    ("static functions of the same name",
     {A: ns("static int step(int n) { return n; }"),
      B: ns("static int step(int n) { return -n; }")},
     {"step"}),
    ("const variables of the same name, internal to each file",
     {A: ns("constexpr double inf = 1e308 * 10;"),
      B: ns("const double inf = 1.0 / 0.0;",
            "double top() { return inf; }")},
     {"inf"}),
    ("a const variable a header declares extern is one and the same",
     {A: inc("host/m/names.h", ns('const char *const names[2] = {"a", "b"};')),
      B: inc("host/m/names.h", ns("const char *first() { return names[0]; }")),
      "host/m/names.h": ns("extern const char *const names[2];")},
     set()),
    ("a helper named as a type in a header the other does not include",
     {A: anon("struct block { int n; };",
              "int size(const block &b) { return b.n; }"),
      B: inc("host/m/blocks.h", ns("int first(const block &b);")),
      "host/m/blocks.h": ns("struct block { int first, last; };")},
     {"block"}),
    ("a helper overloading a function of a header both include",
     {A: inc("host/m/size.h", anon("int size(double x) { return 1; }")),
      B: inc("host/m/size.h", ns("int g() { return size(1); }")),
      "host/m/size.h": ns("int size(int n);")},
     {"size"}),
    ("a class declared ahead in one file's header, defined in the other's",
     {A: inc("host/m/ahead.h", ns("void tick(progress *p) {}")),
      B: inc("host/m/progress.h", ns("void tock(progress &p) {}")),
      "host/m/ahead.h": ns("class progress;"),
      "host/m/progress.h": ns("class progress {", " public:",
                              "  void advance(int units);", "};")},
     set()),
    ("an overload from the other's header that could take over a call",
     {A: inc("host/m/one.h", ns("void go() { check(1); }")),
      B: inc("host/m/two.h", ns("void run() { check(1.5); }")),
      "host/m/one.h": ns("void check(double x);"),
      "host/m/two.h": ns("void check(int n);")},
     {"check"}),
    ("names used only as members, qualified, as parameters or as locals",
     {A: anon("struct cell { int row; };",
              "int row(const cell &c) { return c.row; }",
              "double nan_of(const cell &c) {",
              '  return std::nan("") + row(c);',
              "}"),
      B: inc("host/m/rows.h",
             ns("int count(const int *row, int n);",
                "int sum(int n) {",
                "  int row = n;",
                "  for (int cell = 0; cell < n; ++cell) row += cell;",
                "  return row;",
                "}",
                "double nan = 0;")),
      "host/m/rows.h": ns("void fill(int *row, int cell);")},
     set()),
    ("a name used after the block that declared it locally has closed",
     {A: anon("int row() { return 1; }"),
      B: ns("int f(int n) {", "  { int row = n; }", "  return row();", "}")},
     {"row"}),
    ("a helper named as a function of another namespace, called qualified",
     {A: "namespace pairgibbs::capi {\n" + anon("int run() { return 1; }")
         + "}\n",
      B: inc("host/m/run.h", ns("int twice() { return 2 * host::run(); }")),
      "host/m/run.h": ns("int run();")},
     set()),
    ("a helper of a namespace the other's code is not in",
     {A: "namespace pairgibbs::capi {\n" + anon("const double nan = 0;")
         + "}\n",
      B: ns("double f() { return nan; }")},
     set()),
    ("a helper of a namespace around the other's code",
     {A: "namespace pairgibbs {\nnamespace {\nconst double nan = 0;\n}\n}\n",
      B: ns("double f() { return nan; }")},
     {"nan"}),
    ("a function of another namespace, which argument-dependent lookup "
     "may find",
     {A: inc("host/m/cap.h", ns("int a();")),
      B: ns("void g() { check(1); }"),
      "host/m/cap.h": "namespace pairgibbs::capi {\nstruct handle {};\n"
                      "void check(handle h);\n}\n"},
     {"check"}),
    ("a macro one defines and the other uses",
     {A: "#define PAIRGIBBS_LIMIT 10\n"
         + ns("int limit() { return PAIRGIBBS_LIMIT; }"),
      B: "#ifndef PAIRGIBBS_LIMIT\n#define PAIRGIBBS_OTHER 1\n#endif\n"},
     {"PAIRGIBBS_LIMIT"}),
    ("a macro the other never names",
     {A: "#define PAIRGIBBS_LIMIT 10\n"
         + ns("int limit() { return PAIRGIBBS_LIMIT; }"),
      B: ns("int other() { return 1; }")},
     set()),
    ("a macro defined before an #include, which may change the header",
     {A: "#define _GNU_SOURCE\n#include <dlfcn.h>\n" + ns("int f();"),
      B: ns("int g();")},
     {"host/m/a.cpp is compiled alone"}),
    ("a pragma, which would hold for the sources after it",
     {A: ns("int f();"),
      B: '#pragma GCC optimize("O0")\n' + ns("int g();")},
     {"host/m/b.cpp is compiled alone"}),
    ("a header whose braces do not balance outside its #if branches",
     {A: inc("host/m/odd.h", ns("int f();")),
      B: ns("int g();"),
      "host/m/odd.h": "#ifdef X\nnamespace x {\n#else\nnamespace y {\n"
                      "#endif\n}\n"},
     {"host/m/odd.h is not read for sure"}),
    ("a using-directive only one has",
     {A: ns("int f();") + "using namespace pairgibbs;\n",
      B: ns("int g();")},
     {"using namespace pairgibbs"}),
    ("the enumerators of an unscoped enumeration, but not of a scoped one",
     {A: anon("enum colour { red, green };",
              "enum class shade { dark, pale };"),
      B: anon("const int red = 1, dark = 2;")},
     {"red"}),
    ("a helper class and the other's call of that name",
     {A: anon("class solution {", " public:",
              "  solution(int n) : n_(n) {}", " private:", "  int n_;",
              "};"),
      B: ns("void solve() { auto s = solution(3); }")},
     {"solution"}),
    ("an alias and a template in one, named in the other",
     {A: anon("using matrix = std::vector<std::vector<double>>;",
              "template <typename T> T twice(T x) { return x + x; }"),
      B: ns("double f(double x) { return twice(x); }", "int matrix = 1;")},
     {"twice", "matrix"}),
]


def make_core(root, files):
    for path, text in files.items():
        p = Path(root) / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(textwrap.dedent(text))


class Clash(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_core(root, files)
                core = core_unity.Core(root)
                self.assertEqual(core.clash(A, B), expected)
                self.assertEqual(core.clash(B, A), expected)


class Groups(unittest.TestCase):
    @staticmethod
    def helper(n, name):
        return anon(f"int helper() {{ return {n}; }}") + \
            ns(f"int {name}() {{ return helper(); }}")

    FILES = {
        A: helper.__func__(1, "a"),
        B: helper.__func__(2, "b"),
        "host/m/c.cpp": ns("int c() { return 3; }"),
        "host/n/d.cpp": ns("int d() { return 4; }"),
        "capi/e.cpp": ns("int e() { return 5; }"),
    }

    def groups(self, cap):
        with tempfile.TemporaryDirectory() as root:
            make_core(root, self.FILES)
            core = core_unity.Core(root)
            return core_unity.groups(core, cap(core))

    def test_clashing_sources_apart_the_rest_each_to_the_smallest(self):
        self.assertEqual(self.groups(lambda core: 10**6),
                         [["capi/e.cpp", A, "host/n/d.cpp"],
                          [B, "host/m/c.cpp"]])

    def test_a_group_full_to_its_cap_takes_no_more(self):
        def cap(core):
            # a and e fill the first group; b and c the second.
            self.assertEqual(core.cost(A), core.cost(B))
            self.assertEqual(core.cost("capi/e.cpp"),
                             core.cost("host/m/c.cpp"))
            return core.cost(A) + core.cost("capi/e.cpp")
        self.assertEqual(self.groups(cap),
                         [["capi/e.cpp", A], [B, "host/m/c.cpp"],
                          ["host/n/d.cpp"]])

    def test_the_units_include_each_member_once_and_compile(self):
        with tempfile.TemporaryDirectory() as root:
            make_core(root, self.FILES)
            written = core_unity.write(core_unity.Core(root),
                                       Path(root) / "unity", 10**6)
            self.assertEqual([p.name for p in written],
                             ["unit-01.cpp", "unit-02.cpp"])
            included = [line for p in written
                        for line in p.read_text().splitlines()
                        if line.startswith("#include")]
            self.assertEqual(sorted(included),
                             sorted(f'#include "{m}"' for m in self.FILES))
            for p in written:
                r = subprocess.run(
                    [os.environ.get("CXX", "c++"), "-std=c++17", "-Wall",
                     "-Werror", "-fsyntax-only", "-I", root, str(p)],
                    capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
