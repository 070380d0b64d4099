// The host clock in 100 ns units, the exchange that pairs the board's clock with the host's UTC time, and
// what a frame's time is on the host's clocks.
#include <ctime>
#include <cstring>

#include "KxUsbCameraLib.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the clock records travel little-endian as laid out");

namespace {

constexpr Int64 TICKS_PER_SECOND = 10000000;
// 100 ns intervals from 1601-01-01 to 1970-01-01, both 00:00 UTC.
constexpr Int64 EPOCH_1601_TO_1970 = 116444736000000000;
constexpr Uint8 CLOCK_READ_REQUEST = 0xB0;
constexpr Uint8 CLOCK_PAIR_REQUEST = 0xB1;

Int64 MonotonicNs()
{
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return static_cast<Int64>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
}

} // namespace

Int64 gettimestamp()
{
    struct timespec stNow;
    if (clock_gettime(CLOCK_REALTIME, &stNow) != 0)
        return -1;
    return static_cast<Int64>(stNow.tv_sec) * TICKS_PER_SECOND + stNow.tv_nsec / 100;
}

// With flag false the exchange runs only when more than a second has passed since the last one.
void KxUsbCameraLib::syncTimer(bool flag)
{
    Int64 s64Now = gettimestamp();
    if (!flag && s64Now - last_sync_time <= TICKS_PER_SECOND)
        return;
    last_sync_time = s64Now;

    // A failed reading leaves the record zero-filled; the pair is sent all the same.
    UTC_PARA_OUT stBoard;
    std::memset(&stBoard, 0, sizeof(stBoard));
    Uint32 u32Count = 0;
    const Int64 s64BeforeNs = MonotonicNs();
    const Uint32 u32Read = SendVRCommand(CLOCK_READ_REQUEST, 0x80, 0, 0, sizeof(stBoard),
                                         reinterpret_cast<Uint8 *>(&stBoard), &u32Count);
    // The reading, bracketed by the host's monotonic clock, also feeds the fit that maps frame times.
    if (u32Read == USB_CAMERA_NO_ERROR && u32Count >= sizeof(stBoard.s64C0))
        m_stClockFit.add(s64BeforeNs, MonotonicNs(), stBoard.s64C0);

    UTC_PARA_IN stPair;
    stPair.s64C0 = stBoard.s64C0;
    stPair.s64U0 = gettimestamp() + EPOCH_1601_TO_1970;
    SendVRCommand(CLOCK_PAIR_REQUEST, 0x00, 0, 0, sizeof(stPair), reinterpret_cast<Uint8 *>(&stPair), &u32Count);
}

bool KxUsbCameraLib::MarkersCarryBoardTime() const
{
    // Boards stamp frames with their own clock from USB firmware 3.20 and a CPLD built after 21-06-05.
    // A reconfiguration on another thread reads the board information again while frames are stamped.
    KxLock lock(m_deviceInfoLock);
    const Uint32 u32Fw = device_info.usb_info.usb_fw_version;
    const cpld_info_t &stCpld = device_info.cpld_info;
    return (u32Fw >> 8) == 3 && (u32Fw & 0xFF) >= 20 && stCpld.year * 1000 + stCpld.mouth * 100 + stCpld.day > 21605;
}

bool KxUsbCameraLib::BoardStampsFrames() const
{
    return UsesMarkerStream() && MarkersCarryBoardTime();
}
