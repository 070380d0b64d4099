// The six-slot frame FIFO: its buffers, the consumer's read/del/flush/available, and the producer's side
// (the slot being filled and the commit) that the decoders use.
#include <cstdint>
#include <cstring>
#include <new>

#include "KxUsbCameraLib.h"

namespace {

Uint32 NextSlot(Uint32 u32Index) { return (u32Index + 1) % PELLIX_FIFO_SLOTS; }

} // namespace

Uint32 KxUsbCameraLib::USB_GetBufferSize(Uint32 u32FrameSize)
{
    return (u32FrameSize + m_u32MaxPacketSize - 1) / m_u32MaxPacketSize * m_u32MaxPacketSize;
}

Uint32 KxUsbCameraLib::InitVideoBuff()
{
    m_u32FrameSize = m_u32Width * m_u32Height * m_u8PixelBytes;
    m_u32ReadIndex = 0;
    m_u32WriteIndex = 0;
    m_u32WriteDataAcc = 0;

    // The largest frame the format can deliver; a JPEG frame is bounded by the uncompressed image.
    Uint64 u64Largest = static_cast<Uint64>(m_u32Width) * m_u32Height;
    switch (m_emImageFmtMode) {
    case FORMAT_MODE_RGB:
    case FORMAT_MODE_YUV:
        u64Largest *= 2;
        break;
    case FORMAT_MODE_RAW_D:
    case FORMAT_MODE_MON_D:
        u64Largest *= static_cast<Uint64>(m_u8PixelBytes) * 2;
        break;
    default:
        u64Largest *= m_u8PixelBytes;
        break;
    }
    // A slot size that does not fit 32 bits would wrap; such a configuration gets no buffers at all.
    if (u64Largest + m_u32MaxPacketSize - 1 > UINT32_MAX) {
        ReleaseVideoBuff();
        return USB_CAMERA_SIZE_EXCEED_ERROR;
    }
    m_u32BufferSize = USB_GetBufferSize(static_cast<Uint32>(u64Largest));

    for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        m_pu8VideoDataFifo[i].pu8ImageData = nullptr;
        m_spFifoBuffer[i].reset();
        try {
            m_spFifoBuffer[i].reset(new Uint8[m_u32BufferSize]);
        } catch (const std::bad_alloc &) {
            // An incomplete set is never decoded into: the decoders find no buffer at the write slot.
            ReleaseVideoBuff();
            return USB_CAMERA_BUFFER_ERROR;
        }
        m_pu8VideoDataFifo[i].pu8ImageData = m_spFifoBuffer[i].get();
    }
    return USB_CAMERA_NO_ERROR;
}

void KxUsbCameraLib::ReleaseVideoBuff()
{
    for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        m_pu8VideoDataFifo[i].pu8ImageData = nullptr;
        m_spFifoBuffer[i].reset();
    }
}

std::shared_ptr<Uint8[]> KxUsbCameraLib::ShareFrameBuffer(const Uint8 *pu8Data) const
{
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(pu8Data);
    const std::uintptr_t span = m_u32BufferSize > 0 ? m_u32BufferSize : 1;
    for (const std::shared_ptr<Uint8[]> &spBuffer : m_spFifoBuffer) {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(spBuffer.get());
        if (spBuffer && addr >= base && addr - base < span)
            return spBuffer;
    }
    return nullptr;
}

Uint32 KxUsbCameraLib::read(PellixOutData *&pstFrameData)
{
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
    const Uint32 u32Read = m_u32ReadIndex.load(std::memory_order_relaxed);
    if (u32Read == m_u32WriteIndex.load(std::memory_order_acquire))
        return USB_CAMERA_DEL_EMPTY_ERROR;
    // Release: the caller is done with the slot; from this store on the producer may fill it again.
    m_u32ReadIndex.store(NextSlot(u32Read), std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::flush()
{
    // Release, as in del: every queued slot is handed back to the producer at once.
    m_u32ReadIndex.store(m_u32WriteIndex.load(std::memory_order_acquire), std::memory_order_release);
    return USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::available()
{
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
    memcpy(pu8Slot + u32Offset, pu8Src, u32Stored);
    m_u64SlotBytesCopied += u32Stored;
    return u32Stored;
}

void KxUsbCameraLib::CommitFrame()
{
    const Uint32 u32Next = NextSlot(m_u32WriteIndex.load(std::memory_order_relaxed));
    // Acquire pairs with the release in del/flush: the consumer has let go of the slot we move on to.
    // A full ring keeps the write index; the next frame is assembled over the one just finished.
    if (u32Next == m_u32ReadIndex.load(std::memory_order_acquire))
        return;
    // Release: the slot's bytes, stImagePara (u32Size included) and u64Time are stored before this, so a
    // consumer that sees the new index sees the whole frame.
    m_u32WriteIndex.store(u32Next, std::memory_order_release);
}
