// How the element's caps map onto a camera configuration, and how a frame from the FIFO is laid out in a
// GStreamer buffer.
#ifndef PELLIX_GST_FORMAT_H
#define PELLIX_GST_FORMAT_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include "common.h"

// Every format the element offers: raw video in five layouts, 8-bit Bayer mosaics in four patterns and JPEG,
// any size the driver accepts.
GstCaps *PellixTemplateCaps();

// The negotiated stream: the camera configuration it needs and what a frame of it looks like.
struct PellixStreamFormat {
    format_mode emFormat;
    Uint8 u8PixelBytes;
    gboolean bJpeg;
    gboolean bBayer;        // video/x-bayer: RAW frames, rows laid out as GRAY8 in stInfo
    GstVideoInfo stInfo;    // raw video and Bayer only
    Uint32 u32FrameBytes;   // bytes of one raw frame as the board sends it, rows packed
    Uint32 u32BufferBytes;  // bytes a buffer must hold: the frame at GStreamer's strides, or the largest JPEG
    gint s32FpsN, s32FpsD;
};

// Fills `format` from fixed caps; FALSE when the caps are not one of the offered formats.
gboolean PellixFormatFromCaps(const GstCaps *caps, PellixStreamFormat &format);

// Writes the camera configuration that makes the board's frames match `format` into `cfg`.
void PellixFormatToCfg(const PellixStreamFormat &format, PellixCfg &cfg);

// TRUE when a frame of u32Size bytes can go downstream in the very bytes the board delivered: a JPEG that
// fits a buffer, or raw rows that already sit at GStreamer's strides (a row of a multiple of four bytes, so
// the packed frame is the whole buffer). Odd widths need their rows padded: those frames are copied.
gboolean PellixFrameAsDelivered(const PellixStreamFormat &format, Uint32 u32Size);

// Copies one frame from the FIFO into `buffer` (one pass over the bytes). Raw rows arrive packed and are
// placed at the buffer's own strides, which GStreamer rounds up (an odd-width GRAY8 row is padded to a
// multiple of four). FALSE when the frame does not have the negotiated size or the buffer is too small.
gboolean PellixCopyFrame(const PellixStreamFormat &format, const Uint8 *pu8Data, Uint32 u32Size,
                         GstBuffer *buffer);

#endif
