// The stream's counters and their handle-API reader.
#include "statistics.h"

#include "KxUsbCameraLib.h"

namespace {

void Add(std::atomic<Uint64> &u64Counter, Uint64 u64Amount)
{
    u64Counter.fetch_add(u64Amount, std::memory_order_relaxed);
}

Uint64 Get(const std::atomic<Uint64> &u64Counter) { return u64Counter.load(std::memory_order_relaxed); }

} // namespace

void KxStatistics::CountDelivered(Uint32 u32Bytes)
{
    Add(m_u64Delivered, 1);
    Add(m_u64DeliveredBytes, u32Bytes);
}

void KxStatistics::CountFifoFull() { Add(m_u64FifoFull, 1); }
void KxStatistics::CountLengthError() { Add(m_u64LengthErrors, 1); }
void KxStatistics::CountTimeout() { Add(m_u64Timeouts, 1); }

void KxStatistics::CountCounter(Uint16 u16Previous, Uint16 u16Counter, bool bGapsLose)
{
    if (bGapsLose)
        Add(m_u64Lost, static_cast<Uint16>(u16Counter - u16Previous - 1));
}

void KxStatistics::Read(PellixStatistics *pstOut) const
{
    pstOut->u64Delivered = Get(m_u64Delivered);
    pstOut->u64DeliveredBytes = Get(m_u64DeliveredBytes);
    pstOut->u64Lost = Get(m_u64Lost);
    pstOut->u64FifoFull = Get(m_u64FifoFull);
    pstOut->u64LengthErrors = Get(m_u64LengthErrors);
    pstOut->u64Timeouts = Get(m_u64Timeouts);
}

// Every handle is a KxUsbCameraLib (the open functions create nothing else), so the cast back is exact.
Uint32 Pellix_getStatistics(PellixHandle useHandle, PellixStatistics *pstStatistics)
{
    if (pstStatistics == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    static_cast<const KxUsbCameraLib *>(static_cast<UsbCameraLib *>(useHandle))->Statistics().Read(pstStatistics);
    return USB_CAMERA_NO_ERROR;
}
