#!/usr/bin/env bash
# Builds the wheel at the top of the tree with pip and the project's CMake build, installs it into a fresh
# virtual environment and uses it from outside the tree only: the module, the layer, the page of
# `pellix serve`, the virtual board and the `pellix` console script.
#
#   check_wheel.sh BUILD_DIR SOURCE_DIR [PYTHON]
#
# BUILD_DIR is built and installed from (never configured again). PYTHON (default /usr/bin/python3) builds
# the wheel and makes the environment: the aarch64 interpreter's launcher under qemu gives the aarch64 wheel.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
python=${3:-/usr/bin/python3}
work=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/pellix-wheel.XXXXXX")" && pwd)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The wheel, exactly as a user builds it; nothing is fetched (no index, no build isolation).
(cd "$src" && PELLIX_WHEEL_BUILD_DIR=$build PIP_NO_INDEX=1 "$python" -m pip wheel --no-build-isolation --no-deps \
  --no-cache-dir -w "$work/dist" .) > "$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; fail "pip wheel"; }
wheels=("$work"/dist/PellixSDK-*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || fail "pip wheel made no PellixSDK wheel: $(ls "$work/dist")"
wheel=${wheels[0]}
arch=$("$python" -c 'import sysconfig; print(sysconfig.get_platform().replace("-", "_"))')
[[ $(basename "$wheel") == PellixSDK-*-cp311-cp311-$arch.whl ]] || fail "the wheel's tags: $(basename "$wheel")"

# What the wheel holds: the one library as the module, the layer with its page, the virtual board, and
# neither the tree's tests nor its sources.
"$python" - "$wheel" <<'PY' || fail "the wheel's contents"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
wanted = ["pellix/__init__.py", "pellix/cli.py", "pellix/serve/static/index.html", "pellix/serve/static/app.js",
          "pellix/serve/static/style.css", "pellix/libpellix_vboard_preload.so", "pellix/libpellix_vboard.so"]
missing = [name for name in wanted if name not in names]
modules = [name for name in names if name.startswith("PellixSDK.cpython-311-") and name.endswith(".so")]
strays = [name for name in names if "__pycache__" in name or name.split("/")[0] in ("tests", "c_source", "build")]
entry = [name for name in names if name.endswith(".dist-info/entry_points.txt")]
scripts = zipfile.ZipFile(sys.argv[1]).read(entry[0]).decode() if entry else ""
print("wheel: %d files, module %s" % (len(names), modules))
problems = (["missing: " + " ".join(missing)] if missing else []) + \
    (["%d modules" % len(modules)] if len(modules) != 1 else []) + (["strays: " + " ".join(strays)] if strays else []) + \
    ([] if "pellix = pellix.cli:main" in scripts else ["no console script pellix"])
sys.exit("; ".join(problems) if problems else 0)
PY

# A fresh environment that sees Debian's numpy, PIL and aiohttp; pip from the system installs the wheel.
"$python" -m venv --system-site-packages --without-pip "$work/venv" > "$work/venv.log" 2>&1 \
  || { cat "$work/venv.log"; fail "venv"; }
venv_python=$work/venv/bin/python
"$venv_python" -m pip install --no-index --no-cache-dir "$wheel" > "$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "pip install"; }

# From outside the tree, with nothing of the build or the tree on any path.
outside() { (cd "$work" && env -u PYTHONPATH -u PELLIX_BUILD_DIR -u LD_LIBRARY_PATH "$@"); }
site=$(outside "$venv_python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
[[ $site == "$work/venv/"* ]] || fail "the environment's site folder is $site"
where=$(outside "$venv_python" -c 'import PellixSDK, pellix, os
print(os.path.realpath(PellixSDK.__file__)); print(os.path.realpath(pellix.__file__)); print(pellix.__version__)') \
  || fail "import PellixSDK, pellix: $where"
while read -r path; do
  [[ $path == "$site"/* ]] || fail "imported from outside the environment: $path"
done < <(head -n 2 <<< "$where")
# The page of `pellix serve` beside its package (the server takes it from its own folder).
for file in index.html app.js style.css; do
  [ -s "$site/pellix/serve/static/$file" ] || fail "pellix/serve/static/$file is not installed"
done
version=$(sed -n 's/^project(PellixSDK VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$(tail -n 1 <<< "$where")" = "$version" ] || fail "pellix.__version__ is $(tail -n 1 <<< "$where"), not $version"
# The module is the whole library: the handle API is exported from the same file.
outside "$venv_python" -c 'import ctypes, PellixSDK; ctypes.CDLL(PellixSDK.__file__).Pellix_open' \
  || fail "the module does not export the handle API"

# The console script.
command=$work/venv/bin/pellix
[ -x "$command" ] || fail "the wheel installed no pellix command"
help=$(outside "$command" --help 2>&1) || fail "pellix --help: $help"
grep -q "stream" <<< "$help" || fail "pellix --help lists no commands: $help"
shown=$(outside "$command" --version 2>&1) || fail "pellix --version: $shown"
grep -q "^pellix $version (package $site/pellix, module $site/PellixSDK" <<< "$shown" \
  || fail "pellix --version: $shown"

# Frames from a virtual board: the command's own --virtual (the board from the wheel), and a program under
# virtual_board/run given only the wheel's virtual board folder.
streamed=$(outside "$command" stream --virtual usb2,width=64,height=48 --width 64 --height 48 --seconds 0.5 2>&1) \
  || fail "pellix stream --virtual: $streamed"
grep -Eq "^total +[0-9.]+ s +[1-9][0-9]* frames .* lost 0 .* length errors 0$" <<< "$streamed" \
  || fail "pellix stream --virtual: $streamed"
mkdir "$work/board"
ln -s "$site"/pellix/libpellix_vboard*.so "$work/board/"
frames=$(outside env PELLIX_BUILD_DIR="$work/board" "$src/virtual_board/run" --board usb2,width=64,height=48 -- \
  "$venv_python" -c 'import pellix
with pellix.Camera(width=64, height=48) as cam:
    shapes = [f.array.shape for f in cam.frames(count=4)]
    print("frames", len(shapes), set(shapes), pellix.__file__)' 2>&1) || fail "streaming from the wheel: $frames"
grep -q "^frames 4 {(48, 64)} $site/pellix/__init__.py$" <<< "$frames" || fail "streaming from the wheel: $frames"
echo "wheel: $(basename "$wheel") builds, installs into a fresh environment and streams from there"
