// The stream's counters, kept by the camera object while it decodes: what reached the FIFO and every way a
// frame can fail to get there. Capture counts on its thread; any other thread may read them at any time.
#ifndef PELLIX_KX_STATISTICS_H
#define PELLIX_KX_STATISTICS_H

#include <atomic>

#include "pellix_records.h"

class KxStatistics {
public:
    void CountDelivered(Uint32 u32Bytes);
    void CountFifoFull();
    void CountLengthError();
    void CountTimeout();
    // The counter of the board's image frame just completed after u16Previous; the values it skipped are
    // frames lost, unless bGapsLose is false (single frames, whose counter runs on between shots, and the
    // first frame after open or a start, whose counter has no predecessor).
    void CountCounter(Uint16 u16Previous, Uint16 u16Counter, bool bGapsLose);
    void Read(PellixStatistics *pstOut) const;
    // The length of an image frame as the board sent it, whether the configuration accepts it or not; the
    // board's frame length is the one that two frames in a row had. Capture's thread only.
    void NoteFrameLength(Uint32 u32Bytes);
    Uint32 BoardFrameBytes() const;

private:
    // Relaxed order, but for the length errors: their count publishes the board's frame length.
    std::atomic<Uint64> m_u64Delivered{0};
    std::atomic<Uint64> m_u64DeliveredBytes{0};
    std::atomic<Uint64> m_u64Lost{0};
    std::atomic<Uint64> m_u64FifoFull{0};
    std::atomic<Uint64> m_u64LengthErrors{0};
    std::atomic<Uint64> m_u64Timeouts{0};
    Uint32 m_u32LastFrameLength = 0;
    std::atomic<Uint32> m_u32BoardFrameBytes{0};
};

#endif // PELLIX_KX_STATISTICS_H
