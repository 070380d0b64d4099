/* Streams frames from the first camera board found and prints how many came and how fast: a C11 program
 * over the handle API.
 *
 *   gcc -std=c11 stream.c $(pkg-config --cflags --libs pellix) -o stream && ./stream [FRAMES]
 *
 * The board must send 640 x 480 raw frames of one byte per pixel. It gives up after 10 s without the frames
 * asked for (frames of the wrong length, for example, never reach the queue). Without a board:
 * virtual_board/run -- ./stream */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pellix.h"

static double Seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    const unsigned long wanted = argc > 1 ? strtoul(argv[1], NULL, 0) : 100;
    PellixCfg cfg = {0};
    cfg.u32Width = 640;
    cfg.u32Height = 480;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = 0x20;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    cfg.u32TransLvl = 64;

    PellixHandle camera = NULL;
    Uint32 status = Pellix_autoopen(&camera, &cfg); /* the handle exists from here on, even on failure */
    if (status == USB_CAMERA_NO_ERROR)
        status = Pellix_beginCaptureImage(camera);
    if (status != USB_CAMERA_NO_ERROR) {
        fprintf(stderr, "no stream: %s\n", Pellix_statusName(status));
        Pellix_close(camera);
        return 1;
    }

    unsigned long received = 0;
    double bytes = 0;
    const double start = Seconds();
    while (received < wanted && Seconds() - start < 10.0) {
        const Uint32 result = Pellix_captureImage(camera);
        if (result == USB_CAMERA_USB_TASK_ERROR) {
            fprintf(stderr, "the stream failed\n");
            break;
        }
        const PellixOutData *frame = NULL;
        while (Pellix_readImage(camera, &frame) == USB_CAMERA_NO_ERROR) {
            bytes += frame->stImagePara.u32Size; /* the frame's bytes: frame->pu8ImageData, valid until del */
            ++received;
            Pellix_del(camera);
        }
    }
    const double seconds = Seconds() - start;
    Pellix_endCaptureImage(camera);

    PellixStatistics stats;
    Pellix_getStatistics(camera, &stats);
    Pellix_close(camera);
    printf("%lu frames in %.2f s: %.1f frames/s, %.1f MB/s, %llu lost, %llu length errors\n", received, seconds,
           received / seconds, bytes / seconds / 1e6, (unsigned long long)stats.u64Lost,
           (unsigned long long)stats.u64LengthErrors);
    return received == wanted ? 0 : 1;
}
