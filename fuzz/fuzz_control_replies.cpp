// Arbitrary board answers to the driver's control requests: the firmware version, the CPLD's presence
// test, version and date, the clock exchange, user-data and board-configuration reads and register reads of
// every width (also the checked read, and a width that is none), each into a buffer of exactly the length
// the caller gives.
#include <memory>

#include "fuzz_board.h"

namespace {

// The caller's buffer, on the heap at exactly its length, so that a write beyond it is caught.
std::unique_ptr<Uint8[]> CallerBuffer(size_t length)
{
    return std::unique_ptr<Uint8[]>(new Uint8[length == 0 ? 1 : length]);
}

void ReadRegisters(KxUsbCameraLib &cam, fuzz::Input &in)
{
    using Read = Uint32 (KxUsbCameraLib::*)(Uint32, Uint32, Uint32 *);
    static const Read reads[] = {&KxUsbCameraLib::readReg_8_8, &KxUsbCameraLib::readReg_8_16,
                                 &KxUsbCameraLib::readReg_16_8, &KxUsbCameraLib::readReg_16_16,
                                 &KxUsbCameraLib::readReg_16_32};
    Uint32 u32Value = 0;
    (cam.*reads[in.Take(1) % 5])(in.Take(1), in.Take(2), &u32Value);
    cam.readSensorReg(in.Take(2), &u32Value);
    cam.readRegChecked(in.Take(1) % 6, in.Take(1), in.Take(2), &u32Value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::QuietStdout();
    return 0;
}

// Input layout: one byte per step choosing the next operation and its arguments, interleaved with the
// board's answers to the requests that operation makes (see libusb_control_transfer in fuzz_board.h).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    fuzz::Board() = &in;
    KxUsbCameraLib cam;
    KxBoardFuzzAccess::Open(cam);
    while (!in.Done()) {
        switch (in.Take(1) % 5) {
        case 0:
            KxBoardFuzzAccess::GetDeviceInfo(cam);
            break;
        case 1:
            KxBoardFuzzAccess::SyncTimer(cam);
            break;
        case 2: {
            const Uint16 u16Addr = static_cast<Uint16>(in.Take(2));
            const Uint8 u8Len = static_cast<Uint8>(in.Take(1));
            auto buffer = CallerBuffer(u8Len);
            cam.readUserData(u16Addr, u8Len, buffer.get());
            break;
        }
        case 3: {
            const Uint32 u32Size = in.Take(2) % 4097;
            auto buffer = CallerBuffer(u32Size);
            Uint32 u32Count = 0;
            cam.SendVRCommand(static_cast<Uint8>(in.Take(1)), 0x80, 0, 0, u32Size, buffer.get(), &u32Count);
            break;
        }
        default:
            ReadRegisters(cam, in);
            break;
        }
    }
    KxBoardFuzzAccess::Close(cam);
    return 0;
}
