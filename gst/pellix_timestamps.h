// Maps a frame's u64Time onto the pipeline's running time.
#ifndef PELLIX_GST_TIMESTAMPS_H
#define PELLIX_GST_TIMESTAMPS_H

#include <gst/gst.h>

#include "common.h"

// A frame's u64Time is one of three things: 0 (a marker-stream board that does not stamp frames), the host's
// UTC time of the frame's start in 100 ns units (UVC-style stream), or the board's own clock in 100 ns units.
// Host times are placed by their age against the host's real-time clock; board times keep the board's
// spacing from an anchor that is set at the first board-stamped frame and set again when the board's clock
// would put a frame in the future, runs backwards, or lags by more than a second.
struct PellixFrameClock {
    gboolean m_bAnchored = FALSE;
    Uint64 m_u64BoardAnchor = 0;
    GstClockTime m_u64RunningAnchor = 0;
};

// `u64Now` is the running time at which the frame was taken from the FIFO, `s64RealNs` the host's real-time
// clock in nanoseconds at that moment.
GstClockTime PellixFrameRunningTime(PellixFrameClock &clock, Uint64 u64Time, GstClockTime u64Now,
                                    gint64 s64RealNs);

#endif
