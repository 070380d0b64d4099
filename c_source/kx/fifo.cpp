// The six-slot frame FIFO: its buffers, the consumer's read/del/flush/available, and the producer's side
// (the slot being filled and the commit) that the decoders use.
#include <cstdint>
#include <cstring>
#include <new>

#include "KxUsbCameraLib.h"
#include "enum_bits.h"

namespace {

Uint32 NextSlot(Uint32 u32Index) { return (u32Index + 1) % PELLIX_FIFO_SLOTS; }

// Room beyond the frame in every frame buffer: a landing transfer (landing.cpp) ends at the frame's marker
// unit, rounded up to a whole USB 3 packet.
constexpr Uint32 kLandingRoom = 1024;

} // namespace

Uint32 SlotCapacity(Uint32 u32BufferSize)
{
    if (u32BufferSize > UINT32_MAX - kLandingRoom)
        return u32BufferSize;
    return u32BufferSize + kLandingRoom;
}

Uint32 KxUsbCameraLib::USB_GetBufferSize(Uint32 u32FrameSize)
{
    return (u32FrameSize + m_u32MaxPacketSize - 1) / m_u32MaxPacketSize * m_u32MaxPacketSize;
}

Uint64 LargestFrameBytes(Uint32 u32Width, Uint32 u32Height, Uint8 u8PixelBytes, Uint32 u32FormatBits)
{
    const Uint64 u64Pixels = static_cast<Uint64>(u32Width) * u32Height;
    switch (u32FormatBits) {
    case FORMAT_MODE_RGB:
    case FORMAT_MODE_YUV:
        return u64Pixels * 2;
    case FORMAT_MODE_RAW_D:
    case FORMAT_MODE_MON_D:
        return u64Pixels * u8PixelBytes * 2;
    default:
        return u64Pixels * u8PixelBytes;
    }
}

Uint32 KxUsbCameraLib::InitVideoBuff()
{
    // Readers on other threads take frames under this lock: none sees the ring while it is replaced.
    KxLock lock(m_fifoLock);
    m_u32FrameSize = m_u32Width * m_u32Height * m_u8PixelBytes;
    m_u32ReadIndex = 0;
    m_u32WriteIndex = 0;
    RestartFrame();

    // The largest frame the format can deliver; a JPEG frame is bounded by the uncompressed image. The
    // configuration check has made sure that it fits 32 bits in whole packets.
    m_u32BufferSize = USB_GetBufferSize(static_cast<Uint32>(
        LargestFrameBytes(m_u32Width, m_u32Height, m_u8PixelBytes, EnumBits(m_emImageFmtMode))));

    for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        m_pu8VideoDataFifo[i].pu8ImageData = nullptr;
        m_spFifoBuffer[i].reset();
        try {
            m_spFifoBuffer[i].reset(new Uint8[SlotCapacity(m_u32BufferSize)]);
        } catch (const std::bad_alloc &) {
            // An incomplete set is never decoded into: the decoders find no buffer at the write slot.
            FreeSlotBuffers();
            return USB_CAMERA_BUFFER_ERROR;
        }
        m_pu8VideoDataFifo[i].pu8ImageData = m_spFifoBuffer[i].get();
    }
    return USB_CAMERA_NO_ERROR;
}

void KxUsbCameraLib::FreeSlotBuffers()
{
    for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        m_pu8VideoDataFifo[i].pu8ImageData = nullptr;
        m_spFifoBuffer[i].reset();
    }
}

void KxUsbCameraLib::ReleaseVideoBuff()
{
    KxLock lock(m_fifoLock);
    FreeSlotBuffers();
}

bool KxUsbCameraLib::HasFrameBuffers() const
{
    KxLock lock(m_fifoLock);
    return m_pu8VideoDataFifo[m_u32WriteIndex.load(std::memory_order_relaxed)].pu8ImageData != nullptr;
}

std::shared_ptr<Uint8[]> KxUsbCameraLib::ShareFrameBuffer(const Uint8 *pu8Data) const
{
    KxLock lock(m_fifoLock);
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(pu8Data);
    const std::uintptr_t span = m_u32BufferSize > 0 ? m_u32BufferSize : 1;
    for (const std::shared_ptr<Uint8[]> &spBuffer : m_spFifoBuffer) {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(spBuffer.get());
        if (spBuffer && addr >= base && addr - base < span)
            return spBuffer;
    }
    return nullptr;
}

Uint32 KxUsbCameraLib::ShareFrame(const PellixOutData *pstFrame, SharedFrame &stShared) const
{
    KxLock lock(m_fifoLock);
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    // Acquire, as in read: the queued slots' records and bytes are complete here.
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
    for (Uint32 i = u32Read; i != u32Write; i = NextSlot(i)) {
        if (pstFrame != &m_pu8VideoDataFifo[i])
            continue;
        // The slot is queued, so the producer leaves it alone, and the lock keeps a reconfiguration from
        // replacing its buffer while its record and its buffer are taken together.
        stShared.stFrame = m_pu8VideoDataFifo[i];
        stShared.u32BufferSize = m_u32BufferSize;
        stShared.spBuffer = m_spFifoBuffer[i];
        return USB_CAMERA_NO_ERROR;
    }
    return USB_CAMERA_READ_EMPTY_ERROR;
}

std::shared_ptr<Uint8[]> KxUsbCameraLib::NewFrameBuffer(Uint32 &u32Size) const
{
    KxLock lock(m_fifoLock);
    u32Size = m_u32BufferSize;
    if (!m_spFifoBuffer[m_u32WriteIndex.load(std::memory_order_relaxed)])
        return nullptr;
    return std::shared_ptr<Uint8[]>(new (std::nothrow) Uint8[SlotCapacity(u32Size)]);
}

Uint32 KxUsbCameraLib::TakeFrame(std::shared_ptr<Uint8[]> &spBuffer, Uint32 u32Size, PellixOutData &stFrame)
{
    KxLock lock(m_fifoLock);
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    if (u32Read == m_u32WriteIndex.load(std::memory_order_acquire))
        return USB_CAMERA_READ_EMPTY_ERROR;
    // A spare someone else still shares would be written over by the stream while they read it; one of
    // another size is left from a configuration before (the slots' size changes with the configuration).
    if (!spBuffer || spBuffer.use_count() != 1 || u32Size != m_u32BufferSize)
        return USB_CAMERA_BUFFER_ERROR;
    // The slot is queued, so the producer leaves its record and buffer alone; it reaches the slot again
    // only after the release store below, and then finds the spare in it.
    stFrame = m_pu8VideoDataFifo[u32Read];
    m_spFifoBuffer[u32Read].swap(spBuffer);
    m_pu8VideoDataFifo[u32Read].pu8ImageData = m_spFifoBuffer[u32Read].get();
    m_u32ReadIndex.store(NextSlot(u32Read), std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::read(PellixOutData *&pstFrameData)
{
    KxLock lock(m_fifoLock);
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    // Acquire pairs with the release in CommitFrame: every slot before the write index is complete here.
    if (u32Read == m_u32WriteIndex.load(std::memory_order_acquire)) {
        pstFrameData = nullptr;
        return USB_CAMERA_READ_EMPTY_ERROR;
    }
    pstFrameData = &m_pu8VideoDataFifo[u32Read];
    return USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::del()
{
    // Under the lock a reconfiguration cannot reset the ring between the test and the store below.
    KxLock lock(m_fifoLock);
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    if (u32Read == m_u32WriteIndex.load(std::memory_order_acquire))
        return USB_CAMERA_DEL_EMPTY_ERROR;
    // Release: the caller is done with the slot; from this store on the producer may fill it again.
    m_u32ReadIndex.store(NextSlot(u32Read), std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::flush()
{
    KxLock lock(m_fifoLock);
    // Release, as in del: every queued slot is handed back to the producer at once.
    m_u32ReadIndex.store(m_u32WriteIndex.load(std::memory_order_acquire), std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::available()
{
    KxLock lock(m_fifoLock);
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_acquire);
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
    return u32Write >= u32Read ? u32Write - u32Read : u32Write + PELLIX_FIFO_SLOTS - u32Read;
}

void KxUsbCameraLib::enableForceRead() { m_u32ForceReadFlag = 1; }
void KxUsbCameraLib::disableForceRead() { m_u32ForceReadFlag = 0; }

PellixOutData &KxUsbCameraLib::WriteSlot()
{
    return m_pu8VideoDataFifo[m_u32WriteIndex.load(std::memory_order_relaxed)];
}

Uint32 KxUsbCameraLib::StoreInSlot(Uint32 u32Offset, const Uint8 *pu8Src, Uint32 u32Len)
{
    Uint8 *pu8Slot = WriteSlot().pu8ImageData;
    if (pu8Slot == nullptr || u32Offset >= m_u32BufferSize)
        return 0;
    const Uint32 u32Stored = u32Len < m_u32BufferSize - u32Offset ? u32Len : m_u32BufferSize - u32Offset;
    // A transfer that landed in the slot has put its bytes in place already.
    if (pu8Slot + u32Offset != pu8Src) {
        memcpy(pu8Slot + u32Offset, pu8Src, u32Stored);
        m_u64SlotBytesCopied += u32Stored;
    }
    return u32Stored;
}

std::shared_ptr<Uint8[]> KxUsbCameraLib::LendFreeSlotBuffer()
{
    // Readers look buffers up under the lock. They only ever give slots back, so a slot free now stays
    // free until the producer moves on to it.
    KxLock lock(m_fifoLock);
    const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_relaxed);
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    const Uint32 u32Free = (u32Read + PELLIX_FIFO_SLOTS - u32Write - 1) % PELLIX_FIFO_SLOTS;
    // The slot given back last comes first: its buffer is the one most recently in use.
    for (Uint32 j = u32Free; j > 0; --j) {
        const Uint32 u32Slot = (u32Write + j) % PELLIX_FIFO_SLOTS;
        std::shared_ptr<Uint8[]> &spBuffer = m_spFifoBuffer[u32Slot];
        if (spBuffer && spBuffer.use_count() == 1) {
            m_pu8VideoDataFifo[u32Slot].pu8ImageData = nullptr;
            return std::move(spBuffer);
        }
    }
    return nullptr;
}

bool KxUsbCameraLib::RefillSlot(Uint32 u32Slot)
{
    std::shared_ptr<Uint8[]> spBuffer = TakeIdleLandingBuffer();
    if (!spBuffer)
        spBuffer.reset(new (std::nothrow) Uint8[SlotCapacity(m_u32BufferSize)]);
    if (!spBuffer)
        return false;
    KxLock lock(m_fifoLock);
    m_pu8VideoDataFifo[u32Slot].pu8ImageData = spBuffer.get();
    m_spFifoBuffer[u32Slot] = std::move(spBuffer);
    return true;
}

void KxUsbCameraLib::CommitFrame()
{
    AdoptLandedFrame();
    const Uint32 u32Next = NextSlot(m_u32WriteIndex.load(std::memory_order_relaxed));
    // Acquire pairs with the release in del/flush: the consumer has let go of the slot we move on to.
    // A full ring keeps the write index; the next frame is assembled over the one just finished. So does
    // a slot whose buffer went to the landing frames when no buffer can be found for it.
    if (u32Next == m_u32ReadIndex.load(std::memory_order_acquire) ||
        (!ProducerSlotBuffer(u32Next) && !RefillSlot(u32Next))) {
        m_stStatistics.CountFifoFull();
        return;
    }
    m_stStatistics.CountDelivered(WriteSlot().stImagePara.u32Size);
    // Release: the slot's bytes, stImagePara (u32Size included) and u64Time are stored before this, so a
    // consumer that sees the new index sees the whole frame.
    m_u32WriteIndex.store(u32Next, std::memory_order_release);
}
