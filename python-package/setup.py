"""Finds the installed pairgibbs C API with pkg-config and records its
library's absolute path in pairgibbs/_build_config.py, so that the package
needs no environment variable at run time."""
import os
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

LIBRARY = "libpairgibbs_capi.so.0"
HINT = ("Install the pairgibbs project first (cmake --build BUILD && "
        "cmake --install BUILD --prefix PREFIX) and point PKG_CONFIG_PATH at "
        "the directory holding pairgibbs-capi.pc (PREFIX/lib/pkgconfig or "
        "PREFIX/lib/x86_64-linux-gnu/pkgconfig).")


def pkg_config(*args):
    try:
        run = subprocess.run(
            ["pkg-config", "--print-errors", *args, "pairgibbs-capi"],
            capture_output=True, text=True)
    except FileNotFoundError:
        raise SystemExit("pairgibbs: pkg-config is not installed "
                         "(apt-get install pkg-config). " + HINT) from None
    if run.returncode != 0:
        raise SystemExit("pairgibbs: pkg-config does not find "
                         f"pairgibbs-capi ({run.stderr.strip()}). " + HINT)
    return run.stdout.strip()


def library():
    """The C API's library and version, checked against this package."""
    path = os.path.join(pkg_config("--variable=libdir"), LIBRARY)
    if not os.path.isfile(path):
        raise SystemExit(f"pairgibbs: {path} is missing. " + HINT)
    return os.path.realpath(os.path.dirname(path)) + "/" + LIBRARY, \
        pkg_config("--modversion")


class build_py_with_config(build_py):
    def run(self):
        path, version = library()
        wanted = self.distribution.get_version()
        if version != wanted:
            raise SystemExit(f"pairgibbs: this package is version {wanted} "
                             f"but pkg-config finds pairgibbs-capi {version}."
                             " " + HINT)
        super().run()
        target = os.path.join(self.build_lib, "pairgibbs", "_build_config.py")
        with open(target, "w") as f:
            f.write('"""Written at install time by setup.py."""\n'
                    f"LIBRARY = {path!r}\nVERSION = {version!r}\n")


setup(cmdclass={"build_py": build_py_with_config})
