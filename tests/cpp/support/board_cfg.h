// The camera configuration that matches a virtual board's stream, shared by the tests and the benchmarks.
#ifndef PELLIX_TEST_BOARD_CFG_H
#define PELLIX_TEST_BOARD_CFG_H

#include "common.h"
#include "virtual_board.h"

inline PellixCfg CfgFor(const vboard::BoardConfig &board, Uint32 u32TransLvl = 0)
{
    PellixCfg cfg{};
    cfg.u32Width = board.width;
    cfg.u32Height = board.height;
    cfg.u8PixelBytes = board.pixelBytes;
    cfg.u8PixelBits = static_cast<Uint8>(board.pixelBytes * 8);
    cfg.u32I2cAddr = board.sensors.empty() ? 0 : board.sensors[0];
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = static_cast<format_mode>(board.format);
    cfg.u32TransLvl = u32TransLvl;
    return cfg;
}

#endif // PELLIX_TEST_BOARD_CFG_H
