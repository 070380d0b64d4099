"""`--virtual [BOARD]`: runs the command again in a child process with a virtual board on an emulated USB
bus (umockdev and the project's virtual board), so that no hardware is needed.

BOARD is a board description of the virtual board (usb2, usb3, usb3-marker, then ",key=value" items such
as width, height, format, serial). Two more keys describe the emulated machine rather than the board:
usbfs-mb=N (the kernel's usbfs memory limit, default 16 as in Linux) and node-mode=OCTAL (the permission of
the boards' /dev/bus/usb nodes, default 666)."""
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile

ON_VIRTUAL_BOARD = "PELLIX_CLI_VIRTUAL"
MACHINE_KEYS = {"usbfs-mb": "16", "node-mode": "666"}
PRELOAD = "libpellix_vboard_preload.so"


def split_description(description):
    """(board description for the virtual board, the emulated machine's settings)."""
    machine = dict(MACHINE_KEYS)
    items = []
    for item in description.split(","):
        key, _, value = item.partition("=")
        if key in machine:
            machine[key] = value
        else:
            items.append(item)
    return ",".join(items), machine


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


def run_on_virtual_board(description, argv):
    """Runs `pellix argv` with the described virtual board attached; returns its exit status."""
    board, machine = split_description(description)
    preload = preload_library()
    if preload is None:
        raise RuntimeError("the virtual board is not built or installed (%s not found)" % PRELOAD)
    wrapper = shutil.which("umockdev-wrapper")
    if wrapper is None:
        raise RuntimeError("umockdev is not installed (Debian: apt-get install umockdev)")
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    module_folder = os.path.dirname(importlib.util.find_spec("PellixSDK").origin)
    with tempfile.TemporaryDirectory(prefix="pellix-virtual.") as tmp:
        env = dict(os.environ)
        env.update({
            ON_VIRTUAL_BOARD: "usbfs-mb=%s,node-mode=%s" % (machine["usbfs-mb"], machine["node-mode"]),
            "VBOARD_BOARDS": board, "TMPDIR": tmp,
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
        try:
            return child.wait()
        finally:
            signal.signal(signal.SIGINT, previous)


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
