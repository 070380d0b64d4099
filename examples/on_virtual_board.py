"""For the examples: with no camera board attached, start the example again on a virtual board."""
import os
import sys

import PellixSDK
import pellix

HERE = os.path.dirname(os.path.abspath(__file__))
_MARK = "PELLIX_EXAMPLE_ON_VIRTUAL_BOARD"


def ensure_board(board="usb2"):
    """Returns when a board is attached; else runs this program again on a virtual board of kind `board`
    (virtual_board/run, from the source tree) and never returns. Exits 1 when neither is possible."""
    if pellix.list_boards():
        return
    runner = os.path.join(HERE, os.pardir, "virtual_board", "run")
    if os.environ.get(_MARK) or not os.access(runner, os.X_OK):
        sys.exit("no camera board found")
    print("no camera board found: starting again on a virtual board (%s)" % board, flush=True)
    os.environ[_MARK] = "1"
    # The runner preloads the virtual board of the build it is given (else build/ beside the sources): give
    # it the build the module came from, whose board library fits this interpreter.
    module_build = os.path.dirname(os.path.abspath(PellixSDK.__file__))
    if os.path.exists(os.path.join(module_build, "libpellix_vboard_preload.so")):
        os.environ["PELLIX_BUILD_DIR"] = module_build
    os.execv(runner, [runner, "--board", board, "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:])
