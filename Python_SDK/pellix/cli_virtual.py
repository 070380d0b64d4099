"""`--virtual [BOARD]`: runs the command again in a child process with virtual boards on an emulated USB
bus (umockdev and the project's virtual board), so that no hardware is needed.

BOARD is a board description of the virtual board (usb2, usb3, usb3-marker, then ",key=value" items such
as width, height, format, serial; several boards separated by ";"). Two more keys describe the emulated
machine rather than a board: usbfs-mb=N (the kernel's usbfs memory limit, default 16 as in Linux) and
node-mode=OCTAL (the permission of the boards' /dev/bus/usb nodes, default 666); given for several boards,
the last one counts.

The word after a bare --virtual is its BOARD only if it reads as a board description (its first item, and
that of every ";" part, is a board kind or a key=value item); otherwise the option stands alone for the
default board and the word goes to the command (`pellix reg --virtual read ...`). --virtual=BOARD always
takes BOARD. Every --virtual adds its boards to the bus, in the order given; the boards' indexes follow
the bus's enumeration, which `pellix list` shows.
"""
import importlib.util
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

ON_VIRTUAL_BOARD = "PELLIX_CLI_VIRTUAL"
REPLAYED = "PELLIX_CLI_REPLAYED"   # the child's boards all replay this recording (the preload hides VBOARD_BOARDS)
MACHINE_KEYS = {"usbfs-mb": "16", "node-mode": "666"}
PRELOAD = "libpellix_vboard_preload.so"
DEFAULT_BOARD = "usb2"
BOARD_KINDS = ("usb2", "usb3", "usb3-marker")
# The kinds' default serials are these followed by 0...01; a board's position stands in for the 1.
SERIAL_PREFIXES = {"usb2": "VB0", "usb3": "VB3", "usb3-marker": "VB3M"}
OPTION = "--virtual"


def is_description(word):
    """Whether a command-line word reads as a board description (see the module's doc)."""
    return all(part.split(",")[0] in BOARD_KINDS or "=" in part.split(",")[0] for part in word.split(";"))


def _is_option(name):
    # argparse accepts any unambiguous abbreviation; "--v" and "--ve" could also be --version.
    return len(name) >= 4 and OPTION.startswith(name)


def take_options(argv):
    """(the board descriptions of every --virtual in argv, in order; argv without them). Raises ValueError
    for a --virtual= without a description. Nothing after "--" is looked at."""
    boards, rest = [], []
    i = 0
    while i < len(argv):
        word = argv[i]
        i += 1
        if word == "--":
            rest.extend(argv[i - 1:])
            break
        name, equals, value = word.partition("=")
        if not _is_option(name):
            rest.append(word)
        elif equals:
            if not value:
                raise ValueError("%s= needs a board description (e.g. %s=usb3,width=1280)" % (OPTION, OPTION))
            boards.append(value)
        elif i < len(argv) and is_description(argv[i]):
            boards.append(argv[i])
            i += 1
        else:
            boards.append(DEFAULT_BOARD)
    return boards, rest


def split_descriptions(descriptions):
    """(the boards for the virtual board, ";" between them; the emulated machine's settings)."""
    machine = dict(MACHINE_KEYS)
    boards = []
    for part in ";".join(descriptions).split(";"):
        items = []
        for item in part.split(","):
            key, _, value = item.partition("=")
            if key in machine:
                machine[key] = value
            else:
                items.append(item)
        boards.append(items)
    if len(boards) > 1:
        # Several boards of a kind would share its one default serial; each gets its own, by position.
        for position, items in enumerate(boards, 1):
            if items[0] in SERIAL_PREFIXES and not any(item.startswith("serial=") for item in items):
                prefix = SERIAL_PREFIXES[items[0]]
                items.append("serial=%s%0*d" % (prefix, 16 - len(prefix), position))
    return ";".join(",".join(items) for items in boards), machine


def preload_library():
    """The virtual board's preload library: beside the library file the module PellixSDK is (the build
    tree), or in its pellix/ folder (an installed tree)."""
    spec = importlib.util.find_spec("PellixSDK")
    if spec is None or spec.origin is None:
        return None
    folder = os.path.dirname(os.path.realpath(spec.origin))
    for candidate in (os.path.join(folder, PRELOAD), os.path.join(folder, "pellix", PRELOAD)):
        if os.path.isfile(candidate):
            return candidate
    return None


def emulated_tree_base():
    """The folder for the emulated tree: the temporary folder, unless it is too deep for the Unix socket
    umockdev serves each board's ioctls on (TREE/umockdev.XXXXXX/ioctl/dev/bus/usb/BBB/DDD, at most 107
    bytes), then /tmp."""
    base = tempfile.gettempdir()
    socket = os.path.join(base, "pellix-virtual.XXXXXXXX", "umockdev.XXXXXX", "ioctl/dev/bus/usb/001/001")
    return base if len(socket) < 108 else "/tmp"


def run_on_virtual_board(descriptions, argv):
    """Runs `pellix argv` with the described virtual boards attached; returns its exit status."""
    board, machine = split_descriptions(descriptions)
    preload = preload_library()
    if preload is None:
        raise RuntimeError("the virtual board is not built or installed (%s not found)" % PRELOAD)
    wrapper = shutil.which("umockdev-wrapper")
    if wrapper is None:
        raise RuntimeError("umockdev is not installed (Debian: apt-get install umockdev)")
    check_file_size_limit()
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    module_folder = os.path.dirname(importlib.util.find_spec("PellixSDK").origin)
    with tempfile.TemporaryDirectory(prefix="pellix-virtual.", dir=emulated_tree_base()) as tmp:
        env = dict(os.environ)
        env.update({
            ON_VIRTUAL_BOARD: "usbfs-mb=%s,node-mode=%s" % (machine["usbfs-mb"], machine["node-mode"]),
            "VBOARD_BOARDS": board, "TMPDIR": tmp, REPLAYED: replayed_file(board),
            "PYTHONPATH": os.pathsep.join([package_parent, module_folder] +
                                          ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else [])),
        })
        preloads = ["libumockdev-preload.so.0", preload] + ([env["LD_PRELOAD"]] if env.get("LD_PRELOAD") else [])
        command = [wrapper, "env", "LD_PRELOAD=" + ":".join(preloads), sys.executable, "-m", "pellix"] + argv
        # A Ctrl-C reaches the child too (one process group): the child ends its stream and closes the
        # board while this process waits for it. Ignored only once the child runs, which would otherwise
        # inherit the ignored signal.
        child = subprocess.Popen(command, env=env)
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        # A SIGTERM for this process alone (a service manager's stop) ends the child the same way.
        previous_term = signal.signal(signal.SIGTERM, lambda *_: child.terminate())
        try:
            status = child.wait()
        finally:
            signal.signal(signal.SIGINT, previous)
            signal.signal(signal.SIGTERM, previous_term)
    if status == -signal.SIGXFSZ:
        # Python ignores the signal and gets an error instead: a program of the emulated machine was killed.
        limit = file_size_limit()
        raise RuntimeError("the virtual board stopped: one of its files went over the file size limit (ulimit -f%s)"
                           % ("" if limit is None else ", %d bytes" % limit))
    return status


def file_size_limit():
    """The process's file size limit (ulimit -f) in bytes, None when there is none."""
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    return None if limit == resource.RLIM_INFINITY else limit


def check_file_size_limit():
    """RuntimeError, in one line, when the process may write no file at all: the emulated machine is a tree
    of files."""
    if file_size_limit() == 0:
        raise RuntimeError("the virtual board cannot be set up: no file may be written (the file size limit, "
                           "ulimit -f, is 0)")


def prepare_emulated_machine():
    """In the child: gives the emulated machine the usbfs limit and node permissions it was described with."""
    settings = dict(item.partition("=")[::2] for item in os.environ[ON_VIRTUAL_BOARD].split(","))
    root = os.environ.get("UMOCKDEV_DIR")
    if not root:
        return
    parameters = os.path.join(root, "sys", "module", "usbcore", "parameters")
    os.makedirs(parameters, exist_ok=True)
    with open(os.path.join(parameters, "usbfs_memory_mb"), "w") as limit:
        limit.write(settings["usbfs-mb"] + "\n")
    mode = int(settings["node-mode"], 8)
    usb = os.path.join(root, "dev", "bus", "usb")
    for folder, _, names in os.walk(usb):
        for name in names:
            os.chmod(os.path.join(folder, name), mode)


def on_virtual_board():
    return ON_VIRTUAL_BOARD in os.environ


def replayed_file(board):
    """The recording the boards of `board` replay when every one of them replays that one file (so that
    whichever board a command opens sends its frames), else ""."""
    files = {part.split(",")[0].partition("replay=")[2] for part in board.split(";")}
    return files.pop() if len(files) == 1 else ""


def replayed_recording():
    """In the child: the recording its virtual boards replay (replayed_file), or None."""
    return os.environ.get(REPLAYED) or None if on_virtual_board() else None
