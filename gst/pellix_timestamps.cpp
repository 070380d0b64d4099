// The frame clock: host UTC stamps by age, board stamps by their spacing from an anchor.
#include "pellix_timestamps.h"

namespace {

// Stamps within this distance of the host's real-time clock are host UTC times.
constexpr GstClockTime kHostWindow = 10 * GST_SECOND;
// A board clock that lags the host by more than this is anchored again.
constexpr GstClockTime kMaxBoardLag = GST_SECOND;

GstClockTime Before(GstClockTime u64Now, GstClockTime u64Age) { return u64Age < u64Now ? u64Now - u64Age : 0; }

} // namespace

GstClockTime PellixFrameRunningTime(PellixFrameClock &clock, Uint64 u64Time, GstClockTime u64Now,
                                    gint64 s64RealNs)
{
    if (u64Time == 0)
        return u64Now;
    const gint64 s64StampNs = static_cast<gint64>(u64Time * 100);
    const gint64 s64Age = s64RealNs - s64StampNs;
    if (s64Age > -static_cast<gint64>(kHostWindow) && s64Age < static_cast<gint64>(kHostWindow))
        return s64Age > 0 ? Before(u64Now, static_cast<GstClockTime>(s64Age)) : u64Now;

    if (clock.m_bAnchored && u64Time >= clock.m_u64BoardAnchor) {
        const GstClockTime u64Pts = clock.m_u64RunningAnchor + (u64Time - clock.m_u64BoardAnchor) * 100;
        if (u64Pts <= u64Now && u64Now - u64Pts <= kMaxBoardLag)
            return u64Pts;
    }
    clock.m_bAnchored = TRUE;
    clock.m_u64BoardAnchor = u64Time;
    clock.m_u64RunningAnchor = u64Now;
    return u64Now;
}
