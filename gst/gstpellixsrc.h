// pellixsrc: frames of a PellixSDK camera board as a live GStreamer source.
#ifndef GST_PELLIX_SRC_H
#define GST_PELLIX_SRC_H

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include "common.h"
#include "pellix_format.h"
#include "pellix_spares.h"
#include "pellix_timestamps.h"

G_BEGIN_DECLS

#define GST_TYPE_PELLIX_SRC (gst_pellix_src_get_type())
G_DECLARE_FINAL_TYPE(GstPellixSrc, gst_pellix_src, GST, PELLIX_SRC, GstPushSrc)

struct PellixSrcStatistics {
    guint64 u64Delivered;
    guint64 u64Lost;
    guint64 u64Dropped;
    guint64 u64LengthErrors;
    guint64 u64Copied;  // delivered frames that were copied into a pool buffer, not lent
};

struct _GstPellixSrc {
    GstPushSrc parent;

    // Properties, under the object lock; they take effect when the element starts.
    gchar *m_pcSerial;
    guint m_u32Index;
    gboolean m_bTriggerMode;
    guint m_u32TransferLevel;

    // The camera: opened in start, closed in stop. m_cameraLock keeps the soft trigger, which runs on the
    // application's thread, off a handle that stop is closing.
    GMutex m_cameraLock;
    PellixHandle m_pHandle;
    PellixCfg m_stCfg;
    gboolean m_bTriggering;   // the board is in trigger mode
    gboolean m_bStreaming;    // the continuous stream runs
    gboolean m_bCounted;      // the stream has delivered a frame whose counter the driver checked
    guint m_u32WrongInARow;   // length errors since the last frame taken (see pellix_board_size.h)
    PellixStreamFormat m_stFormat;
    gboolean m_bFormatSet;
    PellixFrameClock m_stFrameClock;
    GstClockTime m_u64Latency;
    // The frame buffers lent downstream and their spares (see pellixsrc_frames.cpp); null when the store
    // could not be made, and then every frame is copied.
    PellixSpares *m_pstSpares;

    // Set by unlock from any thread (g_atomic_int); the streaming thread sees it between two captures.
    gint m_s32Flushing;

    PellixSrcStatistics m_stStats;  // under the object lock
};

gboolean gst_pellix_src_register(GstPlugin *plugin);

G_END_DECLS

#endif
