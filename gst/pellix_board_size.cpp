// Tells a board whose frames never have the negotiated size.
#include "pellix_board_size.h"

#include "PellixLib.h"

namespace {

// Length errors in a row before the board's frame length is looked at: a single bad frame is no mismatch.
constexpr guint kWrongInARow = 4;

// Sizes sensors commonly send, tried in this order when a length is put as an example image size.
const guint kCommonSizes[][2] = {
    {640, 480},   {320, 240},   {800, 600},   {1280, 720}, {1280, 960}, {1280, 1024}, {1920, 1080}, {1024, 768},
    {1280, 800},  {1600, 1200}, {1920, 1200}, {2048, 1536}, {2592, 1944}, {3840, 2160}, {752, 480}, {160, 120},
    {176, 144},   {352, 288},   {720, 480},   {720, 576},  {1440, 1080}, {2560, 1440}, {4096, 2160},
};

// " (e.g. 640x480 at 1 byte(s) per pixel)" when u32Bytes is a common size at the negotiated bytes per pixel,
// or at 1 or 2; else empty.
gchar *ExampleSize(const PellixStreamFormat &format, Uint32 u32Bytes)
{
    const guint au32PixelBytes[] = {format.u8PixelBytes, 1, 2};
    for (guint u32PixelBytes : au32PixelBytes) {
        for (const auto &size : kCommonSizes) {
            if (static_cast<guint64>(size[0]) * size[1] * u32PixelBytes == u32Bytes)
                return g_strdup_printf(" (e.g. %ux%u at %u byte(s) per pixel)", size[0], size[1], u32PixelBytes);
        }
    }
    return g_strdup("");
}

} // namespace

gboolean PellixBoardSizeMismatch(GstPellixSrc *self, Uint32 u32Result)
{
    if (u32Result != USB_CAMERA_DATA_LEN_ERROR || self->m_stFormat.bJpeg || ++self->m_u32WrongInARow < kWrongInARow)
        return FALSE;
    Uint32 u32Board = 0;
    Pellix_getBoardFrameBytes(self->m_pHandle, &u32Board);
    const Uint32 u32Negotiated = self->m_stFormat.u32FrameBytes;
    if (u32Board == 0 || u32Board == u32Negotiated)
        return FALSE;
    gchar *pcExample = ExampleSize(self->m_stFormat, u32Board);
    GstCaps *caps = gst_pad_get_current_caps(GST_BASE_SRC_PAD(self));
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("The camera board sends %u bytes per frame%s; the caps ask for %u.", u32Board, pcExample,
                       u32Negotiated),
                      ("negotiated %" GST_PTR_FORMAT "; every frame failed its length check", caps));
    if (caps != nullptr)
        gst_caps_unref(caps);
    g_free(pcExample);
    return TRUE;
}
