// The spare frame buffers of pellixsrc's no-copy path. Spares are counted per generation: a reset starts a
// new one, and a spare of an older generation that comes back from downstream is freed, not reused, as its
// size may no longer be the slots'.
#include "pellix_spares.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

// Frame buffers made per generation beyond the FIFO's own slots: so many frames can be held downstream
// before the element copies again. A pipeline that frees each buffer before the next needs one or two.
constexpr size_t kMaxSpares = 4;

} // namespace

struct PellixSpares {
    std::atomic<int> s32Refs{1};
    std::mutex lock;  // guards everything below
    PellixSpare *apIdle[kMaxSpares];  // the idle are always of the current generation, so at most kMaxSpares
    size_t szIdle = 0;
    guint32 u32Generation = 0;
    size_t szMade = 0;  // spares of this generation, idle, in the FIFO or lent
    bool bClosed = false;
};

struct PellixSpare {
    PellixSpares *pstStore;
    PellixFrameRef ref;
    guint32 u32Generation;
};

namespace {

void Unref(PellixSpares *pstStore)
{
    if (pstStore->s32Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete pstStore;
}

void FreeSpare(PellixSpare *pstSpare)
{
    Pellix_releaseFrame(pstSpare->ref);
    delete pstSpare;
}

// Under the store's lock.
void FreeIdle(PellixSpares *pstStore)
{
    for (size_t i = 0; i < pstStore->szIdle; ++i)
        FreeSpare(pstStore->apIdle[i]);
    pstStore->szIdle = 0;
}

// Back from the FIFO or from downstream: idle again when it is of the current generation.
void Return(PellixSpare *pstSpare, bool bRefused)
{
    PellixSpares *pstStore = pstSpare->pstStore;
    std::lock_guard<std::mutex> guard(pstStore->lock);
    const bool bCurrent = !pstStore->bClosed && pstSpare->u32Generation == pstStore->u32Generation;
    if (bCurrent && !bRefused) {
        pstStore->apIdle[pstStore->szIdle++] = pstSpare;
        return;
    }
    if (bCurrent)
        --pstStore->szMade;
    FreeSpare(pstSpare);
}

// The destroy notify of a lent memory; runs on whichever thread frees the last buffer that holds it.
void LentFreed(gpointer pvSpare)
{
    PellixSpare *pstSpare = static_cast<PellixSpare *>(pvSpare);
    PellixSpares *pstStore = pstSpare->pstStore;
    Return(pstSpare, false);
    Unref(pstStore);
}

} // namespace

PellixSpares *PellixSparesNew() { return new (std::nothrow) PellixSpares; }

void PellixSparesClose(PellixSpares *pstStore)
{
    {
        std::lock_guard<std::mutex> guard(pstStore->lock);
        pstStore->bClosed = true;
        FreeIdle(pstStore);
    }
    Unref(pstStore);
}

void PellixSparesReset(PellixSpares *pstStore)
{
    std::lock_guard<std::mutex> guard(pstStore->lock);
    FreeIdle(pstStore);
    ++pstStore->u32Generation;
    pstStore->szMade = 0;
}

PellixSpare *PellixSparesGet(PellixSpares *pstStore, PellixHandle pHandle)
{
    std::lock_guard<std::mutex> guard(pstStore->lock);
    if (pstStore->szIdle > 0)
        return pstStore->apIdle[--pstStore->szIdle];
    if (pstStore->szMade >= kMaxSpares)
        return nullptr;
    PellixFrameRef ref = Pellix_newFrameBuffer(pHandle, nullptr);
    if (ref == nullptr)
        return nullptr;
    PellixSpare *pstSpare = new (std::nothrow) PellixSpare{pstStore, ref, pstStore->u32Generation};
    if (pstSpare == nullptr) {
        Pellix_releaseFrame(ref);
        return nullptr;
    }
    ++pstStore->szMade;
    return pstSpare;
}

PellixFrameRef PellixSpareRef(const PellixSpare *pstSpare) { return pstSpare->ref; }

void PellixSparesPut(PellixSpare *pstSpare, gboolean bRefused) { Return(pstSpare, bRefused); }

GstMemory *PellixSpareLend(PellixSpare *pstSpare, const PellixSharedFrame &stTaken)
{
    pstSpare->pstStore->s32Refs.fetch_add(1, std::memory_order_relaxed);
    return gst_memory_new_wrapped(static_cast<GstMemoryFlags>(0), stTaken.stFrame.pu8ImageData,
                                  stTaken.u32BufferSize, 0, stTaken.stFrame.stImagePara.u32Size, pstSpare,
                                  LentFreed);
}
