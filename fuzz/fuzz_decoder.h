// What both fuzz targets share: a camera configured from the input's first bytes, the rest cut into
// transfers, each decoded and followed by a check of the bounds every decode must keep.
#ifndef PELLIX_FUZZ_DECODER_H
#define PELLIX_FUZZ_DECODER_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames_access.h"
#include "fuzz_input.h"

namespace fuzz {

// The decoder's result is a frame count equal to its counter, or one of its status codes; the frame in
// progress and every queued frame fit their slot; the ring never holds more than five.
inline void CheckBounds(KxUsbCameraLib &cam, const DecodeResult &r)
{
    const bool status = r.result == USB_CAMERA_DATA_LACK_ERROR || r.result == USB_CAMERA_DATA_LEN_ERROR ||
                        r.result == USB_CAMERA_FRAME_INDEX_ERROR;
    if (!status && r.result != r.finished)
        Violated("result is neither the frame count nor a decoder status");
    if (KxFramesTestAccess::InProgress(cam) > KxFramesTestAccess::BufferSize(cam))
        Violated("frame in progress larger than its slot");
    if (cam.available() > PELLIX_FIFO_SLOTS - 1)
        Violated("more than five frames queued");
    for (Uint32 i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        if (KxFramesTestAccess::Slot(cam, i).stImagePara.u32Size > KxFramesTestAccess::BufferSize(cam))
            Violated("frame size larger than its slot");
    }
}

using Decode = DecodeResult (*)(KxUsbCameraLib &, Uint8 *, size_t);

// Input layout: width (1 byte, x4), height (1 byte), pixel bytes and format (1 byte), flags (1 byte:
// force-read, shot mode, frame-ID bit, board timestamps), the previous frame counter (2 bytes); then
// transfers, each as a 3-byte length and its bytes. A flag bit per transfer has the consumer read and
// delete a frame afterwards.
inline int Run(const Uint8 *data, size_t size, Decode decode)
{
    Input in(data, size);
    KxUsbCameraLib cam;
    const Uint32 width = 1 + in.Take(1) * 4;
    const Uint32 height = 1 + in.Take(1) % 64;
    const Uint32 mode = in.Take(1);
    const Uint32 flags = in.Take(1);
    KxFramesTestAccess::FrameCounter(cam) = static_cast<Uint16>(in.Take(2));
    KxFramesTestAccess::ShotFlag(cam) = (flags >> 1) & 1;
    KxFramesTestAccess::FramePolar(cam) = (flags >> 2) & 1;
    if (flags & 8) {
        KxFramesTestAccess::DeviceInfo(cam).usb_info.usb_fw_version = 0x0314;
        KxFramesTestAccess::DeviceInfo(cam).cpld_info = {40, 21, 6, 6};
    }
    const FrameConfig cfg{width, height, static_cast<Uint8>(1 + (mode & 1)), static_cast<format_mode>((mode >> 1) % 9)};
    if (KxFramesTestAccess::Configure(cam, cfg) != USB_CAMERA_NO_ERROR)
        return 0;
    if (flags & 1)
        cam.enableForceRead();

    while (!in.Done()) {
        size_t length = in.Take(3) % (512 * 1024);
        const bool consume = (length & 1) != 0;
        const Uint8 *bytes = in.Rest(length);
        if (length == 0)
            continue;
        // A heap copy of exactly the transfer's length, so that a read beyond it is caught.
        std::unique_ptr<Uint8[]> transfer(new Uint8[length]);
        memcpy(transfer.get(), bytes, length);
        CheckBounds(cam, decode(cam, transfer.get(), length));
        PellixOutData *frame = nullptr;
        if (consume && cam.read(frame) == USB_CAMERA_NO_ERROR)
            cam.del();
    }
    return 0;
}

} // namespace fuzz

#endif // PELLIX_FUZZ_DECODER_H
