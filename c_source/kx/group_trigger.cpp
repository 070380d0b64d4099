// Pellix_softTriggerGroup: one software trigger to several boards, edge by edge; Pellix_awaitsTrigger: whether
// a board is ready for it.
#include "KxUsbCameraLib.h"
#include "PellixLib.h"

namespace {

// Every handle is a KxUsbCameraLib (the open functions create nothing else), so the cast back is exact.
KxUsbCameraLib *Camera(PellixHandle useHandle)
{
    return static_cast<KxUsbCameraLib *>(static_cast<UsbCameraLib *>(useHandle));
}

} // namespace

Uint32 Pellix_softTriggerGroup(const PellixHandle *pHandles, Uint32 u32Count)
{
    if (pHandles == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    for (Uint32 i = 0; i < u32Count; ++i)
        if (!Camera(pHandles[i])->takesTriggers())
            return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    // As softTrigger, the writes' results are not examined: a lost write shows as a missing frame.
    for (int s32Step = 0; s32Step < KxUsbCameraLib::kTriggerSteps; ++s32Step)
        for (Uint32 i = 0; i < u32Count; ++i)
            Camera(pHandles[i])->softTriggerStep(s32Step);
    return USB_CAMERA_NO_ERROR;
}

Uint32 Pellix_awaitsTrigger(PellixHandle useHandle) { return Camera(useHandle)->awaitsTrigger() ? 1 : 0; }
