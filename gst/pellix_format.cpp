// Caps of the element and their camera configurations; copying a frame into its buffer.
#include "pellix_format.h"

#include <cstring>

namespace {

// One row ties a caps format to what PellixFormatToCfg later hands the camera. GRAY8 and GRAY16_LE
// share a board mode, so u8PixelBytes is what tells them apart.
struct RawLayout {
    GstVideoFormat emVideo;
    format_mode emFormat;
    Uint8 u8PixelBytes;
};

// The raw layouts and the board format that delivers each. YUY2 and UYVY are the same board format: the
// sensor decides the byte order, the caps filter names it.
const RawLayout kRawLayouts[] = {
    {GST_VIDEO_FORMAT_GRAY8, FORMAT_MODE_MON, 1},
    {GST_VIDEO_FORMAT_GRAY16_LE, FORMAT_MODE_MON, 2},
    {GST_VIDEO_FORMAT_YUY2, FORMAT_MODE_YUV, 2},
    {GST_VIDEO_FORMAT_UYVY, FORMAT_MODE_YUV, 2},
    {GST_VIDEO_FORMAT_RGB16, FORMAT_MODE_RGB, 2},
};

// Bayer mosaics of 8-bit raw boards, named by the top-left 2 x 2 block; the sensor decides the pattern, the
// caps filter names it. Rows are laid out as GRAY8 rows, which is what bayer2rgb reads.
const char *const kBayerPatterns[] = {"bggr", "gbrg", "grbg", "rggb"};

// A JPEG frame is bounded by the uncompressed image at this many bytes per pixel.
constexpr Uint8 kJpegPixelBytes = 2;

// Shared by all three structures of the template caps. The size range matches the check in
// PellixFormatFromCaps, so change both together.
const char kSizeAndRate[] = "width=(int)[1,65535], height=(int)[1,65535], framerate=(fraction)[0/1,2147483647/1]";

// Relies on PellixFormatFromCaps having checked the size range and filled the frame rate. The
// pattern is only checked, not stored: all four give the same configuration.
gboolean BayerFormat(const GstStructure *s, Uint32 u32Width, Uint32 u32Height, PellixStreamFormat &format)
{
    const gchar *pattern = gst_structure_get_string(s, "format");
    gboolean bKnown = FALSE;
    for (const char *known : kBayerPatterns)
        bKnown = bKnown || (pattern != nullptr && strcmp(pattern, known) == 0);
    if (!bKnown)
        return FALSE;
    gst_video_info_init(&format.stInfo);
    if (!gst_video_info_set_format(&format.stInfo, GST_VIDEO_FORMAT_GRAY8, u32Width, u32Height) ||
        GST_VIDEO_INFO_SIZE(&format.stInfo) > G_MAXUINT32)
        return FALSE;
    format.bJpeg = FALSE;
    format.bBayer = TRUE;
    format.emFormat = FORMAT_MODE_RAW;
    format.u8PixelBytes = 1;
    // Cannot wrap: 65535 x 65535 is 4294836225, just below the 32-bit limit.
    format.u32FrameBytes = u32Width * u32Height;
    format.u32BufferBytes = static_cast<Uint32>(GST_VIDEO_INFO_SIZE(&format.stInfo));
    return TRUE;
}

} // namespace

// Builds the caps as text from the two tables, so a new row there is offered without a change
// here. The caller owns the returned caps.
GstCaps *PellixTemplateCaps()
{
    GString *text = g_string_new("video/x-raw, format=(string){ ");
    for (size_t i = 0; i < G_N_ELEMENTS(kRawLayouts); ++i)
        g_string_append_printf(text, "%s%s", i == 0 ? "" : ", ", gst_video_format_to_string(kRawLayouts[i].emVideo));
    g_string_append_printf(text, " }, %s; video/x-bayer, format=(string){ ", kSizeAndRate);
    for (size_t i = 0; i < G_N_ELEMENTS(kBayerPatterns); ++i)
        g_string_append_printf(text, "%s%s", i == 0 ? "" : ", ", kBayerPatterns[i]);
    g_string_append_printf(text, " }, %s; image/jpeg, %s", kSizeAndRate, kSizeAndRate);
    GstCaps *caps = gst_caps_from_string(text->str);
    g_string_free(text, TRUE);
    return caps;
}

// Takes the size and rate first, then branches to JPEG, Bayer or the raw table. `format` is filled
// along the way, so after FALSE it may be half written and must not be used.
gboolean PellixFormatFromCaps(const GstCaps *caps, PellixStreamFormat &format)
{
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gint s32Width = 0, s32Height = 0;
    if (!gst_structure_get_int(s, "width", &s32Width) || !gst_structure_get_int(s, "height", &s32Height) ||
        s32Width < 1 || s32Height < 1 || s32Width > 65535 || s32Height > 65535)
        return FALSE;
    if (!gst_structure_get_fraction(s, "framerate", &format.s32FpsN, &format.s32FpsD)) {
        format.s32FpsN = 0;
        format.s32FpsD = 1;
    }
    // 64 bits, because the largest size at 2 bytes per pixel is 8589672450 bytes; the limit checks
    // below need the unwrapped product.
    const guint64 u64Pixels = static_cast<guint64>(s32Width) * static_cast<guint64>(s32Height);
    if (gst_structure_has_name(s, "image/jpeg")) {
        format.bJpeg = TRUE;
        format.bBayer = FALSE;
        format.emFormat = FORMAT_MODE_JPG;
        format.u8PixelBytes = kJpegPixelBytes;
        gst_video_info_init(&format.stInfo);
        // Needed for JPEG too: PellixFormatToCfg reads width and height from stInfo.
        gst_video_info_set_format(&format.stInfo, GST_VIDEO_FORMAT_ENCODED, s32Width, s32Height);
        if (u64Pixels * kJpegPixelBytes > G_MAXUINT32)
            return FALSE;
        // JPEG frames vary in length, so there is no fixed size to compare; the frame functions
        // test bJpeg before they would read this.
        format.u32FrameBytes = 0;
        format.u32BufferBytes = static_cast<Uint32>(u64Pixels * kJpegPixelBytes);
        return TRUE;
    }
    // Must come before the table search, as no row of kRawLayouts stands for a Bayer mosaic.
    if (gst_structure_has_name(s, "video/x-bayer"))
        return BayerFormat(s, static_cast<Uint32>(s32Width), static_cast<Uint32>(s32Height), format);
    format.bBayer = FALSE;
    if (!gst_video_info_from_caps(&format.stInfo, caps))
        return FALSE;
    for (const RawLayout &layout : kRawLayouts) {
        if (layout.emVideo != GST_VIDEO_INFO_FORMAT(&format.stInfo))
            continue;
        if (u64Pixels * layout.u8PixelBytes > G_MAXUINT32 || GST_VIDEO_INFO_SIZE(&format.stInfo) > G_MAXUINT32)
            return FALSE;
        format.bJpeg = FALSE;
        format.emFormat = layout.emFormat;
        format.u8PixelBytes = layout.u8PixelBytes;
        // Packed and padded sizes can differ: GRAY8 at 641x480 has 641 x 480 = 307680 frame bytes,
        // but 644 x 480 = 309120 buffer bytes.
        format.u32FrameBytes = static_cast<Uint32>(u64Pixels * layout.u8PixelBytes);
        format.u32BufferBytes = static_cast<Uint32>(GST_VIDEO_INFO_SIZE(&format.stInfo));
        return TRUE;
    }
    return FALSE;
}

// Sets just these five fields; whatever else `cfg` holds stays as the caller left it.
void PellixFormatToCfg(const PellixStreamFormat &format, PellixCfg &cfg)
{
    cfg.u32Width = static_cast<Uint32>(GST_VIDEO_INFO_WIDTH(&format.stInfo));
    cfg.u32Height = static_cast<Uint32>(GST_VIDEO_INFO_HEIGHT(&format.stInfo));
    cfg.u8PixelBytes = format.u8PixelBytes;
    cfg.u8PixelBits = static_cast<Uint8>(format.u8PixelBytes * 8);
    cfg.emImageFmtMode = format.emFormat;
}

gboolean PellixFrameAsDelivered(const PellixStreamFormat &format, Uint32 u32Size)
{
    if (format.bJpeg)
        return u32Size > 0 && u32Size <= format.u32BufferBytes;
    // For GRAY8, 640x480 passes with 307200 bytes on both sides, while 641x480 fails (307680
    // against 309120) and needs PellixCopyFrame.
    return u32Size == format.u32FrameBytes && format.u32FrameBytes == format.u32BufferBytes;
}

gboolean PellixCopyFrame(const PellixStreamFormat &format, const Uint8 *pu8Data, Uint32 u32Size,
                         GstBuffer *buffer)
{
    if (format.bJpeg) {
        // Measured against the buffer's current size, which the shrink below reduces, so a reused
        // buffer needs its full size back first.
        if (u32Size == 0 || u32Size > gst_buffer_get_size(buffer))
            return FALSE;
        gst_buffer_fill(buffer, 0, pu8Data, u32Size);
        gst_buffer_set_size(buffer, u32Size);
        return TRUE;
    }
    // An exact match also keeps the row copies below from reading past the end of the source.
    if (u32Size != format.u32FrameBytes)
        return FALSE;
    GstVideoFrame frame;
    GstVideoInfo info = format.stInfo;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE))
        return FALSE;
    // Every offered raw layout is a single packed plane.
    const size_t szRow = static_cast<size_t>(GST_VIDEO_INFO_WIDTH(&info)) * format.u8PixelBytes;
    // Taken from the mapped frame, not from stInfo, because a video meta on the buffer can set
    // other strides.
    const size_t szStride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    Uint8 *pu8Dst = static_cast<Uint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const gint s32Rows = GST_VIDEO_INFO_HEIGHT(&info);
    if (szStride == szRow) {
        memcpy(pu8Dst, pu8Data, szRow * static_cast<size_t>(s32Rows));
    } else {
        // At width 641 and stride 644, row 1 is read from offset 641 and written at 644; the three
        // padding bytes of each row are left unwritten.
        for (gint row = 0; row < s32Rows; ++row)
            memcpy(pu8Dst + szStride * static_cast<size_t>(row), pu8Data + szRow * static_cast<size_t>(row), szRow);
    }
    gst_video_frame_unmap(&frame);
    return TRUE;
}
