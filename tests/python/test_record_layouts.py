"""Every ctypes mirror of a C record has the compiler's layout of that record: its size, each field's name,
offset and size in order, and as many initialisers (an array counting one per element), so a field added,
removed, moved or retyped on either side fails here instead of reading garbage. The board facts the layer
reads from the library's exported tables come out as the driver knows them."""
import ctypes
import json
import os

import pytest

import virtual_board as vb
from pellix import _native, _records

MIRRORS = dict(_records.MIRRORS, vb_board_config=vb.BoardConfig, vb_control_record=vb._ControlRecord)


@pytest.fixture(scope="module")
def layouts():
    """The compiler's layouts, as the build's probe wrote them."""
    path = os.path.join(os.environ.get("PELLIX_BUILD_DIR", "build"), "record_layouts.json")
    with open(path) as source:
        return json.load(source)


def initialisers(mirror):
    """How many initialisers the C aggregate of `mirror` takes: one per field, one per element of an array."""
    return sum(kind._length_ if issubclass(kind, ctypes.Array) else 1 for _, kind in mirror._fields_)


def layout_of(mirror):
    return {"size": ctypes.sizeof(mirror), "initialisers": initialisers(mirror),
            "fields": [[name, getattr(mirror, name).offset, getattr(mirror, name).size]
                       for name, _ in mirror._fields_]}


def test_every_c_record_has_a_mirror_and_every_mirror_a_c_record(layouts):
    assert sorted(layouts) == sorted(MIRRORS)


@pytest.mark.parametrize("c_name", sorted(MIRRORS))
def test_mirror_has_the_compilers_layout(layouts, c_name):
    assert layout_of(MIRRORS[c_name]) == layouts[c_name]


class _Cfg(ctypes.Structure):
    _fields_ = [("u32CameraType", ctypes.c_uint32), ("u16Vid", ctypes.c_uint16), ("u32Width", ctypes.c_uint32)]


@pytest.mark.parametrize("fields, what", [
    ([("u32CameraType", ctypes.c_uint32), ("u16Vid", ctypes.c_uint16), ("u16Pad", ctypes.c_uint16),
      ("u32Width", ctypes.c_uint32)], "a field added in the padding"),
    ([("u32CameraType", ctypes.c_uint32), ("u32Width", ctypes.c_uint32)], "a field removed"),
    ([("u16Vid", ctypes.c_uint16), ("u32CameraType", ctypes.c_uint32), ("u32Width", ctypes.c_uint32)],
     "two fields swapped"),
    ([("u32CameraType", ctypes.c_uint32), ("u16Vid", ctypes.c_uint8), ("u32Width", ctypes.c_uint32)],
     "a field retyped within its padding"),
])
def test_a_changed_record_differs(fields, what):
    changed = type("Changed", (ctypes.Structure,), {"_fields_": fields})
    assert layout_of(changed) != layout_of(_Cfg), what


def test_board_facts_are_read_from_the_library():
    products = _native.products()
    assert {(product.idVendor, product.idProduct) for product in products} == _native.usb_ids()
    assert (_native.USB3_PRODUCTS, _native.MARKER_USB3_PRODUCTS) == ({0x0D51, 0x0D52}, {0x0D52})
    assert (_native.CPLD_ADDR, _native.CPLD_VERSION_REG, _native.CPLD_DATE_REGS) == (0x46, 0, (5, 6, 7))
