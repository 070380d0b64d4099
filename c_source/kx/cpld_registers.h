// The board's CPLD as the driver uses it: its I2C address and its 8-bit registers (8-bit addresses), with the
// values the driver writes.
#ifndef PELLIX_KX_CPLD_REGISTERS_H
#define PELLIX_KX_CPLD_REGISTERS_H

#include "common.h"

constexpr Uint8 PELLIX_CPLD_ADDR = 0x46;

// Read-only: the CPLD's version, and from version 35 on its build date (year - 2000, month, day).
constexpr Uint32 PELLIX_CPLD_VERSION_REG = 0;
constexpr Uint32 PELLIX_CPLD_YEAR_REG = 5;
constexpr Uint32 PELLIX_CPLD_MONTH_REG = 6;
constexpr Uint32 PELLIX_CPLD_DAY_REG = 7;
// Written PELLIX_CPLD_CLOSE_VALUE when the board is closed.
constexpr Uint32 PELLIX_CPLD_CLOSE_REG = 1;
constexpr Uint32 PELLIX_CPLD_CLOSE_VALUE = 0x0F;
// The stream's control: a start writes RESET, HOLD, RUN; a stop RESET, HOLD; a reconfiguration HOLD.
constexpr Uint32 PELLIX_CPLD_STREAM_REG = 3;
constexpr Uint32 PELLIX_CPLD_STREAM_RESET = 0xC0;
constexpr Uint32 PELLIX_CPLD_STREAM_HOLD = 0x40;
constexpr Uint32 PELLIX_CPLD_STREAM_RUN = 0x00;
// Read and written back by the presence test: a register with no effect.
constexpr Uint32 PELLIX_CPLD_SCRATCH_REG = 4;
// Trigger mode: the trigger register, and the frame-ready flag that a trigger sets.
constexpr Uint32 PELLIX_CPLD_TRIGGER_REG = 8;
constexpr Uint32 PELLIX_CPLD_FRAME_READY_REG = 9;

#endif // PELLIX_KX_CPLD_REGISTERS_H
