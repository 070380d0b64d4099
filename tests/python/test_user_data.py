"""User data and raw board-configuration requests through the module."""
import gc
import os
import resource

import pytest

import PellixSDK
from conftest import sent

NO_ERROR = PellixSDK.USB_CAMERA_NO_ERROR
SERIAL = b"VB-SERIAL-000001"


def read_only_bytes(view, length):
    assert type(view) is memoryview and view.readonly and view.format == "B" and view.ndim == 1
    assert len(view) == length


def test_serial_number_reads_back(board, camera):
    board.clear_log()
    status, datas = PellixSDK.Py_Pellix_readUserData(camera, 1008, 16)
    assert status == NO_ERROR and bytes(datas) == SERIAL
    read_only_bytes(datas, 16)
    assert [(r.bm_request_type, r.b_request, r.w_value, r.w_index, r.w_length) for r in sent(board)] == [
        (0xC0, 0xF7, 0x1FF0, 0x1000, 16)]


# (address, length, status, request (wValue, wLength) or None, view length)
READS = [
    (1009, 16, PellixSDK.USB_USERDATA_ADDR_ERROR, None, 16),
    (0, 0, NO_ERROR, (0x1C00, 0), 0),
    (0, 256, NO_ERROR, (0x1C00, 0), 256),
    (65536 + 8, 4, NO_ERROR, (0x1C08, 4), 4),
]


@pytest.mark.parametrize("address, length, status, sent_request, view_length", READS)
def test_reads_take_the_low_bits_and_always_give_the_requested_length(board, camera, address, length, status,
                                                                      sent_request, view_length):
    board.clear_log()
    result, datas = PellixSDK.Py_Pellix_readUserData(camera, address, length)
    assert result == status
    read_only_bytes(datas, view_length)
    reads = [(r.w_value, r.w_length) for r in sent(board, 0xF7)]
    assert reads == ([] if sent_request is None else [sent_request])


def test_read_view_owns_its_bytes(board, camera):
    datas = PellixSDK.Py_Pellix_readUserData(camera, 1008, 16)[1]
    PellixSDK.Py_Pellix_close(camera)
    gc.collect()
    assert datas.readonly and bytes(datas) == SERIAL


@pytest.mark.parametrize("datas", [b"abc", [0x61, 0x62, 0x63], (0x61, 0x62, 0x63), bytearray(b"abcdef")])
def test_write_sends_length_bytes_of_datas(board, camera, datas):
    board.clear_log()
    assert PellixSDK.Py_Pellix_writeUserData(camera, 0, 3, datas) == NO_ERROR
    assert [(r.bm_request_type, r.w_value, r.w_index, r.data) for r in sent(board, 0xF8)] == [
        (0x40, 0x1C00, 0x0300, b"abc")]
    assert board.user_area()[:3] == b"abc"


def test_refused_writes_send_nothing(board, camera):
    board.clear_log()
    assert PellixSDK.Py_Pellix_writeUserData(camera, 0, 40, list(range(40))) == PellixSDK.USB_USERDATA_LEN_ERROR
    with pytest.raises(OverflowError) as info:
        PellixSDK.Py_Pellix_writeUserData(camera, 0, 2, [1, 256])
    assert str(info.value) == "value too large to convert to Uint8"
    assert sent(board) == []


# A write never sends more bytes than datas holds: (function, arguments after the handle)
SHORT_WRITES = [
    ("Py_Pellix_writeUserData", (0, 4, b"abc")),
    ("Py_Pellix_writeUserData", (0, 4, None)),
    ("Py_Pellix_writeUserData", (0, 4, [])),
    ("Py_Pellix_setboardConfig", (0xF8, 0x1C00, 0x0400, 4, b"abc")),
    ("Py_Pellix_setboardConfig", (0xF8, 0x1C00, 0x0400, 4, None)),
]


@pytest.mark.parametrize("name, rest", SHORT_WRITES)
def test_datas_shorter_than_the_length_is_refused_before_any_request(board, camera, name, rest):
    board.clear_log()
    with pytest.raises(ValueError) as info:
        getattr(PellixSDK, name)(camera, *rest)
    assert str(info.value) == "datas holds %d bytes, fewer than the 4 bytes to send" % len(rest[-1] or b"")
    assert sent(board) == []


def test_length_counts_by_its_low_8_bits(board, camera):
    board.clear_log()
    assert PellixSDK.Py_Pellix_writeUserData(camera, 0, 256, b"abc") == NO_ERROR
    assert [(r.w_index, r.data) for r in sent(board, 0xF8)] == [(0, b"")]


def test_board_config_requests(board, camera):
    board.clear_log()
    assert PellixSDK.Py_Pellix_setboardConfig(camera, 0xF8, 0x1C10, 0x0200, 0, b"zz") == NO_ERROR
    assert PellixSDK.Py_Pellix_setboardConfig(camera, 0x1F8, 0x1C10, 0x0200, 2, b"zz") == NO_ERROR
    status, datas = PellixSDK.Py_Pellix_getboardConfig(camera, 0x1F7, 0x1C10, 0x0200, 2)
    assert status == NO_ERROR and bytes(datas) == b"zz"
    read_only_bytes(datas, 2)
    assert [(r.bm_request_type, r.b_request, r.w_value, r.w_index, r.w_length, r.data) for r in sent(board)] == [
        (0x40, 0xF8, 0x1C10, 0x0200, 0, b""),
        (0x40, 0xF8, 0x1C10, 0x0200, 2, b"zz"),
        (0xC0, 0xF7, 0x1C10, 0x0200, 2, b"zz"),
    ]
    status, empty = PellixSDK.Py_Pellix_getboardConfig(camera, 0x80, 0, 0, 0)
    read_only_bytes(empty, 0)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_resident_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


# Far below the gigabytes that committing the whole buffer costs, far above what the test itself moves.
MEMORY_BOUND = 256 * 2**20

READERS = [
    lambda handle, length: PellixSDK.Py_Pellix_readUserData(handle, 0, length),
    lambda handle, length: PellixSDK.Py_Pellix_getboardConfig(handle, 0xF7, 0, 0, length),
]


@pytest.mark.parametrize("read", READERS)
def test_a_huge_length_costs_no_memory(boardless_handle, read):
    before = resident_bytes()
    status, datas = read(boardless_handle, 2**31 - 1)
    assert status in (PellixSDK.USB_USERDATA_LEN_ERROR, PellixSDK.USB_CAMERA_USB_CREATE_ERROR)
    assert len(datas) == 2**31 - 1 and datas[0] == datas[2**30] == datas[-1] == 0
    assert resident_bytes() - before < MEMORY_BOUND


@pytest.mark.parametrize("read", READERS)
def test_a_length_beyond_int_is_refused_before_any_allocation(boardless_handle, read):
    peak = peak_resident_bytes()
    with pytest.raises(OverflowError) as info:
        read(boardless_handle, 2**31)
    assert str(info.value) == "value too large to convert to int"
    assert peak_resident_bytes() - peak < MEMORY_BOUND
