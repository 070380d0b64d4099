#!/usr/bin/python3
"""Scripted controls: two controls described in Python, their Lua scripts reaching the image sensor's
registers (readReg, writeReg) and the board itself through vendor requests (SendVR, GetVR).

    PYTHONPATH=build /usr/bin/python3 examples/controls.py [--gain 40] [--exposure 1200]
"""
import argparse
import logging
import sys

import pellix
from on_virtual_board import ensure_board

# readReg(reg) -> status, value and writeReg(reg, value) -> status reach the image sensor at the configured
# I2C address and register widths; values outside [min, max] are clamped before the script runs.
GAIN = pellix.Control("gain", 0, 63, 16, """
function gain(value)
    writeReg(0x3060, value)
end
""")

# SendVR(request, value, index, length, table) sends up to 16 bytes; GetVR(...) replaces the table's
# elements with the reply. Here: the exposure goes to the sensor, and a copy of its low byte into the
# board logic's scratch register 4 (request 0xD7 writes an 8-bit register, 0xD6 reads it and its I2C status).
EXPOSURE = pellix.Control("exposure", 1, 5000, 100, """
function set_exposure(value)
    local status = writeReg(0x3012, value)
    if status ~= 0 then error("exposure not written: status " .. status) end
    SendVR(0xD7, 0x4600, 0x0400, 1, {value % 256})
    local reply = {0, 0}
    GetVR(0xD6, 0x4600, 0x0400, 2, reply)
    if reply[1] ~= value % 256 then error("scratch register reads " .. reply[1]) end
end
""", func="set_exposure")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gain", type=int, default=40)
    parser.add_argument("--exposure", type=int, default=1200)
    args = parser.parse_args()
    logging.basicConfig(format="%(name)s: %(message)s")   # script errors arrive on "pellix.driver"
    ensure_board()
    with pellix.Camera() as cam:
        cam.register_controls([GAIN, EXPOSURE])
        cam.set_control("gain", args.gain)
        cam.set_control("exposure", args.exposure)
        print("gain register 0x%04X, exposure register 0x%04X" % (cam.sensor[0x3060], cam.sensor[0x3012]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
