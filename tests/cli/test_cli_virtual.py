"""--virtual on the command line: the next word is a board only if it reads as one, --virtual=BOARD always,
and every --virtual adds its boards (each of a kind with a serial of its own)."""
import pytest

CASES = [
    # (command line, serials `pellix list` shows, sorted)
    (["list", "--virtual", "--virtual", "usb3"], ["VB00000000000001", "VB30000000000002"]),
    (["--virtual", "usb2", "list", "--virtual=usb2,serial=SECOND;usb3-marker"],
     ["SECOND", "VB00000000000001", "VB3M000000000003"]),
    (["list", "--virtual", "usb3,serial=ONLY"], ["ONLY"]),
]


def listed(out):
    """The serials of the rows `pellix list` printed."""
    return [line.split()[1] for line in out.splitlines()[1:]]


@pytest.mark.parametrize("args, serials", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_every_virtual_option_adds_its_boards(pellix, args, serials):
    run = pellix(*args)
    assert run.status == 0, run.err
    assert sorted(listed(run.out)) == serials


def test_a_word_that_is_no_board_goes_to_the_command(pellix):
    run = pellix("reg", "--virtual", "read", "0x46", "8_8", "4")
    assert (run.status, run.out) == (0, "0x00\n"), run.err


@pytest.mark.parametrize("args, message", [
    (["list", "--virtual="], "pellix: --virtual= needs a board description (e.g. --virtual=usb3,width=1280)"),
    (["list", "--virtual=usb2,colour=1"],
     "virtual board: bad board description 'usb2,colour=1': unknown key 'colour'"),
])
def test_bad_virtual_options_exit_2_with_one_line(pellix, args, message):
    run = pellix(*args)
    assert (run.status, run.err.splitlines()) == (2, [message])
