"""Fixtures of the multi-board tests: an emulated bus to put virtual boards on."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "virtual_board"))
import virtual_board as vb  # noqa: E402  (found beside the sources, not installed)


@pytest.fixture
def bus():
    with vb.Bus() as emulated:
        yield emulated


def attach(bus, spec):
    return bus.attach(vb.BoardConfig.parse(spec))
