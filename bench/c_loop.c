/* The plain C streaming loop over the handle API that cpp_vs_c compares pellix.hpp's loop with: capture,
 * read, touch one byte, del, for `frames` frames. Returns the frames taken (fewer when the stream failed). */
#include "c_loop.h"

#include <stddef.h>

unsigned long PellixCLoop(PellixHandle camera, unsigned long frames, unsigned long *pulTouched)
{
    unsigned long taken = 0;
    while (taken < frames) {
        if (Pellix_captureImage(camera) == USB_CAMERA_USB_TASK_ERROR)
            break;
        const PellixOutData *frame = NULL;
        while (taken < frames && Pellix_readImage(camera, &frame) == USB_CAMERA_NO_ERROR) {
            *pulTouched += frame->pu8ImageData[0];
            ++taken;
            Pellix_del(camera);
        }
    }
    return taken;
}
