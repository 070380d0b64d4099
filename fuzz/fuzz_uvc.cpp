// Arbitrary transfers and configurations through the UVC-style stream decoder.
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::Run(data, size, [](KxUsbCameraLib &cam, Uint8 *bytes, size_t length) {
        return KxFramesTestAccess::Uvc(cam, bytes, length);
    });
}
