"""Compiles the pairgibbs core into the package, needing only a C and C++
compiler: the toolkit and its C API as pairgibbs/libpairgibbs_capi.so.0,
and the two sampler libraries beside it, each with the project's own export
map and floating-point flags, so that the numbers are the tool's bit for
bit.

The core's sources come from core/ and vendor/ in an sdist (made by
scripts/build-python-sdist.sh), or from the repository around this folder
(pip install ./python-package), with the header-only libraries from
Debian's dev packages. The toolkit and the C API are compiled as a few
translation units that each include several of their sources: core/unity
in an sdist, made by scripts/core_unity.py, which a build from the
repository runs itself. The third-party headers are included as system
headers, so that their warnings do not show, and the libraries carry no
debug information. PAIRGIBBS_BUILD_JOBS caps the parallel compiles
(default: one per core)."""
import concurrent.futures
import importlib.util
import os
import re
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# Floating-point order is part of the results: no fused multiply-adds, no
# reassociation. After the environment's CFLAGS, so that they win; so is
# -g0, as debug information would make the wheel some thirty times larger.
FP = ["-ffp-contract=off", "-fno-fast-math"]
COMMON = ["-std=c++17", "-O3", "-fvisibility=hidden",
          "-fvisibility-inlines-hidden", "-g0", *FP]
SAMPLER = [*COMMON[:-len(FP)], "-fno-exceptions", "-fno-rtti", *FP]
NOT_FOUND = ("pairgibbs: the core's sources are missing. Build from the "
             "repository (pip install ./python-package) or from an sdist "
             "made by scripts/build-python-sdist.sh.")


def layout():
    """The core's root, the folders of its third-party headers, and whether
    it is an sdist's copy."""
    if (HERE / "core").is_dir():
        return HERE / "core", [HERE / "vendor"], True
    tree = HERE.parent
    if all((tree / d).is_dir() for d in ("kernel", "host", "capi")) and \
            (tree / "scripts" / "core_unity.py").is_file():
        return tree, [Path("/usr/include/eigen3")], False
    raise SystemExit(NOT_FOUND)


def cmake_version(tree):
    text = (tree / "CMakeLists.txt").read_text()
    return re.search(r"^\s*VERSION\s+([0-9.]+)\s*$", text, re.M).group(1)


def sources(root, *folders):
    return sorted(str(p) for f in folders for p in (root / f).rglob("*.cpp"))


class build_core(build_ext):
    """Each extension is a plain shared library that ctypes loads, compiled
    in parallel with its own flags; see the extensions below."""

    def get_ext_filename(self, fullname):
        return fullname.replace(".", os.sep) + ".so.0"

    def build_extension(self, ext):
        root, vendor, bundled = layout()
        generated = self.generated_headers(root, bundled)
        out = self.get_ext_fullpath(ext.name)
        files = ext.sources_of(root, bundled, Path(self.build_temp))
        system = [f for v in vendor for f in ("-isystem", str(v))]
        objects = self.compile_all(files, ext.macros,
                                   ext.includes_of(root, generated),
                                   system + ext.flags)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        self.compiler.link_shared_object(
            objects, out, libraries=ext.link_libraries,
            target_lang=ext.link_language,
            extra_postargs=[
                f"-Wl,--version-script={root / ext.export_map}",
                "-Wl,--as-needed", "-Wl,-z,defs", "-Wl,--strip-debug",
                f"-Wl,-soname,{os.path.basename(out)}", *ext.link_flags])

    def generated_headers(self, root, bundled):
        """version.h as CMake makes it, from the package's version."""
        if bundled:
            return root / "generated"
        version = self.distribution.get_version()
        if cmake_version(root) != version:
            raise SystemExit(f"pairgibbs: pyproject.toml says version {version}"
                             f", CMakeLists.txt {cmake_version(root)}")
        dest = Path(self.build_temp) / "generated"
        header = dest / "host" / "util" / "version.h"
        header.parent.mkdir(parents=True, exist_ok=True)
        text = (root / "host" / "util" / "version.h.in").read_text()
        header.write_text(text.replace("@PROJECT_VERSION@", version).replace(
            "@PAIRGIBBS_SOVERSION@", version.split(".")[0]))
        return dest

    def compile_all(self, files, macros, includes, flags):
        jobs = int(os.environ.get("PAIRGIBBS_BUILD_JOBS", os.cpu_count() or 1))

        def one(path):
            return self.compiler.compile(
                [path], output_dir=self.build_temp, macros=macros,
                include_dirs=[str(i) for i in includes],
                extra_postargs=flags)[0]

        with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
            return list(pool.map(one, files))


class core_library(Extension):
    """A shared library of the core: its sources, flags and export map."""

    def __init__(self, name, folders, flags, macros, export_map,
                 link_language, link_libraries=(), link_flags=(),
                 unity=False):
        super().__init__(name, sources=[])
        self.folders, self.flags, self.macros = folders, flags, macros
        self.unity = unity
        self.export_map, self.link_language = export_map, link_language
        self.link_libraries = list(link_libraries)
        self.link_flags = list(link_flags)

    def sources_of(self, root, bundled, temp):
        """Its sources; with unity, the units that include them."""
        if not self.unity:
            return sources(root, *self.folders)
        if bundled:
            return sources(root, "unity")
        return [str(p) for p in unity(root, temp)]

    def includes_of(self, root, generated):
        return [root, root / "include", root / "kernel", generated]


def unity(tree, temp):
    """The units scripts/core_unity.py groups the repository's sources
    into, written below temp."""
    spec = importlib.util.spec_from_file_location(
        "core_unity", tree / "scripts" / "core_unity.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.write(module.Core(tree), temp / "unity", module.DEFAULT_CAP)


def sampler(name):
    # Linked as C: the samplers need neither the C++ runtime nor an
    # allocator, and every symbol must resolve against libc.
    return core_library(f"pairgibbs.lib{name}", ["kernel", name], SAMPLER,
                        [("PAIRGIBBS_BUILDING", None), ("NDEBUG", None)],
                        f"{name}/{name}.map", "c", link_libraries=["m"])


class sdist_of_stage(sdist):
    """An sdist must carry the core: only from the staged tree that
    scripts/build-python-sdist.sh assembles."""

    def run(self):
        if not (HERE / "core").is_dir():
            raise SystemExit("pairgibbs: make the sdist with "
                             "scripts/build-python-sdist.sh, which puts the "
                             "core beside this file")
        super().run()


setup(
    ext_modules=[
        core_library("pairgibbs.libpairgibbs_capi", ["host", "capi"], COMMON,
                     [("PAIRGIBBS_CAPI_BUILDING", None),
                      ("FMT_HEADER_ONLY", None), ("NDEBUG", None)],
                     "capi/pairgibbs_capi.map", "c++",
                     link_flags=["-pthread"], unity=True),
        sampler("pairtally"),
        sampler("pairscore"),
    ],
    cmdclass={"build_ext": build_core, "sdist": sdist_of_stage},
)
