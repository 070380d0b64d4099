"""Random call sequences through the module: whatever the functions, argument types and values, handles
(open, closed, foreign, boardless) and threads, every call returns or raises, and frame and data views kept
past del, setCamCfg and close stay readable. Run under ASan, a read of freed memory ends the run.

PELLIX_PROPERTY_EXAMPLES sets the number of examples per test (a short run by default)."""
import ctypes
import os
import threading

import pytest
from hypothesis import HealthCheck, Phase, given, settings, strategies as st

import PellixSDK
from conftest import attach, make_cfg, vb
from test_arguments import PARAMETERS, foreign_capsule
from test_controls import Control

EXAMPLES = int(os.environ.get("PELLIX_PROPERTY_EXAMPLES", "25"))
# No shrinking: every example opens cameras, so shrinking a failure would outlast the run's time bound; the
# failing example is reported as it was drawn.
SETTINGS = settings(max_examples=EXAMPLES, deadline=None, database=None, phases=[Phase.generate],
                    suppress_health_check=list(HealthCheck))

# Lengths and time-outs stay small enough that one call ends quickly; huge values get their own tests.
SMALL = st.integers(min_value=-2, max_value=300)
INTEGERS = st.one_of(SMALL, st.integers(min_value=-2**70, max_value=2**70), st.sampled_from(
    [0, 255, 256, 1008, 1023, 1024, 2**16, 2**31 - 1, 2**31, 2**32, 2**63, -2**31]))
SCALARS = st.one_of(INTEGERS, st.floats(allow_nan=True), st.none(), st.booleans(), st.text(max_size=8),
                    st.binary(max_size=40), st.lists(st.integers(-300, 300), max_size=40))

SCRIPTS = [
    b"function f(v) return writeReg(0x3060, v) end",
    b"function f(v) local s, r = readReg(v) t = {1, 2, 3} return GetVR(0xF7, 0, 0, 3, t) end",
    b"function f(v) return SendVR(v, v, v, v, {v, v, v}) end",
    b"function f(v) ctrl_state = debug.upvalueid(f, 1) return writeReg(1, 1) end",
    b"function f(v) ctrl_state = v return readReg(1) end",
    b"function f(v) error(v) end",
    b"function f(v",
    b"f = 5",
    b"function f(v) return GetVR(1, 0, 0, 17, {}) end",
    b"function f(v) for i = 1, 20000 do end return SendVR(1, 0, 0, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "
    b"12, 13, 14, 15, 16, 17}) end",
]


@st.composite
def control_arrays(draw):
    count = draw(st.integers(0, 4))
    array = (Control * max(count, 1))()
    for record in array:
        record.min, record.max = draw(st.integers(-2**63, 2**63 - 1)), draw(st.integers(-2**63, 2**63 - 1))
        record.func = draw(st.sampled_from([b"f", b"g", b"print", b"x" * 127]))
        record.code = draw(st.sampled_from(SCRIPTS))
    pointer = ctypes.pointer(array[0]) if count else draw(st.sampled_from([None, ctypes.POINTER(Control)()]))
    return pointer, count


def configurations():
    sizes = st.sampled_from([(640, 480), (64, 48), (1, 1), (0, 0), (1920, 1080), (3, 5)])
    formats = st.sampled_from([PellixSDK.FORMAT_MODE_RAW, PellixSDK.FORMAT_MODE_RGB, PellixSDK.FORMAT_MODE_YUV,
                               PellixSDK.FORMAT_MODE_JPG, PellixSDK.FORMAT_MODE_MON,
                               PellixSDK.FORMAT_MODE_RAW_D, PellixSDK.FORMAT_MODE_MON_D, 99, -1])
    return st.builds(lambda size, fmt, pixel, mode, level: make_cfg(
        u32Width=size[0], u32Height=size[1], emImageFmtMode=fmt, u8PixelBytes=pixel, emI2cMode=mode,
        u32TransLvl=level), sizes, formats, st.integers(0, 4), st.integers(-1, 6), st.integers(0, 300))


class Session:
    """Handles of every kind and everything the calls returned, kept to be read at the end."""

    def __init__(self, handles):
        self.handles = handles
        self.kept = []

    def keep(self, result):
        for item in result if isinstance(result, tuple) else (result,):
            if isinstance(item, memoryview):
                self.kept.append(item)
            elif isinstance(item, tuple):
                self.keep(item)

    def read_everything(self):
        for view in self.kept:
            bytes(view)


def argument(draw, session, name):
    if name == "handle":
        return draw(st.sampled_from(session.handles))
    if name == "cfg":
        return draw(st.one_of(configurations(), st.just({}), SCALARS))
    if name == "controls":
        return draw(st.one_of(st.just(session.controls[0]), SCALARS))
    if name == "controls_length":
        return draw(st.one_of(st.just(session.controls[1]), SMALL))
    if name == "time_out":
        # A time-out of 0 or less has no bound: a continuous single frame on a configuration whose frames never
        # fit spins for ever, and a trigger-mode one waits for ever for a trigger (left to the single-frame
        # code's own tests).
        return draw(st.integers(1, 50))
    if name in ("u8Len", "buffsize", "length"):
        return draw(st.one_of(SMALL, st.sampled_from([2**16, 2**20, 2**32, -1])))
    if name == "func_name":
        return draw(st.one_of(st.sampled_from(["f", "g", "print", "nothing"]), SCALARS))
    if name == "usbIdx":
        return draw(st.one_of(st.just(200), SMALL))
    return draw(SCALARS)


def one_call(draw, session, names):
    name = draw(st.sampled_from(names))
    session.controls = draw(control_arrays())
    args = [argument(draw, session, p) for p in PARAMETERS[name]]
    if draw(st.integers(0, 9)) == 0:
        args = args[:draw(st.integers(0, len(args)))] + draw(st.lists(SCALARS, max_size=2))
    return name, args


def run_calls(session, calls):
    for name, args in calls:
        try:
            result = getattr(PellixSDK, name)(*args)
        except (TypeError, ValueError, OverflowError, KeyError, AttributeError, MemoryError):
            continue
        if name in ("Py_Pellix_open", "Py_Pellix_autoopen"):
            session.handles.append(result[1])
        session.keep(result)
        if name == "Py_Pellix_registerCtrls" and args:
            session.kept_controls = args[1]


# Every function but the scan and the opens, which would take the board the other handles use.
CAMERA_FUNCTIONS = [name for name, params in PARAMETERS.items() if params[0] == "handle"]


@pytest.fixture(scope="module")
def boards():
    with vb.Bus() as bus:
        attach(bus, "usb2", serial=b"VB-PROPERTY-0001", width=64, height=48)
        attach(bus, "usb3,format=yuv", serial=b"VB-PROPERTY-0002", width=64, height=48)
        yield bus


def open_handles():
    handles = []
    for index in (0, 1):
        status, handle, _ = PellixSDK.Py_Pellix_open(make_cfg(u32Width=64, u32Height=48), index)
        handles.append(handle)
    _, closed, _ = PellixSDK.Py_Pellix_open(make_cfg(), 200)
    PellixSDK.Py_Pellix_close(closed)
    _, boardless, _ = PellixSDK.Py_Pellix_open(make_cfg(), 200)
    return handles, [closed, boardless, foreign_capsule(), None, 0, "handle"]


def close_all(handles):
    for handle in handles:
        try:
            PellixSDK.Py_Pellix_close(handle)
        except ValueError:
            pass


@SETTINGS
@given(st.data())
def test_random_calls_on_every_kind_of_handle(boards, data):
    cameras, others = open_handles()
    session = Session(cameras + others)
    try:
        calls = [one_call(data.draw, session, CAMERA_FUNCTIONS) for _ in range(data.draw(st.integers(1, 30)))]
        run_calls(session, calls)
    finally:
        close_all(session.handles)
    session.read_everything()


@SETTINGS
@given(st.data())
def test_threads_on_separate_cameras_and_on_one(boards, data):
    cameras, others = open_handles()
    # The second camera and the other handles: a thread of anything. The first camera:
    # the pairings its driver allows beside each other (capture beside read, del and reconfiguration), and
    # calls that keep the lock.
    beside_capture = ["Py_Pellix_readImage", "Py_Pellix_del", "Py_Pellix_availableImage", "Py_Pellix_setCamCfg",
                      "Py_Pellix_registerCtrls", "Py_Pellix_setCtrl"]
    plans = []
    for handles in ([cameras[1]] + others,):
        session = Session(handles)
        plans.append((session, [one_call(data.draw, session, CAMERA_FUNCTIONS)
                                for _ in range(data.draw(st.integers(1, 15)))]))
    shared = Session([cameras[0]])
    PellixSDK.Py_Pellix_beginCaptureImage(cameras[0])
    plans.append((shared, [("Py_Pellix_captureImage", [cameras[0]]) for _ in range(20)]))
    plans.append((shared, [one_call(data.draw, shared, beside_capture) for _ in range(15)]))
    failures = []

    def run(session, calls):
        try:
            run_calls(session, calls)
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=run, args=plan) for plan in plans]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        close_all(cameras + others + [h for session, _ in plans for h in session.handles])
    assert failures == []
    for session, _ in plans:
        session.read_everything()
