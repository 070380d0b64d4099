// The bulk streaming engine: 32 transfers in flight on endpoint 0x82, the completion ring that their
// callback fills, and capture, which hands the recorded transfers in completion order to a frame decoder.
#include <initializer_list>
#include <new>
#include <thread>

#include "KxUsbCameraLib.h"
#include "cpld_registers.h"
#include "event_lock.h"
#include "products.h"

namespace {

constexpr unsigned char STREAM_ENDPOINT = 0x82;
constexpr unsigned int STREAM_TIMEOUT_MS = 5000;
constexpr Uint32 TRANSFER_LEVEL_BYTES = 2048;

// What a completion-ring position holds besides a byte count.
constexpr Int32 RING_NOTHING = 0;
constexpr Int32 RING_TIMED_OUT = -1;
constexpr Int32 RING_ZERO_LENGTH = -2;
// Not a ring value: what WaitForCompletion gives when a stop from another thread ended the wait.
constexpr Int32 RING_STOPPED = -3;

constexpr Uint8 VR_STREAM_START = 0xA1;
constexpr Uint8 VR_STREAM_STOP = 0xA2;
constexpr Uint8 VR_HOST_TO_DEVICE = 0x00;

// One wait for the callbacks of cancelled transfers; the count of transfers in flight decides when the
// waiting ends, this only keeps each wait short.
constexpr long CANCEL_WAIT_US = 100000;

template <typename T> T NextPosition(T position)
{
    return position + 1 == PELLIX_TRANSFER_COUNT ? 0 : position + 1;
}

// The board's side of starting and ending a stream: the USB 3 controller's stream request and the CPLD's
// stream register sequence. Their failures are not reported, as for every auxiliary board access, and
// nothing depends on them: a start the board missed shows as frames that never come (capture times out,
// the board's stream counters say why), and a stop cancels and frees the transfers whatever the board did.
void SendStreamRequest(KxUsbCameraLib &cam, Uint8 u8Request)
{
    cam.SendVRCommand(u8Request, VR_HOST_TO_DEVICE, 0, 0, 0, nullptr, nullptr);
}

void WriteStreamSequence(KxUsbCameraLib &cam, std::initializer_list<Uint32> values)
{
    for (const Uint32 u32Value : values)
        cam.writeReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_STREAM_REG, u32Value);
}

} // namespace

void KxUsbCameraLib::ResetCompletionRing()
{
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        contextSize[i] = RING_NOTHING;
        m_pstRingTransfer[i] = nullptr;
    }
    transfer_index = 0;
    m_u32UsbTaskIndex = 0;
}

bool KxUsbCameraLib::SubmitTransfer(struct libusb_transfer *pstTransfer)
{
    // Called with the event lock held (by read_callback, or by the caller of EventLock).
    if (libusb_submit_transfer(pstTransfer) != LIBUSB_SUCCESS)
        return false;
    ++m_s32TransfersInFlight;
    m_u64BytesInFlight += static_cast<Uint64>(pstTransfer->length);
    return true;
}

Uint8 *KxUsbCameraLib::AllocTransferBuffer(libusb_device_handle *pstHandle, int i)
{
    // usbfs memory mapped from the device lets the kernel place the board's bytes straight where the
    // transfer reads them; where the kernel (or an emulated device) gives none, ordinary memory serves.
    Uint8 *pu8Mem = pstHandle != nullptr ? libusb_dev_mem_alloc(pstHandle, m_u32MaxTransferSize) : nullptr;
    m_abDeviceMemory[i] = pu8Mem != nullptr;
    m_abOwnBufferReleased[i] = false;
    m_au32BufferBytes[i] = m_u32MaxTransferSize;
    return pu8Mem != nullptr ? pu8Mem : new (std::nothrow) Uint8[m_u32MaxTransferSize];
}

void KxUsbCameraLib::FreeTransferBuffer(int i)
{
    if (context[i] != nullptr && m_abDeviceMemory[i])
        libusb_dev_mem_free(NewCyUSBDevice(static_cast<USB2DriverInfo *>(m_vdDriverInfo)), context[i],
                            m_au32BufferBytes[i]);
    else
        delete[] context[i];
    context[i] = nullptr;
    m_abDeviceMemory[i] = false;
}

Uint32 KxUsbCameraLib::SubmitTransfers(unsigned int u32TimeoutMs)
{
    // A set left from single frames is released first: its buffers may be of another size.
    ReleaseTransfers();
    libusb_device_handle *pstHandle = NewCyUSBDevice(static_cast<USB2DriverInfo *>(m_vdDriverInfo));
    bool bLastSubmitted = false;
    AllocateLanding();
    EventLock lock(StreamContext(), m_eventLock);
    ResetCompletionRing();
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        context[i] = AllocTransferBuffer(pstHandle, i);
        transfer[i] = libusb_alloc_transfer(0);
        bLastSubmitted = false;
        if (context[i] == nullptr || transfer[i] == nullptr)
            continue;
        libusb_fill_bulk_transfer(transfer[i], pstHandle, STREAM_ENDPOINT, context[i],
                                  static_cast<int>(m_u32MaxTransferSize), read_callback, this, u32TimeoutMs);
        bLastSubmitted = SubmitTransfer(transfer[i]);
    }
    return bLastSubmitted ? USB_CAMERA_NO_ERROR : USB_CAMERA_USB_TASK_ERROR;
}

void KxUsbCameraLib::SetEndCaptureFlag(BOOL bEnd)
{
    EventLock lock(StreamContext(), m_eventLock);
    end_capture_Flag = bEnd;
}

Uint32 KxUsbCameraLib::beginCapture()
{
    if (begin_capture_Flag)
        return USB_CAMERA_NO_ERROR;
    libusb_device_handle *pstHandle =
        device_open_Flag ? NewCyUSBDevice(static_cast<USB2DriverInfo *>(m_vdDriverInfo)) : nullptr;
    if (pstHandle == nullptr)
        return USB_CAMERA_USB_TASK_ERROR;
    // Without frame buffers (a refused configuration, a failed allocation) no frame could ever complete.
    if (!HasFrameBuffers())
        return USB_CAMERA_BUFFER_ERROR;

    begin_capture_Flag = 1;
    SetEndCaptureFlag(0);
    ForgetFrameCounter();
    if (m_u32TransLvl != 0)
        m_u32MaxTransferSize = m_u32TransLvl * TRANSFER_LEVEL_BYTES;
    // Not checked: the interface stays claimed from an earlier stream or single frame of this handle, and
    // an interface that cannot be claimed fails the submissions below, which are.
    libusb_claim_interface(pstHandle, 0);
    m_bLandingAllowed = true;
    if (SubmitTransfers(STREAM_TIMEOUT_MS) != USB_CAMERA_NO_ERROR)
        return USB_CAMERA_USB_TASK_ERROR;

    if (m_u8DevUsbType == USB_3 || m_u8DevUsbType == USB_3_2)
        SendStreamRequest(*this, VR_STREAM_START);
    WriteStreamSequence(*this, {PELLIX_CPLD_STREAM_RESET, PELLIX_CPLD_STREAM_HOLD, PELLIX_CPLD_STREAM_RUN});
    return USB_CAMERA_NO_ERROR;
}

void LIBUSB_CALL KxUsbCameraLib::read_callback(struct libusb_transfer *pstTransfer)
{
    // libusb runs this inside event handling with the event lock held, on whichever thread handles events.
    KxUsbCameraLib *self = static_cast<KxUsbCameraLib *>(pstTransfer->user_data);
    self->m_eventLock.AssertHeld();
    --self->m_s32TransfersInFlight;
    self->m_u64BytesInFlight -= static_cast<Uint64>(pstTransfer->length);
    // While the stream is being stopped, a transfer is handed back rather than resubmitted: once the count
    // of transfers in flight reaches 0, libusb holds none of them and they may be freed.
    bool bResubmit = !self->m_bCancelling;
    bool bAdvance = true;
    Int32 s32Record = RING_NOTHING;
    switch (pstTransfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        s32Record = pstTransfer->actual_length > 0 ? pstTransfer->actual_length : RING_ZERO_LENGTH;
        break;
    case LIBUSB_TRANSFER_TIMED_OUT:
        s32Record = RING_TIMED_OUT;
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        self->end_capture_Flag = 1;
        bResubmit = false;
        bAdvance = false;
        break;
    default:
        self->end_capture_Flag = 1;
        break;
    }
    const Uint8 t = self->transfer_index;
    // A position that still holds a completion means capture is 32 completions behind; the ring keeps what
    // it holds and this completion is not recorded.
    if (self->contextSize[t] == RING_NOTHING) {
        self->contextOutput[t] = pstTransfer->buffer;
        self->contextSize[t] = s32Record;
        if (bAdvance)
            self->transfer_index = NextPosition(t);
        // Data to decode keeps its transfer until capture has consumed it: resubmitted now, the transfer
        // could be filled again before its data is decoded.
        if (s32Record > 0) {
            self->m_pstRingTransfer[t] = pstTransfer;
            bResubmit = false;
        }
    }
    if (bResubmit)
        self->SubmitTransfer(pstTransfer);
}

struct libusb_transfer *KxUsbCameraLib::AdvancePosition()
{
    struct libusb_transfer *pstTransfer = m_pstRingTransfer[m_u32UsbTaskIndex];
    m_pstRingTransfer[m_u32UsbTaskIndex] = nullptr;
    contextSize[m_u32UsbTaskIndex] = RING_NOTHING;
    m_u32UsbTaskIndex = NextPosition(m_u32UsbTaskIndex);
    return pstTransfer;
}

void KxUsbCameraLib::ConsumePosition()
{
    // By capture only, after the position's data was decoded: a stop waits until capture has left, so a
    // transfer resubmitted here is in flight again before the stop cancels the set.
    struct libusb_transfer *pstTransfer = AdvancePosition();
    if (pstTransfer != nullptr) {
        ReaimTransfer(pstTransfer);
        // A triggered frame keeps only a few in flight: the rest would be cancelled once the frame is whole.
        if (m_s32KeptInFlight == 0 || m_s32TransfersInFlight < m_s32KeptInFlight)
            SubmitTransfer(pstTransfer);
    }
}

Int32 KxUsbCameraLib::WaitForCompletion(Uint8 *&pu8Data)
{
    EventLock lock(StreamContext(), m_eventLock);
    if (StopRequested())
        return RING_STOPPED;
    if (end_capture_Flag)
        return RING_NOTHING;
    for (;;) {
        Int32 &s32Size = contextSize[m_u32UsbTaskIndex];
        if (s32Size > 0) {
            pu8Data = contextOutput[m_u32UsbTaskIndex];
            return s32Size;
        }
        if (s32Size == RING_TIMED_OUT || s32Size == RING_ZERO_LENGTH) {
            // A time-out or an empty completion holds no transfer: there is nothing to aim or resubmit.
            const Int32 s32Recorded = s32Size;
            AdvancePosition();
            if (s32Recorded == RING_TIMED_OUT)
                return RING_TIMED_OUT;
            continue;
        }
        // Nothing can arrive when libusb holds no transfer (every submission failed): the stream has failed
        // rather than waiting for an event that never comes.
        if (m_s32TransfersInFlight == 0) {
            end_capture_Flag = 1;
            return RING_NOTHING;
        }
        lock.unlock();
        libusb_handle_events_completed(m_pstUsbContext, nullptr);
        // Checked before the event lock is taken again: a stop does not wait for that lock, so this thread
        // cannot take it back from the stopping one and go on waiting for events.
        if (StopRequested())
            return RING_STOPPED;
        lock.lock();
        if (contextSize[m_u32UsbTaskIndex] <= 0 && end_capture_Flag)
            return RING_NOTHING;
    }
}

bool KxUsbCameraLib::UsesMarkerStream() const
{
    if (m_u8DevUsbType == USB_1 || m_u8DevUsbType == USB_2)
        return true;
    const KxProduct *pstProduct = ProductOf(m_u32ProductID);
    return pstProduct != nullptr && pstProduct->bMarkerOnUsb3;
}

void KxUsbCameraLib::DecodeTransfer(Uint8 *pu8Data, Int32 s32DataLen, Uint8 &u8FrameFinishFlag, Uint32 &u32Result)
{
    if (UsesMarkerStream())
        u32Result = DecodeFrameUseMarker(pu8Data, s32DataLen, m_u32WriteDataAcc, u8FrameFinishFlag);
    else if (m_u8DevUsbType == USB_3 || m_u8DevUsbType == USB_3_2)
        u32Result = DecodeFrameUseUVC(pu8Data, s32DataLen, m_u32WriteDataAcc, u8FrameFinishFlag);
    m_u64StreamBytes += static_cast<Uint64>(s32DataLen);
}

Uint32 KxUsbCameraLib::capture()
{
    if (!EnterCapture())
        return USB_CAMERA_USB_TASK_ERROR;
    const Uint32 u32Result = CaptureUntilFrame();
    // The last access to the object: once it is done, a close on another thread may destroy it.
    LeaveCapture();
    return u32Result;
}

Uint32 KxUsbCameraLib::CaptureUntilFrame()
{
    {
        EventLock lock(StreamContext(), m_eventLock);
        if (end_capture_Flag)
            return USB_CAMERA_USB_TASK_ERROR;
    }
    syncTimer(false);
    if (m_u32MarkerSize == 0)
        return 0;

    Uint8 u8FrameFinishFlag = 0;
    Uint32 u32Result = 0;
    while (u8FrameFinishFlag == 0) {
        Uint8 *pu8Data = nullptr;
        const Int32 s32Size = WaitForCompletion(pu8Data);
        if (s32Size == RING_TIMED_OUT) {
            m_stStatistics.CountTimeout();
            return USB_CAMERA_USB_TIMEOUT_ERROR;
        }
        if (s32Size == RING_STOPPED)
            return USB_CAMERA_USB_TASK_ERROR;
        if (s32Size == RING_NOTHING)
            return u32Result;
        {
            // setCamCfg raises drop_data before it takes this lock and replaces the configuration and the
            // frame buffers under it: a decode that sees drop_data clear here runs on one consistent set.
            KxLock decode(m_decodeLock);
            if (drop_data) {
                decode.unlock();
                std::this_thread::yield();
                continue;
            }
            DecodeTransfer(pu8Data, s32Size, u8FrameFinishFlag, u32Result);
            // Aiming the transfer again reads what the decode left: still under the decode lock.
            EventLock lock(StreamContext(), m_eventLock);
            ConsumePosition();
        }
        if (u32Result >= 0xFF)
            return u32Result;
    }
    return u32Result;
}

void KxUsbCameraLib::cancel_libusb_transfer()
{
    EventLock lock(StreamContext(), m_eventLock);
    m_bCancelling = true;
    for (struct libusb_transfer *pstTransfer : transfer) {
        if (pstTransfer != nullptr)
            libusb_cancel_transfer(pstTransfer);
    }
    // Every transfer still in flight gives a final callback: cancelled, or completed just before the cancel.
    while (m_s32TransfersInFlight > 0) {
        lock.unlock();
        struct timeval stWait = {0, CANCEL_WAIT_US};
        libusb_handle_events_timeout_completed(m_pstUsbContext, &stWait, nullptr);
        lock.lock();
    }
    m_bCancelling = false;
    m_s32KeptInFlight = 0;
    transfer_index = 0;
}

void KxUsbCameraLib::ReleaseTransfers()
{
    cancel_libusb_transfer();
    ReleaseLanding();
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        libusb_free_transfer(transfer[i]);
        transfer[i] = nullptr;
        FreeTransferBuffer(i);
    }
    begin_capture_one_shot_Flag = 0;
}

void KxUsbCameraLib::ForgetFrameCounter()
{
    KxLock decode(m_decodeLock);
    m_bFrameCntValid = false;
}

void KxUsbCameraLib::DiscardFrameInProgress()
{
    KxLock decode(m_decodeLock);
    RestartFrame();
    m_u8FramePolar = PELLIX_NO_FRAME_ID;
}

Uint32 KxUsbCameraLib::endCapture()
{
    // Sets the end flag and waits until no capture is inside, whichever thread it runs on. From here until
    // ResumeCaptures no capture decodes, and none holds a transfer or a completion-ring position: the
    // transfers, their buffers and the ring may be released and the frame in progress dropped. Whatever
    // later hands transfers or slots to a decode must keep to this: a decode under way finishes before
    // StopCaptures returns, and none begins before ResumeCaptures.
    StopCaptures();
    if (m_u8DevUsbType == USB_3)
        SendStreamRequest(*this, VR_STREAM_STOP);
    begin_capture_Flag = 0;
    ReleaseTransfers();
    {
        // Completions recorded before or during the cancellation name freed buffers: none is decoded.
        EventLock lock(StreamContext(), m_eventLock);
        ResetCompletionRing();
    }
    // The rest of the frame in progress went with those completions; the next stream starts a frame of
    // its own.
    DiscardFrameInProgress();
    WriteStreamSequence(*this, {PELLIX_CPLD_STREAM_RESET, PELLIX_CPLD_STREAM_HOLD});
    ResumeCaptures();
    return USB_CAMERA_NO_ERROR;
}
