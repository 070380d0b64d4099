"""`pellix doctor`: checks what makes USB cameras fail on Linux and says how to fix each: the kernel's usbfs
memory against what the stream's transfers need, the link speed each board negotiated against its USB type,
boards that share a bus (and so its bandwidth), the permission of its /dev/bus/usb node, and another process
holding the board."""
import grp
import os
import stat

from pellix import cli_usb
from pellix.bandwidth import capacity

USBFS_LIMIT = "/sys/module/usbcore/parameters/usbfs_memory_mb"
RULE = "60-pellix.rules"
PLUGDEV = "plugdev"
# The driver's transfers while streaming: TRANSFERS in flight of level x 2048 bytes (level 0: 128 KiB).
TRANSFERS = 32
TRANSFER_LEVEL_BYTES = 2048
LEVEL0_TRANSFER_BYTES = 0x20000


def transfer_bytes(level):
    return level * TRANSFER_LEVEL_BYTES if level else LEVEL0_TRANSFER_BYTES


def rule_file():
    """The udev rule beside the installed package (PREFIX/lib/udev/rules.d) or in the source tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, os.pardir, os.pardir, os.pardir, "udev", "rules.d", RULE),
                      os.path.join(here, os.pardir, os.pardir, "cmake", RULE)):
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return RULE


def check_usbfs(boards, level, report):
    need = len(boards or [None]) * TRANSFERS * transfer_bytes(level)
    try:
        with open(USBFS_LIMIT) as limit:
            megabytes = int(limit.read().strip())
    except (OSError, ValueError):
        return report(None, "usbfs memory: %s cannot be read (is usbcore loaded?)" % USBFS_LIMIT, None)
    if megabytes == 0:
        return report(True, "usbfs memory: no limit", None)
    text = "usbfs memory: %d MB allowed, %d board(s) x %d transfers of %d KiB (level %d) need %.1f MB" % (
        megabytes, max(len(boards), 1), TRANSFERS, transfer_bytes(level) // 1024, level,
        need / (1 << 20))
    if megabytes * (1 << 20) >= need:
        return report(True, text, None)
    enough = -(-need // (1 << 20))
    return report(False, text, "echo %d | sudo tee %s (for good: usbcore.usbfs_memory_mb=%d on the kernel "
                               "command line)" % (max(enough, 16), USBFS_LIMIT, max(enough, 16)))


def check_speed(board, report):
    usb3 = board.pid in cli_usb.USB3_PRODUCTS
    wanted = 5000 if usb3 else 480
    text = "board %d link: %g Mb/s, a USB %d board" % (board.index, board.speed_mbps, 3 if usb3 else 2)
    if board.speed_mbps >= wanted:
        return report(True, text, None)
    return report(False, text, "plug it into a USB %s port directly (no hub), with a USB %s cable"
                  % (("3", "3") if usb3 else ("2 or 3", "2")))


def check_shared_buses(boards, report):
    """Boards of one speed on one bus share what it carries: whether their streams fit depends on the
    sensors' rates, which only the streams show."""
    by_bus = {}
    for board in boards:
        by_bus.setdefault((board.bus, board.speed_mbps), []).append(board)
    for (bus, speed), sharing in sorted(by_bus.items()):
        if len(sharing) < 2:
            continue
        report(None, "bus %03d (%g Mb/s, about %.0f MB/s) is shared by boards %s: their streams together get "
                     "no more" % (bus, speed, capacity(speed) / 1e6, ", ".join(str(b.index) for b in sharing)),
               "pellix sync --fps N (or CameraGroup(fps=N)) says whether streams at the sensors' rate fit; "
               "a board on a bus of its own has the whole link")


def others_may_use(st):
    """True when a user other than root can read and write the node: its group plugdev or everyone."""
    if st.st_mode & (stat.S_IROTH | stat.S_IWOTH) == (stat.S_IROTH | stat.S_IWOTH):
        return True
    try:
        group = grp.getgrgid(st.st_gid).gr_name
    except KeyError:
        group = None
    return group == PLUGDEV and st.st_mode & (stat.S_IRGRP | stat.S_IWGRP) == (stat.S_IRGRP | stat.S_IWGRP)


def check_permission(board, report):
    try:
        st = os.stat(board.node)
    except OSError as error:
        return report(False, "board %d node %s: %s" % (board.index, board.node, error.strerror), None)
    text = "board %d node %s: %s uid %d gid %d" % (board.index, board.node, stat.filemode(st.st_mode),
                                                   st.st_uid, st.st_gid)
    install = ("sudo cp %s /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger, "
               "then sudo usermod -aG %s $USER and log in again" % (rule_file(), PLUGDEV))
    if os.geteuid() != 0:
        if os.access(board.node, os.R_OK | os.W_OK):
            return report(True, text, None)
        return report(False, text + ": no read and write permission", install)
    if others_may_use(st):
        return report(True, text, None)
    return report(False, text + ": only root can open it", install)


def holders(node):
    """(pid, name) of every other process with the node open."""
    targets = {os.path.realpath(node)}
    root = os.environ.get("UMOCKDEV_DIR")
    if root:
        targets.add(os.path.realpath(root + node))
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:  # a process may end while it is looked at, and others' fds may be closed to us
            links = {os.readlink("/proc/%s/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%s/fd" % pid)}
            if links & targets:
                with open("/proc/%s/comm" % pid) as comm:
                    found.append((int(pid), comm.read().strip()))
        except OSError:
            continue
    return found


def check_holders(board, report):
    found = holders(board.node)
    if not found:
        return report(True, "board %d: no other process has it open" % board.index, None)
    return report(False, "board %d is open in %s" % (board.index, ", ".join("%s (pid %d)" % (name, pid)
                                                                             for pid, name in found)),
                  "end that program first: one program at a time can stream from a board")


def run(print_line, level):
    """Runs every check for streams at transfer level `level`, one line each with its fix; returns 0 when
    nothing failed, 1 otherwise."""
    failed = []

    def report(ok, text, fix):
        print_line("%-4s %s" % ({True: "ok", False: "FAIL", None: "?"}[ok], text))
        if fix:
            print_line("     fix: " + fix)
        if ok is False:
            failed.append(text)

    boards = cli_usb.boards()
    check_usbfs(boards, level, report)
    if not boards:
        report(False, "no camera board found on the USB bus", "check the cable and the board's power; lsusb "
                                                              "should list it")
    for board in boards:
        check_speed(board, report)
        check_permission(board, report)
        check_holders(board, report)
    check_shared_buses(boards, report)
    print_line("%d problem(s) found" % len(failed) if failed else "no problem found")
    return 1 if failed else 0
