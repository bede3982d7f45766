"""The compiled part of icsaddle: the project's own library, from the repository's src/, with the
glue in python/src/core.cpp. The library's subsystems are those that the study library links,
transitively, as the repository's CMakeLists.txt declares them, so that a subsystem added there
is compiled here too."""

import os
import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# The library's floating-point flags: no fused multiply-add, no fast-math, so that every double
# equals the command line's.
FP_FLAGS = ["-ffp-contract=off", "-fno-fast-math"]


def subsystems(top):
    """The subsystem `top` and every subsystem it links, transitively, in CMakeLists.txt."""
    cmake = (ROOT / "CMakeLists.txt").read_text()
    links = {}
    for name, deps in re.findall(r"icsaddle_subsystem\((\w+)([^)]*)\)", cmake):
        links[name] = re.findall(r"icsaddle_(\w+)", deps)
    found, pending = [], [top]
    while pending:
        name = pending.pop(0)
        if name in found:
            continue
        found.append(name)
        pending.extend(links.get(name, []))
    return found


if not (ROOT / "src" / "study" / "study.h").exists():
    raise SystemExit(
        "icsaddle: the library's sources are not at " + str(ROOT / "src") +
        "; install from the repository's python/ folder (pip install ./python)")

# Sources as paths relative to this folder, as setuptools requires.
sources = ["src/core.cpp"]
# The study library, and the names of a run's stages that the progress subsystem gives.
for name in dict.fromkeys(subsystems("study") + subsystems("progress")):
    sources += sorted(os.path.relpath(p, HERE) for p in (ROOT / "src" / name).glob("*.cpp"))

ParallelCompile("ICSADDLE_BUILD_JOBS", default=8).install()

setup(
    ext_modules=[
        Pybind11Extension(
            "icsaddle._core",
            sources,
            include_dirs=[os.path.relpath(ROOT / "src", HERE)],
            cxx_std=17,
            extra_compile_args=FP_FLAGS + ["-pthread"],
            extra_link_args=["-pthread"],
            libraries=["csv"],
        )
    ],
    cmdclass={"build_ext": build_ext},
)
