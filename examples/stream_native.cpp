// Streams frames from the first camera board found and prints the frame rate and the data rate, once a
// second and at the end. Uses only the handle API of the shared library.
//
//   stream_native [FRAMES [WIDTH HEIGHT [PIXEL-BYTES [FORMAT]]]]
//
// The configuration must match what the board sends; the defaults are 300 frames of 640 x 480, one byte per
// pixel, raw (format 0). Without a board: virtual_board/run -- build/examples/stream_native
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "PellixLib.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void PrintRate(const char *label, unsigned long frames, double bytes, double seconds)
{
    std::printf("%s%lu frames in %.2f s: %.1f frames/s, %.1f MB/s\n", label, frames, seconds, frames / seconds,
                bytes / seconds / 1e6);
}

Uint32 Argument(int argc, char **argv, int index, Uint32 fallback)
{
    return argc > index ? static_cast<Uint32>(std::strtoul(argv[index], nullptr, 0)) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    const unsigned long frames = Argument(argc, argv, 1, 300);
    PellixCfg cfg{};
    cfg.u32Width = Argument(argc, argv, 2, 640);
    cfg.u32Height = Argument(argc, argv, 3, 480);
    cfg.u8PixelBytes = static_cast<Uint8>(Argument(argc, argv, 4, 1));
    cfg.u8PixelBits = static_cast<Uint8>(cfg.u8PixelBytes * 8);
    cfg.emImageFmtMode = static_cast<format_mode>(Argument(argc, argv, 5, FORMAT_MODE_RAW));
    cfg.emI2cMode = I2C_MODE_16_16;

    PellixHandle handle = nullptr;
    Uint32 status = Pellix_autoopen(handle, &cfg);
    if (status != USB_CAMERA_NO_ERROR) {
        std::fprintf(stderr, "no camera board could be opened (status 0x%X)\n", status);
        Pellix_close(handle);
        return 1;
    }
    std::printf("board open: USB type %u, %ux%u, %u byte(s) per pixel, format %d\n", cfg.usbType, cfg.u32Width,
                cfg.u32Height, cfg.u8PixelBytes, cfg.emImageFmtMode);

    status = Pellix_beginCaptureImage(handle);
    if (status != USB_CAMERA_NO_ERROR) {
        std::fprintf(stderr, "the stream could not be started (status 0x%X)\n", status);
        Pellix_close(handle);
        return 1;
    }

    unsigned long received = 0, errors = 0;
    Uint32 firstError = 0;
    double bytes = 0;
    const Clock::time_point start = Clock::now();
    double nextReport = 1.0;
    while (received < frames) {
        const Uint32 result = Pellix_captureImage(handle);
        if (result == USB_CAMERA_USB_TASK_ERROR) {
            std::fprintf(stderr, "the stream failed\n");
            break;
        }
        if (result >= 0xFF && errors++ == 0)
            firstError = result;
        // Nothing but frames of the wrong length: the board sends another frame size than configured.
        Uint32 boardBytes = 0;
        if (result == USB_CAMERA_DATA_LEN_ERROR && received == 0 && errors >= 4 &&
            Pellix_getBoardFrameBytes(handle, &boardBytes) == USB_CAMERA_NO_ERROR && boardBytes != 0) {
            std::fprintf(stderr, "no frame has the configured size: the board sends %u bytes per frame\n", boardBytes);
            break;
        }
        const PellixOutData *frame = nullptr;
        while (Pellix_readImage(handle, frame) == USB_CAMERA_NO_ERROR) {
            bytes += frame->stImagePara.u32Size;
            ++received;
            Pellix_del(handle);
        }
        if (SecondsSince(start) >= nextReport) {
            PrintRate("  ", received, bytes, SecondsSince(start));
            nextReport += 1.0;
        }
    }
    const double seconds = SecondsSince(start);

    Pellix_endCaptureImage(handle);
    Pellix_close(handle);
    PrintRate("", received, bytes, seconds);
    if (errors != 0)
        std::printf("%lu capture(s) reported a status, the first 0x%X\n", errors, firstError);
    return received == frames ? 0 : 1;
}
