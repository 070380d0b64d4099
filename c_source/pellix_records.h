/* The records and callback types that the handle API passes besides those of common.h: frame buffer
 * references, shared and taken frames, the stream's counters, the message receiver and the script check.
 * Plain definitions only; usable from C and C++, included by the camera object and by every API header. */
#ifndef PELLIX_RECORDS_H
#define PELLIX_RECORDS_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A share in the ownership of a frame buffer: the buffer stays allocated until the reference is released
 * (Pellix_releaseFrame), also after the FIFO is reconfigured or the camera closed. */
typedef struct PellixFrameOwner *PellixFrameRef;

/* One control in effect for a frame: the control's function name (as Pellix_setCtrl takes it) and the value
 * its script was given, clamped to the control's range. */
#define PELLIX_SETTING_NAME_BYTES 128
typedef struct PellixSetting {
    char szName[PELLIX_SETTING_NAME_BYTES];
    Int64 s64Value;
} PellixSetting;

/* A frame taken for a reader: a copy of the frame's record, the size of its frame buffer and a share in
 * that buffer (released with Pellix_releaseFrame). */
typedef struct PellixSharedFrame {
    PellixOutData stFrame;
    Uint32 u32BufferSize;
    PellixFrameRef ref;
} PellixSharedFrame;

/* A check asked every few thousand script instructions while a control script runs; non-zero stops it. */
typedef int (*PellixCtrlInterrupt)(void *context);

/* The stream's counters since the camera object was created. Frames delivered reached the FIFO (with their
 * bytes); frames lost are the values the board's frame counter skipped; FIFO-full frames were complete but
 * written over because no slot was free; length errors are frames whose length did not fit the
 * configuration; time-outs are bulk transfers that brought nothing within their time-out. */
typedef struct PellixStatistics {
    Uint64 u64Delivered;
    Uint64 u64DeliveredBytes;
    Uint64 u64Lost;
    Uint64 u64FifoFull;
    Uint64 u64LengthErrors;
    Uint64 u64Timeouts;
} PellixStatistics;

/* A frame's time on the host's clocks. f64Monotonic is seconds on CLOCK_MONOTONIC, f64Realtime seconds on
 * CLOCK_REALTIME since 1970 (its present offset from CLOCK_MONOTONIC applied); f64Uncertainty bounds their
 * error in seconds. u32Source says where the time came from: PELLIX_TIME_BOARD, the board's clock mapped
 * through a fit of the readings the synchronisation exchange takes (at open and once a second while frames
 * are captured), f64DriftPpm then being how fast the board clock runs against the host's; PELLIX_TIME_HOST,
 * the host's clock when the frame began to arrive (boards without a clock); PELLIX_TIME_CALL, the host's
 * clock at this call (a frame that carries no time, or a board clock with no reading yet). */
#define PELLIX_TIME_BOARD 1
#define PELLIX_TIME_HOST 2
#define PELLIX_TIME_CALL 3
typedef struct PellixFrameTime {
    double f64Monotonic;
    double f64Realtime;
    double f64Uncertainty;
    double f64DriftPpm;
    Uint32 u32Source;
} PellixFrameTime;

/* Receiver of the library's messages. u32Kind is one of PELLIX_LOG_*; pszText is the message as the library
 * prints it by default (without the line end); pszDetail says more, or is empty. Called on the thread that
 * runs the operation that has something to say (capture for the decoders, the caller of the control
 * functions for the script runner). */
#define PELLIX_LOG_LENGTH_ERROR 1
#define PELLIX_LOG_CONTROL_SCRIPT 2
typedef void (*PellixLogHandler)(Uint32 u32Kind, const char *pszText, const char *pszDetail, void *pvUser);

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_RECORDS_H */
