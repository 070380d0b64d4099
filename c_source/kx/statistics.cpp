// The stream's counters.
#include "statistics.h"

namespace {

void Add(std::atomic<Uint64> &u64Counter, Uint64 u64Amount)
{
    // Atomic, so concurrent readers get whole values; relaxed, because these counts publish no
    // other data.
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
// Release: the board's frame length noted before the count is seen by whoever sees the count.
void KxStatistics::CountLengthError() { m_u64LengthErrors.fetch_add(1, std::memory_order_release); }
void KxStatistics::CountTimeout() { Add(m_u64Timeouts, 1); }

void KxStatistics::CountCounter(Uint16 u16Previous, Uint16 u16Counter, bool bGapsLose)
{
    // The cast wraps the difference to 16 bits: from 65535 to 2 it gives 2, for the skipped 0 and
    // 1.
    if (bGapsLose)
        Add(m_u64Lost, static_cast<Uint16>(u16Counter - u16Previous - 1));
}

// Each counter is loaded separately, so a frame counted meanwhile may show in only some fields.
void KxStatistics::Read(PellixStatistics *pstOut) const
{
    pstOut->u64Delivered = Get(m_u64Delivered);
    pstOut->u64DeliveredBytes = Get(m_u64DeliveredBytes);
    pstOut->u64Lost = Get(m_u64Lost);
    pstOut->u64FifoFull = Get(m_u64FifoFull);
    // Pairs with the release in CountLengthError: a BoardFrameBytes call after this sees the
    // length stored before that count.
    pstOut->u64LengthErrors = m_u64LengthErrors.load(std::memory_order_acquire);
    pstOut->u64Timeouts = Get(m_u64Timeouts);
}

void KxStatistics::NoteFrameLength(Uint32 u32Bytes)
{
    // One odd length leaves the published value alone: 100, 100, 60, 100 keeps 100.
    if (u32Bytes == m_u32LastFrameLength)
        m_u32BoardFrameBytes.store(u32Bytes, std::memory_order_relaxed);
    m_u32LastFrameLength = u32Bytes;
}

Uint32 KxStatistics::BoardFrameBytes() const { return m_u32BoardFrameBytes.load(std::memory_order_relaxed); }
