// The handle API: a handle is a camera object seen through its interface. Every function forwards to one
// operation and returns its result unchanged; only the open, close and scan functions create or destroy.
#include "PellixLib.h"

#include <memory>
#include <new>
#include <utility>

#include "KxUsbCameraLib.h"

namespace {

// A handle is made from a UsbCameraLib pointer in NewCamera, so it is cast back to exactly that
// type. Functions that need KxUsbCameraLib cast down from this result as a second step. Nothing is
// checked here: a null handle comes back as a null pointer, which Pellix_close tests for, while
// the forwarding functions need a handle that is not null.
inline UsbCameraLib *Camera(PellixHandle useHandle)
{
    return static_cast<UsbCameraLib *>(useHandle);
}

// The handle is stored before the open, so the caller holds a closable handle whatever open returns. With
// no memory for the object the handle is null: no exception may leave these C functions.
inline UsbCameraLib *NewCamera(PellixHandle &useHandle)
{
    UsbCameraLib *camera = nullptr;
    try {
        // The catch covers a throwing constructor as well as failed allocation. In both cases the
        // assignment never happens, so camera keeps its null and the caller's handle is
        // overwritten with null too.
        camera = new KxUsbCameraLib();
    } catch (...) {
    }
    useHandle = camera;
    return camera;
}

} // namespace

// The C linkage comes from the declaration in the header. The parameter types here must match it
// exactly: a changed type would define a separate C++ overload and leave the declared C function
// without a body.
Uint32 Pellix_autoopen(PellixHandle &useHandle, PellixCfg *useCfg)
{
    UsbCameraLib *camera = NewCamera(useHandle);
    // A failed open does not delete the camera. The handle is already with the caller, and
    // Pellix_close remains the one place that destroys it.
    return camera != nullptr ? camera->open(useCfg) : USB_CAMERA_BUFFER_ERROR;
}

Uint32 Pellix_open(PellixHandle &useHandle, PellixCfg *useCfg, Uint32 usbIdx)
{
    UsbCameraLib *camera = NewCamera(useHandle);
    return camera != nullptr ? camera->open(useCfg, usbIdx) : USB_CAMERA_BUFFER_ERROR;
}

Uint32 Pellix_close(PellixHandle useHandle)
{
    // A null handle is what an open without memory for the camera handed out: there is nothing to close.
    UsbCameraLib *camera = Camera(useHandle);
    if (camera == nullptr)
        return USB_CAMERA_NO_ERROR;
    // Closing comes first, while the object is still whole, and its result is dropped, so the
    // caller gets USB_CAMERA_NO_ERROR either way. The delete goes through the interface pointer
    // and therefore relies on UsbCameraLib having a virtual destructor.
    camera->close();
    delete camera;
    return USB_CAMERA_NO_ERROR;
}

Uint32 Pellix_scan(PellixIndexinfo *pstUsbIdxArray)
{
    // Scanning needs no handle: a temporary camera lives on the stack for this one call and is
    // destroyed on return, whatever the scan reports.
    KxUsbCameraLib camera;
    return camera.scan(pstUsbIdxArray);
}

Uint32 Pellix_scan_old(Uint32 *pUsbIdxArray, Uint16 useVID)
{
    KxUsbCameraLib camera;
    return camera.scan(pUsbIdxArray, useVID);
}

Uint32 Pellix_beginCaptureImage(PellixHandle useHandle) { return Camera(useHandle)->beginCapture(); }
Uint32 Pellix_endCaptureImage(PellixHandle useHandle) { return Camera(useHandle)->endCapture(); }
Uint32 Pellix_shot(PellixHandle useHandle) { return Camera(useHandle)->shot(); }
Uint32 Pellix_captureImage(PellixHandle useHandle) { return Camera(useHandle)->capture(); }

Uint32 Pellix_readImage(PellixHandle useHandle, const PellixOutData *&pstFrameData)
{
    // A non-const local is needed because a reference to a pointer to const cannot bind to the
    // parameter of read. It starts as null and is copied out whatever the status, so a read that
    // fails without setting it leaves the caller with null, not with the pointer of an earlier
    // frame.
    PellixOutData *frame = nullptr;
    Uint32 status = Camera(useHandle)->read(frame);
    pstFrameData = frame;
    return status;
}

Uint32 Pellix_del(PellixHandle useHandle) { return Camera(useHandle)->del(); }
Uint32 Pellix_flush(PellixHandle useHandle) { return Camera(useHandle)->flush(); }
Uint32 Pellix_availableImage(PellixHandle useHandle) { return Camera(useHandle)->available(); }

Uint32 Pellix_writeSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 val)
{
    return Camera(useHandle)->writeSensorReg(regAddr, val);
}

Uint32 Pellix_readSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 *pval)
{
    return Camera(useHandle)->readSensorReg(regAddr, pval);
}

Uint32 Pellix_getSensorCfg(PellixHandle useHandle, PellixCfg *useCfg)
{
    return Camera(useHandle)->getSensorCfg(useCfg);
}

// Defines the write and the read function for one pair of widths, register address first and value
// second. The pair is pasted into the exported name and into the camera method's name alike, so a
// new pair needs both methods in UsbCameraLib and both declarations in the header.
#define PELLIX_REGISTER_PAIR(width)                                                                          \
    Uint32 Pellix_writeReg_##width(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val)       \
    {                                                                                                        \
        return Camera(useHandle)->writeReg_##width(shipAddr, regAddr, val);                                  \
    }                                                                                                        \
    Uint32 Pellix_readReg_##width(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)      \
    {                                                                                                        \
        return Camera(useHandle)->readReg_##width(shipAddr, regAddr, pval);                                  \
    }

// The argument 8_8 is a single preprocessing token, so it pastes whole: this line defines
// Pellix_writeReg_8_8, which calls writeReg_8_8, and Pellix_readReg_8_8, which calls readReg_8_8.
PELLIX_REGISTER_PAIR(8_8)
PELLIX_REGISTER_PAIR(8_16)
PELLIX_REGISTER_PAIR(16_8)
PELLIX_REGISTER_PAIR(16_16)
PELLIX_REGISTER_PAIR(16_32)

#undef PELLIX_REGISTER_PAIR

Uint32 Pellix_VRCMD(PellixHandle useHandle, Uint8 u8Command, Uint8 u8Direction, Uint16 u16Vvalue, Uint16 u16Index,
                    Uint32 u32BufSize, Uint8 *pu8Buf, Uint32 *pu32DataNum)
{
    return Camera(useHandle)->SendVRCommand(u8Command, u8Direction, u16Vvalue, u16Index, u32BufSize, pu8Buf,
                                            pu32DataNum);
}

void Pellix_enableForceRead(PellixHandle useHandle) { Camera(useHandle)->enableForceRead(); }
void Pellix_disableForceRead(PellixHandle useHandle) { Camera(useHandle)->disableForceRead(); }

// Board configuration is a vendor request whose byte count the caller does not get to see.
Uint32 Pellix_setboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value, Uint16 u16Index,
                             Uint32 u32BufSize, Uint8 *pu8Buf)
{
    // SendVRCommand wants somewhere to put the byte count. It ends with this local, so the status
    // is all the caller learns about the transfer.
    Uint32 count = 0;
    return Camera(useHandle)->SendVRCommand(u8Command, 0x00, u16Value, u16Index, u32BufSize, pu8Buf, &count);
}

Uint32 Pellix_getboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value, Uint16 u16Index,
                             Uint32 u32BufSize, Uint8 *pu8Buf)
{
    Uint32 count = 0;
    // Direction 0x80 is the only difference from Pellix_setboardConfig: the board fills pu8Buf
    // instead of receiving it.
    return Camera(useHandle)->SendVRCommand(u8Command, 0x80, u16Value, u16Index, u32BufSize, pu8Buf, &count);
}

Uint32 Pellix_readUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data)
{
    return Camera(useHandle)->readUserData(u16Addr, u8Len, pu8Data);
}

Uint32 Pellix_writeUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data)
{
    return Camera(useHandle)->writeUserData(u16Addr, u8Len, pu8Data);
}

Uint32 Pellix_getSingleFrame(PellixHandle useHandle, const PellixOutData *&pstFrameData, int time_out)
{
    // Same pattern as in Pellix_readImage: the caller's pointer is replaced on failure too.
    PellixOutData *frame = nullptr;
    Uint32 status = Camera(useHandle)->getSingleFrame(frame, time_out);
    pstFrameData = frame;
    return status;
}

Uint32 Pellix_softTrigger(PellixHandle useHandle) { return Camera(useHandle)->softTrigger(); }
Uint32 Pellix_setMode(PellixHandle useHandle, int mode) { return Camera(useHandle)->setMode(mode); }
Uint32 Pellix_isFrameReady(PellixHandle useHandle) { return Camera(useHandle)->isFrameReady(); }

Uint32 Pellix_getUsbType(PellixHandle useHandle, Uint8 *pu8DevUsbType, Uint8 *pu8InfUsbType)
{
    return Camera(useHandle)->getUsbType(pu8DevUsbType, pu8InfUsbType);
}

Int32 Pellix_registerCtrls(PellixHandle useHandle, Control *controls, Uint32 controls_length)
{
    return Camera(useHandle)->registerCtrls(controls, controls_length);
}

// The handle itself travels as the script's user data, so the hooks act on this camera.
Int32 Pellix_setCtrl(PellixHandle useHandle, const char *func_name, Int64 val)
{
    return Camera(useHandle)->setCtrl(func_name, val, useHandle);
}

Uint32 Pellix_setCamCfg(PellixHandle useHandle, PellixCfg *pstUseCfg)
{
    return Camera(useHandle)->setCamCfg(pstUseCfg);
}

Uint32 Pellix_scann(PellixIndexinfo *pstUsbIdxArray, Uint32 u32Capacity)
{
    KxUsbCameraLib camera;
    // The result can exceed u32Capacity: with five matching boards and a capacity of 3 it is 5,
    // but only three entries were written. A caller must bound its loop by the smaller number,
    // after ruling out a status.
    return camera.scan(pstUsbIdxArray, u32Capacity);
}

// What a PellixFrameRef points to. Wrapping the shared_ptr in a heap object lets a C program hold
// a share in a buffer as a plain pointer; each object stands for one share, and deleting it gives
// that share up.
struct PellixFrameOwner {
    std::shared_ptr<Uint8[]> spBuffer;
    Uint32 u32Size;  // the buffer's bytes where they are known (0 for a share from Pellix_retainFrame)
};

// Every handle is a KxUsbCameraLib (the open functions create nothing else), so the cast back is exact.
PellixFrameRef Pellix_retainFrame(PellixHandle useHandle, const Uint8 *pu8Data)
{
    const KxUsbCameraLib *camera = static_cast<KxUsbCameraLib *>(Camera(useHandle));
    std::shared_ptr<Uint8[]> spBuffer = camera->ShareFrameBuffer(pu8Data);
    if (!spBuffer)
        return nullptr;
    // If the allocation fails, the new expression yields null without running the initializer, so
    // the share is still in spBuffer and is dropped on return. No share outlives a null result.
    return new (std::nothrow) PellixFrameOwner{std::move(spBuffer), 0};
}

Uint32 Pellix_shareFrame(PellixHandle useHandle, const PellixOutData *pstFrame, PellixSharedFrame *pstShared)
{
    const KxUsbCameraLib *camera = static_cast<KxUsbCameraLib *>(Camera(useHandle));
    SharedFrame stShared{};
    const Uint32 status = camera->ShareFrame(pstFrame, stShared);
    if (status != USB_CAMERA_NO_ERROR)
        return status;
    // The owner is allocated before anything is written to *pstShared, which keeps the promise
    // that the record changes only on success. When it fails, stShared gives its share back on
    // return.
    PellixFrameRef ref = new (std::nothrow) PellixFrameOwner{std::move(stShared.spBuffer), stShared.u32BufferSize};
    if (ref == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    pstShared->stFrame = stShared.stFrame;
    pstShared->u32BufferSize = stShared.u32BufferSize;
    pstShared->ref = ref;
    return USB_CAMERA_NO_ERROR;
}

PellixFrameRef Pellix_newFrameBuffer(PellixHandle useHandle, Uint32 *pu32Size)
{
    const KxUsbCameraLib *camera = static_cast<KxUsbCameraLib *>(Camera(useHandle));
    Uint32 u32Size = 0;
    std::shared_ptr<Uint8[]> spBuffer = camera->NewFrameBuffer(u32Size);
    if (!spBuffer)
        return nullptr;
    PellixFrameRef ref = new (std::nothrow) PellixFrameOwner{std::move(spBuffer), u32Size};
    // The size is reported only together with a buffer; on failure the caller's variable keeps its
    // old value.
    if (ref != nullptr && pu32Size != nullptr)
        *pu32Size = u32Size;
    return ref;
}

// The spare's owner object carries the taken buffer out, so a warm caller allocates nothing here.
Uint32 Pellix_takeFrame(PellixHandle useHandle, PellixFrameRef spare, PellixSharedFrame *pstTaken)
{
    if (spare == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    KxUsbCameraLib *camera = static_cast<KxUsbCameraLib *>(Camera(useHandle));
    // TakeFrame fills a local record, so a refused take leaves *pstTaken as it was.
    PellixOutData stFrame{};
    const Uint32 status = camera->TakeFrame(spare->spBuffer, spare->u32Size, stFrame);
    if (status != USB_CAMERA_NO_ERROR)
        return status;
    pstTaken->stFrame = stFrame;
    pstTaken->u32BufferSize = spare->u32Size;
    // The same reference can serve as the next spare. If it brought buffer A and the slot held B,
    // the slot now has A and the reference owns B; passing it again puts B into the next frame's
    // slot. Do that only when finished with the image in B, since the stream will write over it.
    pstTaken->ref = spare;
    return USB_CAMERA_NO_ERROR;
}

void Pellix_releaseFrame(PellixFrameRef frameRef)
{
    // Gives up one share; the buffer itself lasts until its last share is gone. Deleting null does
    // nothing, so a failed Pellix_retainFrame needs no special case.
    delete frameRef;
}

void Pellix_setCtrlInterrupt(PellixHandle useHandle, PellixCtrlInterrupt check, void *context)
{
    // The context is handed over as it is and comes back with each check, so it must stay valid
    // until the check is replaced or removed.
    static_cast<KxUsbCameraLib *>(Camera(useHandle))->SetCtrlInterrupt(check, context);
}

Int32 Pellix_trustCtrlScripts(PellixHandle useHandle, int trusted)
{
    return static_cast<KxUsbCameraLib *>(Camera(useHandle))->SetCtrlScriptsTrusted(trusted);
}

void Pellix_setCtrlBudget(PellixHandle useHandle, Uint32 u32Milliseconds)
{
    static_cast<KxUsbCameraLib *>(Camera(useHandle))->SetCtrlBudget(u32Milliseconds);
}

Int32 Pellix_getCtrlOutcome(PellixHandle useHandle, Int32 *ps32Record)
{
    return static_cast<KxUsbCameraLib *>(Camera(useHandle))->CtrlOutcome(ps32Record);
}

Uint32 Pellix_readRegChecked(PellixHandle useHandle, Uint32 i2cMode, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)
{
    // Here the widths are chosen at run time through i2cMode, whereas the functions generated by
    // PELLIX_REGISTER_PAIR fix them in their names.
    return static_cast<KxUsbCameraLib *>(Camera(useHandle))->readRegChecked(i2cMode, shipAddr, regAddr, pval);
}

Uint32 Pellix_getFrameSettings(PellixHandle useHandle, const Uint8 *pu8Data, PellixSetting *pstSettings,
                               Uint32 u32Capacity, Uint32 *pu32Count)
{
    // The count is independent of the capacity, which allows two calls: the first with a null
    // array and capacity 0 to learn, say, 3, the second with room for three entries, while the
    // frame is still queued.
    return static_cast<KxUsbCameraLib *>(Camera(useHandle))->FrameSettings(pu8Data, pstSettings, u32Capacity,
                                                                          pu32Count);
}

Uint32 Pellix_setCtrlLatency(PellixHandle useHandle, const char *func_name, Uint32 u32Frames)
{
    // With u32Frames 2, a write that finished just before the first byte of frame 10 counts as in
    // effect from frame 12. Earlier writes keep the latency they were made with, so declare it
    // before the first Pellix_setCtrl of that control.
    return static_cast<KxUsbCameraLib *>(Camera(useHandle))->SetCtrlLatency(func_name, u32Frames);
}
