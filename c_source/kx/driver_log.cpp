// The receiver of the library's messages and the messages that the camera object sends to it.
#include "driver_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "KxUsbCameraLib.h"
#include "enum_bits.h"

namespace {

// The default printer. A run of identical lines (one per frame of a board whose size differs from the
// configuration, say) prints its first line; the repeats are counted and told as "... repeated N times" at
// most once a second, and when another line comes, a handler is installed or the process ends. Lines are
// printed under the lock, so lines of several threads never interleave, and flushed at once: a program
// whose output goes to a pipe or a file sees each line when it happens.
class RepeatPrinter {
public:
    RepeatPrinter() = default;
    RepeatPrinter(const RepeatPrinter &) = delete;
    RepeatPrinter &operator=(const RepeatPrinter &) = delete;

    void Print(const char *pszText)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto stNow = std::chrono::steady_clock::now();
        if (m_bRun && m_strLast == pszText) {
            ++m_u64Repeats;
            if (stNow - m_stTold >= kTellEvery) {
                TellRepeats();
                m_stTold = stNow;
            }
            return;
        }
        TellRepeats();
        printf("%s\n", pszText);
        fflush(stdout);
        m_strLast = pszText;
        m_bRun = true;
        m_stTold = stNow;
    }
    // Tells the repeats not yet told and ends the run.
    void Flush()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        TellRepeats();
        m_bRun = false;
    }

private:
    static constexpr std::chrono::seconds kTellEvery{1};

    void TellRepeats()
    {
        if (m_u64Repeats == 0)
            return;
        printf("... repeated %llu time%s\n", static_cast<unsigned long long>(m_u64Repeats),
               m_u64Repeats == 1 ? "" : "s");
        fflush(stdout);
        m_u64Repeats = 0;
    }

    std::mutex m_lock;  // guards the members below and standard output's lines
    bool m_bRun = false;            // m_strLast was printed and no other line since
    std::string m_strLast;
    Uint64 m_u64Repeats = 0;        // repeats of m_strLast not yet told
    std::chrono::steady_clock::time_point m_stTold;  // when the run's repeats were last told (or it began)
};

// Never destroyed: a capture thread may still print while the process ends. What it has not told by then
// is told as the library's statics go.
RepeatPrinter &g_printer = *new RepeatPrinter;
struct TellAtExit {
    ~TellAtExit() { g_printer.Flush(); }
} g_tellAtExit;

void PrintLine(Uint32, const char *pszText, const char *, void *) { g_printer.Print(pszText); }

std::mutex g_logLock;  // guards the receiver below
PellixLogHandler g_pfnHandler = PrintLine;
void *g_pvUser = nullptr;

} // namespace

void PellixSetLogReceiver(PellixLogHandler handler, void *pvUser)
{
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        g_pfnHandler = handler != nullptr ? handler : PrintLine;
        g_pvUser = handler != nullptr ? pvUser : nullptr;
    }
    g_printer.Flush();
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
