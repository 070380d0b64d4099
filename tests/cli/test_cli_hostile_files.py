"""Files the pellix command is given that are not regular files, and a machine where files cannot be written:
each is refused at once, in one line, never by waiting for a writer or by exiting without a word."""
import os
import resource
import subprocess
import sys

import pytest

from pellix_command import environment

FILE_OPTIONS = [
    (["stream", "--seconds", "0.1", "--config"], 2, "pellix stream: %s: not a regular file"),
    (["info", "--config"], 2, "pellix info: %s: not a regular file"),
    (["serve", "--port", "0", "--controls"], 1, "pellix serve: cannot read the controls of %s: not a regular file"),
]


@pytest.mark.parametrize("args, status, message", FILE_OPTIONS, ids=[" ".join(a[:1] + a[-1:]) for a, _, _ in FILE_OPTIONS])
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_file_option_naming_a_fifo_or_a_device_is_refused_without_waiting(pellix, tmp_path, args, status, message,
                                                                            kind):
    name = str(tmp_path / "named") if kind == "fifo" else "/dev/zero"
    if kind == "fifo":
        os.mkfifo(name)
    run = pellix(*args, name, "--virtual", timeout=30)
    assert (run.status, run.out) == (status, ""), run
    assert run.err.splitlines() == [message % name]


@pytest.mark.parametrize("limit, message", [
    (0, "the virtual board cannot be set up: no file may be written (the file size limit, ulimit -f, is 0)"),
    (10, "the virtual board stopped: one of its files went over the file size limit (ulimit -f, 10 bytes)"),
])
def test_a_virtual_command_under_a_tiny_file_size_limit_says_why(tmp_path, limit, message):
    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    done = subprocess.run([sys.executable, "-m", "pellix", "list", "--virtual"], cwd=tmp_path, env=environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60, preexec_fn=small_files)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", "pellix list: %s\n" % message)
