// Arbitrary camera configurations through InitCameraPara and InitVideoBuff, with arbitrary board answers to
// the board-information requests they make: a configuration is taken or refused, and a taken one gets six
// slots that hold the largest frame its format can deliver.
#include <cstring>

#include "fuzz_board.h"

namespace {

// Slots beyond this size (and short of the 32-bit limit, where the configuration gets no slots at all) are
// left out: allocating them would test the machine's memory rather than the sizing.
constexpr Uint64 SLOT_LIMIT = 8u << 20;
constexpr Uint64 PACKET_SIZE = 1024;  // as KxBoardFuzzAccess::Open sets it

Uint64 LargestFrame(const PellixCfg &cfg)
{
    Uint32 u32Mode;
    std::memcpy(&u32Mode, &cfg.emImageFmtMode, sizeof u32Mode);
    Uint64 u64Pixels = static_cast<Uint64>(cfg.u32Width) * cfg.u32Height;
    if (u32Mode == FORMAT_MODE_RGB || u32Mode == FORMAT_MODE_YUV)
        return u64Pixels * 2;
    if (u32Mode == FORMAT_MODE_RAW_D || u32Mode == FORMAT_MODE_MON_D)
        return u64Pixels * cfg.u8PixelBytes * 2;
    return u64Pixels * cfg.u8PixelBytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::QuietStdout();
    return 0;
}

// Input layout: the PellixCfg record's bytes as they are, then the board's answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PellixCfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    std::memcpy(&cfg, data, size < sizeof cfg ? size : sizeof cfg);
    fuzz::Input in(data + (size < sizeof cfg ? size : sizeof cfg), size < sizeof cfg ? 0 : size - sizeof cfg);
    fuzz::Board() = &in;
    KxUsbCameraLib cam;
    KxBoardFuzzAccess::Open(cam);
    const Uint64 u64Largest = LargestFrame(cfg);
    const bool beyond32Bits = u64Largest + PACKET_SIZE - 1 > UINT32_MAX;
    if (KxBoardFuzzAccess::InitCameraPara(cam, &cfg) == USB_CAMERA_NO_ERROR && (u64Largest <= SLOT_LIMIT || beyond32Bits) &&
        KxBoardFuzzAccess::InitVideoBuff(cam) == USB_CAMERA_NO_ERROR) {
        if (beyond32Bits)
            fuzz::Violated("slots for a frame size beyond 32 bits");
        if (KxBoardFuzzAccess::BufferSize(cam) < u64Largest)
            fuzz::Violated("slot smaller than the largest frame of the format");
        for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
            if (KxBoardFuzzAccess::SlotData(cam, i) == nullptr)
                fuzz::Violated("a taken configuration without all six slots");
            // The last byte of every slot must be the slot's own.
            const_cast<volatile Uint8 *>(KxBoardFuzzAccess::SlotData(cam, i))[KxBoardFuzzAccess::BufferSize(cam) - 1] = 0;
        }
    }
    KxBoardFuzzAccess::Close(cam);
    return 0;
}
