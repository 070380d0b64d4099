// Frames straight into their buffers. A marker stream of a fixed-size format repeats with a known period
// (the frame in whole 512-byte units, then its marker unit), so the position of every transfer's bytes in
// its frame can be told before the transfer is submitted. A transfer is then aimed into a landing buffer of
// that frame at that offset, and the decoder finds the bytes where they belong. The transfer that reaches a
// frame's end is submitted short, to the end of the marker unit rounded up to a packet, so that no transfer
// carries two frames (on USB 3 it may carry the next frame's first unit, which is moved). While every
// transfer arrives whole and in place, the decoder expects the marker only where the period puts it and
// tests the other units in place, in a tight loop that copies nothing. When the frame is finished, its
// landing buffer goes into the write slot and the slot's own buffer takes its place among the landing buffers.
// A landing buffer is lent by a FIFO slot that is neither queued nor being written where there is one, and
// made only where there is none; a slot left without a buffer gets an idle one back when the producer moves
// on to it. So a reader that keeps up costs no memory beyond the FIFO's own.
//
// Safety rests on three rules. Transfers aimed in step take consecutive stream positions on one lattice of
// frames, so no two of them ever share a byte. The decoder writes into a landing buffer only what no pending
// transfer is aimed at: a transfer found anywhere but where its bytes belong (a short transfer, a lost one, a
// frame of another length, a reconfiguration) ends the step, and the frame in progress moves into the write
// slot's own buffer, which no transfer is ever aimed at. A new step begins only once no transfer is aimed
// into a landing buffer any more. Every function here runs on the capturing thread under the decode lock
// (AimTransfer and ReaimTransfer under the event lock as well), or while no capture runs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "KxUsbCameraLib.h"

namespace {

constexpr Uint32 kMarkerUnit = 512;

} // namespace

Uint32 KxUsbCameraLib::TransferGrain() const
{
    // A bulk transfer ends at a whole packet of the link: 512 bytes on USB 2, 1024 on USB 3.
    return m_u8DevUsbType == USB_1 || m_u8DevUsbType == USB_2 ? kMarkerUnit : 2 * kMarkerUnit;
}

Uint32 KxUsbCameraLib::LandingPeriod() const
{
    // A frame must span at least two whole transfers; the transfer that reaches a frame's end is cut short
    // there, so that no transfer holds more than one frame's end.
    const Uint32 u32Frame = NominalFrameBytes();
    const Uint32 u32Transfer = m_u32MaxTransferSize;
    // Without frame buffers (a failed reconfiguration) nothing is decoded, so nothing lands either.
    if (!m_bLandingAllowed || !UsesMarkerStream() || u32Frame == 0 || u32Transfer == 0 ||
        u32Transfer % TransferGrain() != 0 ||
        !ProducerSlotBuffer(m_u32WriteIndex.load(std::memory_order_relaxed)))
        return 0;
    const Uint64 u64Units = (static_cast<Uint64>(u32Frame) + kMarkerUnit - 1) / kMarkerUnit * kMarkerUnit;
    const Uint64 u64Period = u64Units + kMarkerUnit;
    // Cutting a frame's last transfer short gives the stream up to one transfer more per frame. A frame of
    // less than two transfers would take two for one and a bit: the extra transfer costs more than the copy
    // it saves, so such a frame is copied. The transfer cut at the marker unit ends up to a packet's rest
    // beyond it.
    if (u64Units > m_u32BufferSize || u64Period < 2 * static_cast<Uint64>(u32Transfer) ||
        u64Period + TransferGrain() - kMarkerUnit > SlotCapacity(m_u32BufferSize))
        return 0;
    return static_cast<Uint32>(u64Period);
}

Int32 KxUsbCameraLib::LandingCount(Uint32 u32Period) const
{
    // Every frame takes at least n transfers: the frame's bytes after the part of a packet that the
    // previous frame's cut transfer carried. The transfers aimed at once are 32 consecutive ones (the one
    // being decoded and the 31 others); beginning at the last transfer of a frame, they reach that frame
    // and (32 - 2) / n + 1 frames after it, and the frame in progress is one of them.
    const Uint32 u32Transfer = m_u32MaxTransferSize;
    const Uint32 u32Least = u32Period - (TransferGrain() - kMarkerUnit);
    const Uint32 u32PerFrame = (u32Least + u32Transfer - 1) / u32Transfer;
    return std::min((PELLIX_TRANSFER_COUNT - 2) / static_cast<Int32>(u32PerFrame) + 2, PELLIX_LANDING_BUFFERS);
}

Int32 KxUsbCameraLib::LandingBufferOf(const Uint8 *pu8Data) const
{
    for (Int32 i = 0; i < PELLIX_LANDING_BUFFERS; ++i) {
        const Uint8 *pu8Base = m_astLanding[i].spBuffer.get();
        if (pu8Base != nullptr && pu8Data >= pu8Base && pu8Data < pu8Base + m_astLanding[i].u32Capacity)
            return i;
    }
    return -1;
}

void KxUsbCameraLib::AllocateLanding()
{
    KxLock decode(m_decodeLock);
    m_u64StreamBytes = 0;
    m_bFrameStartKnown = false;
    m_bLandingInStep = false;
    std::fill(std::begin(m_as32TransferAim), std::end(m_as32TransferAim), -1);
    const Uint32 u32Period = LandingPeriod();
    m_s32LandingCount = u32Period != 0 ? LandingCount(u32Period) : 0;
    // Buffers of this stream's size are kept from the stream before; the others are given back. The
    // buffers a stream lacks come from the FIFO's free slots, or are made, when a frame is first aimed into.
    const Uint32 u32Capacity = SlotCapacity(m_u32BufferSize);
    for (Int32 i = 0; i < PELLIX_LANDING_BUFFERS; ++i) {
        LandingBuffer &stBuffer = m_astLanding[i];
        std::shared_ptr<Uint8[]> spKept;
        if (i < m_s32LandingCount && stBuffer.u32Capacity == u32Capacity)
            spKept = std::move(stBuffer.spBuffer);
        stBuffer = LandingBuffer{};
        stBuffer.u32Capacity = spKept ? u32Capacity : 0;
        stBuffer.spBuffer = std::move(spKept);
    }
}

void KxUsbCameraLib::ReleaseLanding()
{
    // No transfer is in flight: whatever was aimed into a landing buffer has come back. Slots whose
    // buffers were lent get them back; the others stay for the next stream of the same size.
    KxLock decode(m_decodeLock);
    ResetLandingStep();
    for (LandingBuffer &stBuffer : m_astLanding) {
        stBuffer.s32Users = 0;
        stBuffer.bAssigned = false;
    }
    std::fill(std::begin(m_as32TransferAim), std::end(m_as32TransferAim), -1);
    m_spDecodeHold.reset();
    if (!HasFrameBuffers())
        return;
    // A slot that gets none here (memory exhausted) gets one when a commit reaches it.
    for (Uint32 u32Slot = 0; u32Slot < PELLIX_FIFO_SLOTS; ++u32Slot) {
        if (!ProducerSlotBuffer(u32Slot))
            RefillSlot(u32Slot);
    }
}

void KxUsbCameraLib::FreeLanding()
{
    KxLock decode(m_decodeLock);
    for (LandingBuffer &stBuffer : m_astLanding)
        stBuffer = LandingBuffer{};
}

void KxUsbCameraLib::DropFrameLanding()
{
    // The frame in progress is given up: the write slot's own buffer takes the next one.
    const Int32 s32Frame = m_s32FrameLanding;
    if (s32Frame < 0)
        return;
    m_s32FrameLanding = -1;
    WriteSlot().pu8ImageData = ProducerSlotBuffer(m_u32WriteIndex.load(std::memory_order_relaxed)).get();
    FreeLandingIfIdle(s32Frame);
}

void KxUsbCameraLib::ResetLandingStep()
{
    // A reconfiguration or a stop: the frame in progress and the stream's positions are given up.
    DropFrameLanding();
    m_bLandingInStep = false;
    m_bDecodingInFrame = false;
    m_bFrameStartKnown = false;
}

void KxUsbCameraLib::FreeLandingIfIdle(Int32 s32Buffer)
{
    LandingBuffer &stBuffer = m_astLanding[s32Buffer];
    if (stBuffer.s32Users == 0 && s32Buffer != m_s32FrameLanding)
        stBuffer.bAssigned = false;
}

Int32 KxUsbCameraLib::LandingBufferFor(Uint64 u64Frame)
{
    if (u64Frame < m_u64FirstLandable)
        return -1;
    for (Int32 i = 0; i < m_s32LandingCount; ++i) {
        if (m_astLanding[i].bAssigned && m_astLanding[i].u64Frame == u64Frame)
            return i;
    }
    const Uint32 u32Capacity = SlotCapacity(m_u32BufferSize);
    Int32 s32Empty = -1;
    for (Int32 i = 0; i < m_s32LandingCount; ++i) {
        LandingBuffer &stBuffer = m_astLanding[i];
        if (stBuffer.bAssigned || stBuffer.s32Users != 0 || i == m_s32FrameLanding)
            continue;
        if (stBuffer.spBuffer && stBuffer.u32Capacity == u32Capacity) {
            stBuffer.bAssigned = true;
            stBuffer.u64Frame = u64Frame;
            return i;
        }
        if (s32Empty < 0)
            s32Empty = i;
    }
    if (s32Empty < 0)
        return -1;
    // A free slot's buffer first, so that a reader that keeps up needs no memory beyond the FIFO's. A
    // buffer of another size, left from a configuration before, is given back.
    LandingBuffer &stBuffer = m_astLanding[s32Empty];
    stBuffer.spBuffer = LendFreeSlotBuffer();
    if (!stBuffer.spBuffer)
        stBuffer.spBuffer.reset(new (std::nothrow) Uint8[u32Capacity]);
    if (!stBuffer.spBuffer) {
        stBuffer.u32Capacity = 0;
        return -1;
    }
    stBuffer.u32Capacity = u32Capacity;
    stBuffer.bAssigned = true;
    stBuffer.u64Frame = u64Frame;
    return s32Empty;
}

std::shared_ptr<Uint8[]> KxUsbCameraLib::TakeIdleLandingBuffer()
{
    const Uint32 u32Capacity = SlotCapacity(m_u32BufferSize);
    for (Int32 i = 0; i < PELLIX_LANDING_BUFFERS; ++i) {
        LandingBuffer &stBuffer = m_astLanding[i];
        if (!stBuffer.bAssigned && stBuffer.s32Users == 0 && i != m_s32FrameLanding && stBuffer.spBuffer &&
            stBuffer.u32Capacity == u32Capacity) {
            stBuffer.u32Capacity = 0;
            return std::move(stBuffer.spBuffer);
        }
    }
    return nullptr;
}

void KxUsbCameraLib::ReaimTransfer(struct libusb_transfer *pstTransfer)
{
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        if (transfer[i] != pstTransfer)
            continue;
        // Its bytes have been decoded: it no longer holds its landing buffer.
        const Int32 s32Buffer = m_as32TransferAim[i];
        m_as32TransferAim[i] = -1;
        if (s32Buffer >= 0) {
            --m_astLanding[s32Buffer].s32Users;
            FreeLandingIfIdle(s32Buffer);
        }
        m_spDecodeHold.reset();
        AimTransfer(i);
        return;
    }
}

void KxUsbCameraLib::AimTransfer(int i)
{
    if (AimIntoLanding(i))
        ReleaseOwnBuffer(i);
    else
        m_abOwnBufferReleased[i] = false; // the transfer reads into its own buffer again
}

// A transfer aimed into a landing buffer leaves its own buffer unused while the step holds: its whole pages
// go back to the system, to be zero-filled again when the transfer next reads into it. Only ordinary
// memory: usbfs memory is the kernel's, mapped for the device. The buffer holds nothing then: a transfer
// is aimed anew only once its bytes have been decoded.
void KxUsbCameraLib::ReleaseOwnBuffer(int i)
{
    if (m_abDeviceMemory[i] || m_abOwnBufferReleased[i] || context[i] == nullptr)
        return;
    m_abOwnBufferReleased[i] = true;
    const auto uPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto uStart = reinterpret_cast<uintptr_t>(context[i]);
    const uintptr_t uBegin = (uStart + uPage - 1) / uPage * uPage;
    const uintptr_t uEnd = (uStart + m_au32BufferBytes[i]) / uPage * uPage;
    if (uEnd > uBegin)
        madvise(reinterpret_cast<void *>(uBegin), uEnd - uBegin, MADV_DONTNEED);
}

// Points transfer i into the landing buffer where its bytes belong and returns true, or leaves it reading
// into its own buffer and returns false.
bool KxUsbCameraLib::AimIntoLanding(int i)
{
    libusb_transfer *pstTransfer = transfer[i];
    pstTransfer->buffer = context[i];
    pstTransfer->length = static_cast<int>(m_au32BufferBytes[i]);
    m_as32TransferAim[i] = -1;
    const Uint32 u32Period = LandingPeriod();
    if (u32Period == 0 || !m_bFrameStartKnown)
        return false;
    const Uint32 u32Transfer = m_u32MaxTransferSize;
    if (!m_bLandingInStep) {
        if (m_s32FrameLanding >= 0)
            return false;
        for (const LandingBuffer &stBuffer : m_astLanding) {
            if (stBuffer.s32Users > 0)
                return false;
        }
        // A new step: this transfer's bytes follow those of every transfer still pending, taken as whole.
        Uint64 u64Pending = 0;
        for (Int32 s32Size : contextSize)
            u64Pending += s32Size > 0 ? static_cast<Uint64>(s32Size) : 0;
        m_u64AimPos = m_u64StreamBytes + u64Pending + m_u64BytesInFlight;
        if (m_u64AimPos < m_u64FrameStart)
            return false;
        // The frame this transfer begins in has its earlier bytes coming in transfers' own buffers.
        const Uint64 u64Into = m_u64AimPos - m_u64FrameStart;
        m_u64FirstLandable = m_u64FrameNumber + u64Into / u32Period + (u64Into % u32Period != 0 ? 1 : 0);
        for (LandingBuffer &stBuffer : m_astLanding)
            stBuffer.bAssigned = false;
        m_bLandingInStep = true;
    }
    const Uint64 u64Pos = m_u64AimPos;
    if (u64Pos < m_u64FrameStart) {
        m_u64AimPos += static_cast<Uint64>(pstTransfer->length);
        return false;
    }
    const Uint64 u64Ahead = (u64Pos - m_u64FrameStart) / u32Period;
    const Uint32 u32Offset = static_cast<Uint32>((u64Pos - m_u64FrameStart) % u32Period);
    // The transfer that reaches the frame's end stops there, at the end of a packet.
    const Uint32 u32Grain = TransferGrain();
    const Uint32 u32Length = std::min(u32Transfer, (u32Period - u32Offset + u32Grain - 1) / u32Grain * u32Grain);
    pstTransfer->length = static_cast<int>(u32Length);
    m_u64AimPos += u32Length;
    const Uint64 u64Frame = m_u64FrameNumber + u64Ahead;
    const Int32 s32Buffer = u64Ahead == 0 ? m_s32FrameLanding : LandingBufferFor(u64Frame);
    if (s32Buffer < 0) {
        // Part of that frame comes in a transfer's own buffer and is copied: the frame stays in the slot's.
        m_u64FirstLandable = std::max(m_u64FirstLandable, u64Frame + 1);
        return false;
    }
    pstTransfer->buffer = m_astLanding[s32Buffer].spBuffer.get() + u32Offset;
    ++m_astLanding[s32Buffer].s32Users;
    m_as32TransferAim[i] = s32Buffer;
    return true;
}

Uint32 KxUsbCameraLib::LandingTransferBegins(Uint8 *pu8Data, Uint32 u32Placed, Uint32 u32Len)
{
    m_bDecodingInFrame = false;
    if (!m_bLandingInStep)
        return PELLIX_EVERY_UNIT;
    const Int32 s32Buffer = LandingBufferOf(pu8Data);
    if (m_s32FrameLanding >= 0) {
        if (s32Buffer == m_s32FrameLanding && pu8Data == WriteSlot().pu8ImageData + u32Placed) {
            m_bDecodingInFrame = true;
            const Uint32 u32At = MarkerInStep(pu8Data, u32Placed, u32Len);
            if (u32At != PELLIX_EVERY_UNIT)
                return u32At;
        }
    } else if (s32Buffer < 0) {
        return PELLIX_EVERY_UNIT;
    }
    // Every unit of the frame before this transfer was tested: its bytes are the frame in progress.
    LeaveLandingStep(u32Placed);
    return PELLIX_EVERY_UNIT;
}

Uint32 KxUsbCameraLib::MarkerInStep(Uint8 *pu8Data, Uint32 u32Placed, Uint32 u32Len)
{
    // The transfer arrived where its bytes belong. It is whole, no unit before the one the period names is a
    // marker, and that unit (when the transfer holds it) is the image marker with the next counter. The
    // counter alone cannot vouch for the units before it: a statistics frame carries none, so a statistics
    // frame and a short image frame that fill one period end just as one image frame would.
    const Uint32 u32Period = LandingPeriod();
    const Uint32 u32Grain = TransferGrain();
    if (u32Period == 0 || u32Placed > u32Period - kMarkerUnit)
        return PELLIX_EVERY_UNIT;
    const Uint32 u32Aimed =
        std::min(m_u32MaxTransferSize, (u32Period - u32Placed + u32Grain - 1) / u32Grain * u32Grain);
    if (u32Len != u32Aimed)
        return PELLIX_EVERY_UNIT;
    const Uint32 u32At = u32Period - kMarkerUnit - u32Placed;
    if (FirstMarkerUnit(pu8Data, std::min(u32At, u32Len)) != PELLIX_EVERY_UNIT)
        return PELLIX_EVERY_UNIT;
    if (u32At >= u32Len)
        return u32Len;
    return IsNextImageMarker(pu8Data + u32At) ? u32At : PELLIX_EVERY_UNIT;
}

void KxUsbCameraLib::LandingFrameEnds(Uint64 u64FrameBytes)
{
    // In step the marker ends the frame exactly one period after its start.
    if (m_bLandingInStep && u64FrameBytes + kMarkerUnit != LandingPeriod())
        LeaveLandingStep(static_cast<Uint32>(std::min<Uint64>(u64FrameBytes, m_u32BufferSize)));
}

void KxUsbCameraLib::LandingFrameBegins(Uint64 u64StreamPos)
{
    // A frame left without a commit (dropped) gives its landing buffer back.
    DropFrameLanding();
    m_bFrameStartKnown = true;
    m_u64FrameStart = u64StreamPos;
    ++m_u64FrameNumber;
    if (!m_bLandingInStep)
        return;
    for (Int32 i = 0; i < PELLIX_LANDING_BUFFERS; ++i) {
        const LandingBuffer &stBuffer = m_astLanding[i];
        if (stBuffer.bAssigned && stBuffer.u64Frame == m_u64FrameNumber && stBuffer.spBuffer) {
            m_s32FrameLanding = i;
            WriteSlot().pu8ImageData = stBuffer.spBuffer.get();
            return;
        }
    }
}

void KxUsbCameraLib::LeaveLandingStep(Uint32 u32Placed)
{
    m_bLandingInStep = false;
    m_bDecodingInFrame = false;
    const Int32 s32Frame = m_s32FrameLanding;
    if (s32Frame < 0)
        return;
    m_s32FrameLanding = -1;
    // What of the frame is in place moves into the slot's own buffer, where no transfer can write.
    Uint8 *pu8Own = ProducerSlotBuffer(m_u32WriteIndex.load(std::memory_order_relaxed)).get();
    const Uint32 u32Moved = std::min(u32Placed, m_u32BufferSize);
    memcpy(pu8Own, WriteSlot().pu8ImageData, u32Moved);
    m_u64SlotBytesCopied += u32Moved;
    WriteSlot().pu8ImageData = pu8Own;
    FreeLandingIfIdle(s32Frame);
}

void KxUsbCameraLib::AdoptLandedFrame()
{
    const Int32 s32Frame = m_s32FrameLanding;
    if (s32Frame < 0)
        return;
    m_s32FrameLanding = -1;
    LandingBuffer &stBuffer = m_astLanding[s32Frame];
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_relaxed);
    if (stBuffer.s32Users != (m_bDecodingInFrame ? 1 : 0)) {
        // Another pending transfer is aimed into the buffer: the frame cannot be handed out in it.
        Uint8 *pu8Own = ProducerSlotBuffer(u32Write).get();
        const Uint32 u32Size = std::min(WriteSlot().stImagePara.u32Size, m_u32BufferSize);
        memcpy(pu8Own, WriteSlot().pu8ImageData, u32Size);
        m_u64SlotBytesCopied += u32Size;
        WriteSlot().pu8ImageData = pu8Own;
    } else {
        // Readers look up slot buffers under the FIFO lock; the write slot itself is never handed out.
        KxLock lock(m_fifoLock);
        std::shared_ptr<Uint8[]> spOwn = std::move(m_spFifoBuffer[u32Write]);
        m_spFifoBuffer[u32Write] = stBuffer.spBuffer;
        // The rest of the transfer being decoded (the next frame's first bytes) is read after the commit.
        if (m_bDecodingInFrame)
            m_spDecodeHold = stBuffer.spBuffer;
        // A buffer that a caller still shares keeps what it shows: it lands nothing more. No transfer was
        // ever aimed into the slot's own buffer, so it can go straight to the next slot if that one lent
        // its buffer (the entry's count of users still holds the transfer being decoded).
        const bool bSole = spOwn.use_count() == 1;
        const Uint32 u32Next = (u32Write + 1) % PELLIX_FIFO_SLOTS;
        if (bSole && !m_spFifoBuffer[u32Next]) {
            m_pu8VideoDataFifo[u32Next].pu8ImageData = spOwn.get();
            m_spFifoBuffer[u32Next] = std::move(spOwn);
        }
        stBuffer.spBuffer = bSole ? std::move(spOwn) : nullptr;
        stBuffer.u32Capacity = stBuffer.spBuffer ? SlotCapacity(m_u32BufferSize) : 0;
    }
    m_bDecodingInFrame = false;
    FreeLandingIfIdle(s32Frame);
}
