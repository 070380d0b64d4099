// The straight-line fit of host time on board time and the bound on what it maps.
#include "clock_fit.h"

#include <cmath>

namespace {

constexpr double NS_PER_TICK = 100.0;
// A USB device's clock runs within 500 ppm of nominal (the bus's own tolerance for its bit rate). With one
// reading that is all that is known of the rate; a measured rate is narrowed to what both allow, so that a
// few readings close together (the first moments of a stream) cannot give a rate no board runs at.
constexpr double ASSUMED_PPM = 500.0;

} // namespace

void KxClockFit::add(Int64 s64BeforeNs, Int64 s64AfterNs, Int64 s64Board)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Reading &stLast = m_astReadings[(m_s32Next + kReadings - 1) % kReadings];
    // A clock that went back is a board that was powered again: what was measured before no longer holds.
    if (m_s32Count > 0 && s64Board < stLast.s64Board) {
        m_s32Count = 0;
        m_s32Next = 0;
    }
    m_astReadings[m_s32Next] = Reading{s64BeforeNs + (s64AfterNs - s64BeforeNs) / 2,
                                       (s64AfterNs - s64BeforeNs + 1) / 2, s64Board};
    m_s32Next = (m_s32Next + 1) % kReadings;
    if (m_s32Count < kReadings)
        ++m_s32Count;
}

void KxClockFit::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_s32Count = 0;
    m_s32Next = 0;
}

// Each reading's host time is known to within its half bracket e; ordinary least squares of host time x on
// board time y then errs at the mean board time by at most the mean e, and in its slope by at most
// sum(|y - mean y| e) / sum((y - mean y)^2). What the readings stray from the line beyond their own e (the
// rate changing within the window) is added on top.
bool KxClockFit::map(Int64 s64Board, double &f64MonotonicS, double &f64BoundS, double &f64DriftPpm) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_s32Count == 0)
        return false;
    // Everything relative to the newest reading, so that doubles keep every nanosecond.
    const Reading &stRef = m_astReadings[(m_s32Next + kReadings - 1) % kReadings];
    double f64MeanX = 0, f64MeanY = 0, f64MeanE = 0;
    for (int i = 0; i < m_s32Count; ++i) {
        f64MeanX += static_cast<double>(m_astReadings[i].s64HostNs - stRef.s64HostNs);
        f64MeanY += static_cast<double>(m_astReadings[i].s64Board - stRef.s64Board);
        f64MeanE += static_cast<double>(m_astReadings[i].s64HalfNs);
    }
    f64MeanX /= m_s32Count;
    f64MeanY /= m_s32Count;
    f64MeanE /= m_s32Count;
    double f64Syy = 0, f64Sxy = 0, f64SlopeErr = 0;
    for (int i = 0; i < m_s32Count; ++i) {
        const double dy = static_cast<double>(m_astReadings[i].s64Board - stRef.s64Board) - f64MeanY;
        f64Syy += dy * dy;
        f64Sxy += dy * (static_cast<double>(m_astReadings[i].s64HostNs - stRef.s64HostNs) - f64MeanX);
        f64SlopeErr += std::fabs(dy) * static_cast<double>(m_astReadings[i].s64HalfNs);
    }
    // Host ns per board tick, within [f64Slope - f64SlopeErr, f64Slope + f64SlopeErr].
    const double f64LeastSlope = NS_PER_TICK * (1.0 - ASSUMED_PPM * 1e-6);
    const double f64MostSlope = NS_PER_TICK * (1.0 + ASSUMED_PPM * 1e-6);
    double f64Slope = NS_PER_TICK;
    if (f64Syy > 0) {
        const double f64Measured = f64Sxy / f64Syy;
        f64SlopeErr /= f64Syy;
        const double f64Low = std::fmax(f64Measured - f64SlopeErr, f64LeastSlope);
        const double f64High = std::fmin(f64Measured + f64SlopeErr, f64MostSlope);
        // Outside the tolerance altogether, the measurement stands on its own.
        f64Slope = f64Low <= f64High ? (f64Low + f64High) / 2 : f64Measured;
        f64SlopeErr = f64Low <= f64High ? (f64High - f64Low) / 2 : f64SlopeErr;
    } else {
        f64SlopeErr = (f64MostSlope - f64LeastSlope) / 2;
    }
    double f64Stray = 0;
    for (int i = 0; i < m_s32Count; ++i) {
        const double dy = static_cast<double>(m_astReadings[i].s64Board - stRef.s64Board) - f64MeanY;
        const double f64Off = std::fabs(static_cast<double>(m_astReadings[i].s64HostNs - stRef.s64HostNs) -
                                        (f64MeanX + f64Slope * dy));
        f64Stray = std::fmax(f64Stray, f64Off - static_cast<double>(m_astReadings[i].s64HalfNs));
    }
    const double dy = static_cast<double>(s64Board - stRef.s64Board) - f64MeanY;
    const double f64HostNs = static_cast<double>(stRef.s64HostNs) + f64MeanX + f64Slope * dy;
    f64MonotonicS = f64HostNs * 1e-9;
    f64BoundS = (f64MeanE + std::fabs(dy) * f64SlopeErr + std::fmax(f64Stray, 0.0)) * 1e-9;
    f64DriftPpm = f64Syy > 0 ? (NS_PER_TICK / f64Slope - 1.0) * 1e6 : 0.0;
    return true;
}
