// The spare frame buffers of pellixsrc's no-copy path: the spare store of pellix.hpp (the one the C++ API
// lends its frames with), and a GstMemory over each frame buffer lent downstream. The store is shared by
// the element and every lent buffer, so it outlives an element whose buffers are still held; a spare that
// comes back after a reset or the close is freed, not reused, as its size may no longer be the slots'.
#include "pellix_spares.h"

#include <memory>
#include <new>

#include "pellix.hpp"

namespace {

// Frame buffers made per configuration beyond the FIFO's own slots: so many frames can be held downstream
// before the element copies again. A pipeline that frees each buffer before the next needs one or two.
constexpr size_t kMaxSpares = 4;

} // namespace

struct PellixSpares {
    std::shared_ptr<pellix::detail::Spares> pool;
};

struct PellixSpare {
    std::shared_ptr<pellix::detail::Spares> pool;
    PellixFrameRef ref;
    std::uint32_t u32Generation;
};

namespace {

void Return(PellixSpare *pstSpare, bool bRefused)
{
    pstSpare->pool->put(pstSpare->ref, pstSpare->u32Generation, bRefused);
    delete pstSpare;
}

// The destroy notify of a lent memory; runs on whichever thread frees the last buffer that holds it.
void LentFreed(gpointer pvSpare) { Return(static_cast<PellixSpare *>(pvSpare), false); }

} // namespace

PellixSpares *PellixSparesNew()
{
    try {
        return new PellixSpares{std::make_shared<pellix::detail::Spares>(kMaxSpares)};
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void PellixSparesClose(PellixSpares *pstStore)
{
    pstStore->pool->reset();
    delete pstStore;
}

void PellixSparesReset(PellixSpares *pstStore) { pstStore->pool->reset(); }

PellixSpare *PellixSparesGet(PellixSpares *pstStore, PellixHandle pHandle)
{
    std::uint32_t u32Generation = 0;
    PellixFrameRef ref = pstStore->pool->get(pHandle, u32Generation);
    if (ref == nullptr)
        return nullptr;
    PellixSpare *pstSpare = new (std::nothrow) PellixSpare{pstStore->pool, ref, u32Generation};
    if (pstSpare == nullptr)
        pstStore->pool->put(ref, u32Generation, true);
    return pstSpare;
}

PellixFrameRef PellixSpareRef(const PellixSpare *pstSpare) { return pstSpare->ref; }

void PellixSparesPut(PellixSpare *pstSpare, gboolean bRefused) { Return(pstSpare, bRefused); }

GstMemory *PellixSpareLend(PellixSpare *pstSpare, const PellixSharedFrame &stTaken)
{
    return gst_memory_new_wrapped(static_cast<GstMemoryFlags>(0), stTaken.stFrame.pu8ImageData,
                                  stTaken.u32BufferSize, 0, stTaken.stFrame.stImagePara.u32Size, pstSpare,
                                  LentFreed);
}
