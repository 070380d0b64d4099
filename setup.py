"""The wheel's build: the project's own CMake build and install rules, with setuptools only packing the result.

`pip wheel --no-build-isolation --no-deps .` configures and builds the tree with CMake (tests off) in
build-wheel/temp.*/cmake, installs it into a staging prefix there with `cmake --install`, and packs from that prefix:

    PellixSDK.cpython-311-TRIPLET.so   the one library (the module and the handle API)
    pellix/                            the Python layer, with the page of `pellix serve`
    pellix/libpellix_vboard*.so        the virtual board, where the module's `--virtual` looks for it

and the `pellix` command as a console script (pyproject.toml). The interpreter that runs pip decides the
wheel's tags, so an aarch64 wheel is built by the aarch64 interpreter (under qemu-aarch64 on x86_64) with the
cross toolchain given in PELLIX_CMAKE_ARGS; the library built must be the one that interpreter imports.

Environment:
    PELLIX_WHEEL_BUILD_DIR   an existing CMake build folder to build and install from instead (it is
                             built, never configured again, so its options stay as they are); setuptools'
                             folders then go to its wheel/
    PELLIX_CMAKE_ARGS        more arguments for configuring build-wheel/ (e.g. the toolchain file)
    PELLIX_BUILD_JOBS        parallel build jobs (default: the processors, at most 4)
"""
import os
import re
import shlex
import shutil
import subprocess
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = "PellixSDK"
# The existing build folder to pack (PELLIX_WHEEL_BUILD_DIR), or None.
REUSED_BUILD = os.path.abspath(os.environ["PELLIX_WHEEL_BUILD_DIR"]) if os.environ.get("PELLIX_WHEEL_BUILD_DIR") else None


def project_version():
    """The version in CMakeLists.txt's project(), the one the library and `pellix.__version__` carry."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        found = re.search(r"^project\(PellixSDK VERSION ([0-9.]+)", cmake_lists.read(), re.MULTILINE)
    if found is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def run(command):
    print("wheel: " + " ".join(shlex.quote(part) for part in command), flush=True)
    subprocess.run(command, check=True)


class CMakeBuild(build_ext):
    """Builds the module and everything the wheel carries through CMake, then copies it from a staged install."""

    def build_extension(self, ext):
        build_dir = REUSED_BUILD
        if build_dir:
            if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
                raise RuntimeError("PELLIX_WHEEL_BUILD_DIR=%s is not a configured CMake build folder" % build_dir)
        else:
            build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
            run(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DPELLIX_TESTS=OFF"]
                + shlex.split(os.environ.get("PELLIX_CMAKE_ARGS", "")))
        jobs = os.environ.get("PELLIX_BUILD_JOBS") or str(min(4, os.cpu_count() or 1))
        run(["cmake", "--build", build_dir, "-j", jobs])
        stage = os.path.join(os.path.abspath(self.build_temp), "stage")
        shutil.rmtree(stage, ignore_errors=True)
        run(["cmake", "--install", build_dir, "--prefix", stage])
        self.pack(stage, os.path.abspath(self.build_lib))

    def pack(self, stage, target):
        """Copies the staged library, Python layer and virtual board into the wheel's tree."""
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        python_dir = os.path.join(stage, "lib", "python3.11", "dist-packages")
        staged_module = [name for name in os.listdir(python_dir) if name.startswith(MODULE + ".")]
        if staged_module != [MODULE + suffix]:
            # The wheel would carry a module its own interpreter cannot import (a cross build run by the
            # build machine's interpreter, or another Python version).
            raise RuntimeError("the build made %s, but this interpreter imports %s: run pip with the target's "
                               "interpreter" % (", ".join(staged_module) or "no module", MODULE + suffix))
        module = os.path.join(target, MODULE + suffix)
        os.makedirs(target, exist_ok=True)
        # The staged module is a link to the library file under lib/: the wheel holds the file itself.
        shutil.copyfile(os.path.realpath(os.path.join(python_dir, staged_module[0])), module)
        package = os.path.join(target, "pellix")
        shutil.rmtree(package, ignore_errors=True)
        shutil.copytree(os.path.join(python_dir, "pellix"), package,
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        board_dir = os.path.join(stage, "lib", "pellix")
        if not os.path.isfile(os.path.join(board_dir, "libpellix_vboard_preload.so")):
            raise RuntimeError("the install holds no virtual board in %s" % board_dir)
        for name in sorted(os.listdir(board_dir)):
            # Installed with the run path $ORIGIN, so the preload library finds the board library beside it.
            shutil.copyfile(os.path.join(board_dir, name), os.path.join(package, name))


# setuptools' own folders (and the staged install): beside the reused CMake build, which keeps wheels built
# from different builds of one tree apart, else build-wheel/. Never build/, the README's CMake build folder.
WORK = os.path.join(REUSED_BUILD, "wheel") if REUSED_BUILD else os.path.join(HERE, "build-wheel")
# setuptools writes the package's metadata there before the build starts.
os.makedirs(WORK, exist_ok=True)
setup(
    version=project_version(),
    # Everything comes from the CMake install; setuptools looks for no packages of its own.
    packages=[],
    ext_modules=[Extension(MODULE, sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}},
)
