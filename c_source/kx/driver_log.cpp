// The receiver of the library's messages and the messages that the camera object sends to it.
#include "driver_log.h"

#include <cstdio>
#include <mutex>

#include "KxUsbCameraLib.h"
#include "enum_bits.h"

namespace {

// Flushed at once: a program whose output goes to a pipe or a file sees each line when it happens.
void PrintLine(Uint32, const char *pszText, const char *, void *)
{
    printf("%s\n", pszText);
    fflush(stdout);
}

std::mutex g_logLock;
PellixLogHandler g_pfnHandler = PrintLine;
void *g_pvUser = nullptr;

} // namespace

void PellixSetLogReceiver(PellixLogHandler handler, void *pvUser)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_pfnHandler = handler != nullptr ? handler : PrintLine;
    g_pvUser = handler != nullptr ? pvUser : nullptr;
}

void PellixLog(Uint32 u32Kind, const char *pszText, const char *pszDetail)
{
    PellixLogHandler pfnHandler;
    void *pvUser;
    {
        // The handler runs outside the lock: it may install another handler itself.
        std::lock_guard<std::mutex> lock(g_logLock);
        pfnHandler = g_pfnHandler;
        pvUser = g_pvUser;
    }
    pfnHandler(u32Kind, pszText, pszDetail, pvUser);
}

void KxUsbCameraLib::ReportLengthError(Uint32 u32Received)
{
    m_stStatistics.CountLengthError();
    char szText[64];
    snprintf(szText, sizeof szText, "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:%d", static_cast<int>(u32Received));
    char szDetail[160];
    snprintf(szDetail, sizeof szDetail,
             "received %u bytes for a frame configured as %ux%u, %u byte(s) per pixel, image format %u",
             u32Received, m_u32Width, m_u32Height, m_u8PixelBytes, EnumBits(m_emImageFmtMode));
    PellixLog(PELLIX_LOG_LENGTH_ERROR, szText, szDetail);
}
