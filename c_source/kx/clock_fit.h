// The board clock against the host's monotonic clock: a straight-line fit over the latest readings of the
// board clock, each bracketed by the host times just before the request went out and just after the reply
// came, and a bound on the error of every time it maps. The capture thread adds readings; any thread maps.
#ifndef PELLIX_KX_CLOCK_FIT_H
#define PELLIX_KX_CLOCK_FIT_H

#include <mutex>

#include "common.h"

class KxClockFit {
public:
    // One reading: the board clock read s64Board (100 ns units) between the host's monotonic times
    // s64BeforeNs and s64AfterNs.
    void add(Int64 s64BeforeNs, Int64 s64AfterNs, Int64 s64Board);
    // Forgets every reading (another board, or the same one after it was powered again).
    void reset();
    // The host monotonic time in seconds at which the board clock read s64Board, the bound of its error in
    // seconds, and the board clock's rate error in parts per million (0 until two readings differ); false
    // while there is no reading.
    bool map(Int64 s64Board, double &f64MonotonicS, double &f64BoundS, double &f64DriftPpm) const;

    // Readings kept: at one a second (the rate of the capture's synchronisation) the fit spans about a
    // minute, long enough to measure the rate, short enough to follow its change with temperature.
    static constexpr int kReadings = 64;

private:
    struct Reading {
        Int64 s64HostNs;   // middle of the request's bracket
        Int64 s64HalfNs;   // half the bracket: the reading happened within this of s64HostNs
        Int64 s64Board;
    };
    mutable std::mutex m_mutex;
    Reading m_astReadings[kReadings] = {};
    int m_s32Count = 0;
    int m_s32Next = 0;
};

#endif // PELLIX_KX_CLOCK_FIT_H
