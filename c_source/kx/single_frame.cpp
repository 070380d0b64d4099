// Single frames: the mode switch, the board's trigger and frame-ready registers, and the operations that take
// one frame, from a short continuous stream or from the trigger-mode transfers.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "KxUsbCameraLib.h"
#include "event_lock.h"

namespace {

constexpr Uint32 CPLD_VERSION_REG = 0;
constexpr Uint32 CPLD_STREAM_REG = 3;
constexpr Uint32 CPLD_YEAR_REG = 5;
constexpr Uint32 CPLD_MONTH_REG = 6;
constexpr Uint32 CPLD_DAY_REG = 7;
constexpr Uint32 CPLD_TRIGGER_REG = 8;
constexpr Uint32 CPLD_FRAME_READY_REG = 9;

// The oldest CPLD that can take single frames: a version above 22 built after year 18, month 8, day 16.
constexpr Uint32 LAST_UNFIT_CPLD_VERSION = 22;
constexpr Uint32 LAST_UNFIT_CPLD_DATE = 18816;

// A triggered frame ends with the marker stream's 512-byte unit.
constexpr Uint64 MARKER_UNIT_BYTES = 512;
// Transfers armed beyond those the triggered frame fills, so the board goes on sending while capture hands
// a filled one back to libusb.
constexpr Uint64 SPARE_TRIGGER_TRANSFERS = 1;

// How many transfers a triggered frame of u32FrameBytes fills, and the spare (all of them when its size is
// not known, as for JPEG). Each transfer armed costs a submission and, unused, a cancel.
int TriggerTransfers(Uint32 u32FrameBytes, Uint32 u32TransferBytes)
{
    if (u32FrameBytes == 0 || u32TransferBytes == 0)
        return PELLIX_TRANSFER_COUNT;
    const Uint64 u64Filled = (u32FrameBytes + MARKER_UNIT_BYTES + u32TransferBytes - 1) / u32TransferBytes;
    return static_cast<int>(std::min<Uint64>(u64Filled + SPARE_TRIGGER_TRANSFERS, PELLIX_TRANSFER_COUNT));
}

} // namespace

Uint32 KxUsbCameraLib::supportSingleMode()
{
    if (m_u32UsbVersion != USB_2)
        return 0;
    Uint32 u32Version = 0;
    readReg_8_8(PELLIX_CPLD_ADDR, CPLD_VERSION_REG, &u32Version);
    if (u32Version <= LAST_UNFIT_CPLD_VERSION)
        return 0;
    Uint32 u32Year = 0, u32Month = 0, u32Day = 0;
    readReg_8_8(PELLIX_CPLD_ADDR, CPLD_YEAR_REG, &u32Year);
    readReg_8_8(PELLIX_CPLD_ADDR, CPLD_MONTH_REG, &u32Month);
    readReg_8_8(PELLIX_CPLD_ADDR, CPLD_DAY_REG, &u32Day);
    return u32Year * 1000 + u32Month * 100 + u32Day > LAST_UNFIT_CPLD_DATE ? 1 : 0;
}

Uint32 KxUsbCameraLib::setMode(int mode)
{
    Uint32 u32Status = writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_STREAM_REG, 0xC0);
    if (u32Status != USB_CAMERA_NO_ERROR)
        return u32Status;
    u32Status = writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_STREAM_REG, 0x40);
    if (u32Status != USB_CAMERA_NO_ERROR)
        return u32Status;
    if (mode != EXTERNAL_TRIGGER_MODE) {
        m_u32ShotFlag = 0;
        return writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_TRIGGER_REG, 0x00);
    }
    m_u32ShotFlag = 1;
    if (supportSingleMode() == 0)
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    m_bTakesTriggers.store(true, std::memory_order_relaxed);
    u32Status = writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_TRIGGER_REG, 0x81);
    if (u32Status != USB_CAMERA_NO_ERROR)
        return u32Status;
    return writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_TRIGGER_REG, 0x80);
}

// softTrigger and isFrameReady use only the control endpoint and the board information (read under its
// lock), so they may run while another thread waits in getSingleFrame or reconfigures the camera.
Uint32 KxUsbCameraLib::softTrigger()
{
    if (supportSingleMode() == 0)
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    for (int s32Step = 0; s32Step < kTriggerSteps; ++s32Step)
        softTriggerStep(s32Step);
    return USB_CAMERA_NO_ERROR;
}

bool KxUsbCameraLib::takesTriggers()
{
    if (m_bTakesTriggers.load(std::memory_order_relaxed))
        return true;
    const bool bTakes = supportSingleMode() != 0;
    m_bTakesTriggers.store(bTakes, std::memory_order_relaxed);
    return bTakes;
}

// The rise of bit 5 of the stream register, the second write, is the trigger.
Uint32 KxUsbCameraLib::softTriggerStep(int s32Step)
{
    static const Uint32 au32Sequence[kTriggerSteps] = {0x40, 0x60, 0x40};
    return writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_STREAM_REG, au32Sequence[s32Step]);
}

Uint32 KxUsbCameraLib::isFrameReady()
{
    if (supportSingleMode() == 0)
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    return ReadFrameReady();
}

Uint32 KxUsbCameraLib::ReadFrameReady()
{
    Uint32 u32Ready = 0;
    Uint32 u32Status = readReg_8_8(PELLIX_CPLD_ADDR, CPLD_FRAME_READY_REG, &u32Ready);
    return u32Status != USB_CAMERA_NO_ERROR ? u32Status : u32Ready;
}

Uint32 KxUsbCameraLib::clearImageFlag()
{
    writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_TRIGGER_REG, 0x81);
    writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_TRIGGER_REG, 0x80);
    writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_STREAM_REG, 0xC0);
    writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_STREAM_REG, 0x40);
    return 0;
}

Uint32 KxUsbCameraLib::beginCaptureOneShot(int time_out)
{
    if (begin_capture_one_shot_Flag)
        return USB_CAMERA_USB_TASK_ERROR;
    libusb_device_handle *pstHandle =
        device_open_Flag ? NewCyUSBDevice(static_cast<USB2DriverInfo *>(m_vdDriverInfo)) : nullptr;
    if (pstHandle == nullptr)
        return USB_CAMERA_USB_TASK_ERROR;
    SetEndCaptureFlag(0);
    libusb_claim_interface(pstHandle, 0);
    // The transfers keep this time-out: later trigger-mode frames re-arm them as they are, in their own
    // buffers.
    m_bLandingAllowed = false;
    Uint32 u32Status = SubmitTransfers(static_cast<unsigned int>(std::max(time_out, 0)));
    begin_capture_one_shot_Flag = 1;
    return u32Status;
}

// Both modes hold the stream turn for the whole call: an endCapture or close from another thread waits until
// the call has returned (USB_CAMERA_USB_TASK_ERROR once the stop reached its capture), and a call that comes
// while a stop is under way or the device is closed returns that status at once.
Uint32 KxUsbCameraLib::getSingleFrame(PellixOutData *&pstFrameData, int time_out)
{
    // Without frame buffers neither mode could take a frame: refuse before touching the stream.
    if (!HasFrameBuffers()) {
        pstFrameData = nullptr;
        return USB_CAMERA_BUFFER_ERROR;
    }
    if (!TakeStreamTurn()) {
        pstFrameData = nullptr;
        return USB_CAMERA_USB_TASK_ERROR;
    }
    if (begin_capture_Flag)
        endCapture();
    const Uint32 u32Status =
        m_u32ShotFlag == 0 ? getSingleFrame2(pstFrameData, time_out) : TriggeredFrame(pstFrameData, time_out);
    GiveStreamTurn();
    return u32Status;
}

Uint32 KxUsbCameraLib::TriggeredFrame(PellixOutData *&pstFrameData, int time_out)
{
    SetEndCaptureFlag(0);
    if (begin_capture_one_shot_Flag) {
        // Re-armed: as many as the frame fills and the spare; capture hands a filled one back to libusb
        // whenever fewer than m_s32KeptInFlight remain, so a frame longer than configured still arrives whole.
        int s32Armed = PELLIX_TRANSFER_COUNT;
        {
            // The configuration the decoder checks frames against (a reconfiguration replaces it under this).
            KxLock decode(m_decodeLock);
            s32Armed = TriggerTransfers(NominalFrameBytes(), m_u32MaxTransferSize);
        }
        EventLock lock(StreamContext(), m_eventLock);
        ResetCompletionRing();
        for (int i = 0; i < s32Armed; ++i) {
            if (transfer[i] != nullptr)
                SubmitTransfer(transfer[i]);
        }
        // The spare and one more stay in flight for a frame longer than configured; the filled ones are not
        // handed back while they do, so the cancel after the frame finds only those.
        m_s32KeptInFlight = static_cast<Int32>(SPARE_TRIGGER_TRANSFERS) + 1;
    } else {
        beginCaptureOneShot(time_out);
    }
    flush();
    writeReg_8_8(PELLIX_CPLD_ADDR, CPLD_TRIGGER_REG, 0x00);
    m_bAwaitingTrigger.store(true, std::memory_order_release);
    const Uint32 u32Result = capture();
    // Cleared before the ready flag is: a caller that finds the flag clear and then this set knows that no
    // triggered frame has come yet.
    m_bAwaitingTrigger.store(false, std::memory_order_release);
    // As isFrameReady, with the capability test that setMode passed remembered: the CPLD's version and date
    // do not change while the board is open, and four reads per frame would cost as much as the trigger.
    if ((takesTriggers() ? ReadFrameReady() : USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR) != 0)
        clearImageFlag();
    SetEndCaptureFlag(1);
    cancel_libusb_transfer();
    {
        // A triggered frame that outgrew its slot ended the call at the overflow: its marker, where a
        // stream counts such a frame, never comes. (Force-read counted it when it queued the first part.)
        KxLock decode(m_decodeLock);
        if (u32Result == USB_CAMERA_DATA_LEN_ERROR && m_bFrameOverflowed && !m_u32ForceReadFlag)
            m_stStatistics.CountLengthError();
    }
    // The transfers that would have brought the rest of a frame begun behind the triggered one are
    // cancelled, and the board drops that frame when its ready flag is cleared: it can never be whole.
    DiscardFrameInProgress();
    if (u32Result >= 0xFF) {
        pstFrameData = nullptr;
        return u32Result;
    }
    return read(pstFrameData);
}

Uint32 KxUsbCameraLib::getSingleFrame2(PellixOutData *&pstFrameData, int time_out)
{
    m_u32ShotFlag = 1;
    if (begin_capture_Flag)
        endCapture();
    flush();
    beginCapture();
    // A budget of processor time, in clock() ticks, and as long again in wall time: a thread that waits for
    // transfers spends almost no processor time. Both are checked between captures only.
    const clock_t stStart = clock();
    const auto stDeadline = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(time_out) / CLOCKS_PER_SEC));
    while (available() == 0) {
        if (time_out > 0 && (clock() - stStart >= time_out || std::chrono::steady_clock::now() >= stDeadline))
            break;
        if (capture() == USB_CAMERA_USB_TASK_ERROR) {
            m_u32ShotFlag = 0;
            pstFrameData = nullptr;
            return USB_CAMERA_USB_TASK_ERROR;
        }
    }
    endCapture();
    m_u32ShotFlag = 0;
    return read(pstFrameData);
}

// Holds the stream turn like getSingleFrame; the stream it starts runs on until endCapture.
Uint32 KxUsbCameraLib::shot()
{
    if (!TakeStreamTurn())
        return USB_CAMERA_USB_TASK_ERROR;
    if (!begin_capture_Flag)
        beginCapture();
    SetEndCaptureFlag(0);
    const Uint32 u32Result = capture();
    SetEndCaptureFlag(1);
    GiveStreamTurn();
    return u32Result;
}
