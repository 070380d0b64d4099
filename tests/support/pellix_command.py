"""The pellix command run as a user runs it: a child process with the build's module and the source's
package, no emulated tree inherited (each run puts a virtual board of its own under it with --virtual)."""
import os
import subprocess
import sys
from collections import namedtuple

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))
BUILD = os.environ.get("PELLIX_BUILD_DIR", os.path.join(SOURCE, "build"))

Run = namedtuple("Run", "status out err")


def environment():
    """The user's environment: the build's module and the source's package, no emulated tree inherited."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("UMOCKDEV_DIR", "LD_PRELOAD", "PELLIX_CLI_VIRTUAL", "VBOARD_BOARDS")}
    env["PYTHONPATH"] = os.pathsep.join([BUILD, os.path.join(SOURCE, "Python_SDK")])
    return env


def command_runner(folder, timeout):
    """run(*args, timeout=...) runs `python3 -m pellix ARGS` in `folder`; returns its status, stdout, stderr."""
    def run(*args, timeout=timeout):
        done = subprocess.run([sys.executable, "-m", "pellix"] + list(args), cwd=folder, env=environment(),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        return Run(done.returncode, done.stdout, done.stderr)
    return run


def start_pellix(folder, *args):
    """`pellix ARGS` started in a session of its own (so that the whole group can be killed)."""
    return subprocess.Popen([sys.executable, "-m", "pellix"] + list(args), cwd=folder, env=environment(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
