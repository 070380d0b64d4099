// The streaming thread's side of pellixsrc: captures, frames into buffers, their timestamps, losses and
// errors. Everything here runs on the streaming thread only.
#include "pellixsrc_frames.h"

#include "PellixLib.h"
#include "pellix_board_size.h"

#define GST_CAT_DEFAULT gst_pellix_src_debug

namespace {

// The transfers of trigger mode time out after this long, so that a board waiting for its trigger still
// lets the streaming thread see a stop request this often.
constexpr int kTriggerWaitMs = 200;
constexpr GstClockTime kLatencyStep = 5 * GST_MSECOND;
constexpr Uint32 kStatusFirst = 0xFF;  // capture results from here on are status codes

void CountEvent(GstPellixSrc *self, guint64 PellixSrcStatistics::*pu64Counter)
{
    GST_OBJECT_LOCK(self);
    ++(self->m_stStats.*pu64Counter);
    GST_OBJECT_UNLOCK(self);
}

// The running time now, and the host's real-time clock read beside it.
GstClockTime RunningTimeNow(GstPellixSrc *self, gint64 &s64RealNs)
{
    s64RealNs = g_get_real_time() * 1000;
    GstClock *clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr)
        return 0;
    const GstClockTime u64Now = gst_clock_get_time(clock);
    const GstClockTime u64Base = gst_element_get_base_time(GST_ELEMENT(self));
    gst_object_unref(clock);
    return u64Now > u64Base ? u64Now - u64Base : 0;
}

// The latency is the largest age a frame has had when it was pushed, in steps of kLatencyStep so that the
// pipeline recomputes its latency a few times, not at every frame; a sink that syncs needs to know it.
void NoteLatency(GstPellixSrc *self, GstClockTime u64Age)
{
    GST_OBJECT_LOCK(self);
    const gboolean bGrew = u64Age > self->m_u64Latency;
    if (bGrew)
        self->m_u64Latency = (u64Age / kLatencyStep + 1) * kLatencyStep;
    GST_OBJECT_UNLOCK(self);
    if (bGrew)
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

// Frames were lost on the board before this one: tell the application as a QoS message.
void PostLoss(GstPellixSrc *self, GstClockTime u64Pts)
{
    CountEvent(self, &PellixSrcStatistics::u64Lost);
    GST_OBJECT_LOCK(self);
    const PellixSrcStatistics stats = self->m_stStats;
    GST_OBJECT_UNLOCK(self);
    GstMessage *message = gst_message_new_qos(GST_OBJECT(self), TRUE, u64Pts, GST_CLOCK_TIME_NONE, u64Pts,
                                              GST_CLOCK_TIME_NONE);
    gst_message_set_qos_stats(message, GST_FORMAT_BUFFERS, stats.u64Delivered, stats.u64Lost + stats.u64Dropped);
    gst_element_post_message(GST_ELEMENT(self), message);
}

// The oldest frame of the FIFO as a buffer without a copy: its slot buffer is taken for keeps and wrapped,
// and a spare goes into the slot in its place. Null, with the frame still queued, when the frame's bytes
// are not laid out as a buffer needs them or every spare is lent downstream.
GstBuffer *LendFrame(GstPellixSrc *self, const PellixOutData *pstFrame)
{
    if (self->m_pstSpares == nullptr || !PellixFrameAsDelivered(self->m_stFormat, pstFrame->stImagePara.u32Size))
        return nullptr;
    PellixSpare *pstSpare = PellixSparesGet(self->m_pstSpares, self->m_pHandle);
    if (pstSpare == nullptr)
        return nullptr;
    PellixSharedFrame stTaken{};
    const Uint32 u32Status = Pellix_takeFrame(self->m_pHandle, PellixSpareRef(pstSpare), &stTaken);
    if (u32Status != USB_CAMERA_NO_ERROR) {
        PellixSparesPut(pstSpare, u32Status == USB_CAMERA_BUFFER_ERROR);
        return nullptr;
    }
    GstBuffer *buffer = gst_buffer_new();
    gst_buffer_append_memory(buffer, PellixSpareLend(pstSpare, stTaken));
    return buffer;
}

// The oldest frame of the FIFO copied into a buffer of the pool, rows placed at the buffer's strides; the
// slot is released. Null with *flow GST_FLOW_OK when the frame does not fit the negotiated format.
GstBuffer *CopyFrame(GstPellixSrc *self, const PellixOutData *pstFrame, GstFlowReturn *flow)
{
    GstBufferPool *pool = gst_base_src_get_buffer_pool(GST_BASE_SRC(self));
    GstBuffer *buffer = nullptr;
    *flow = pool != nullptr ? gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) : GST_FLOW_ERROR;
    if (pool != nullptr)
        gst_object_unref(pool);
    if (*flow != GST_FLOW_OK) {
        Pellix_del(self->m_pHandle);
        return nullptr;
    }
    const gboolean bCopied =
        PellixCopyFrame(self->m_stFormat, pstFrame->pu8ImageData, pstFrame->stImagePara.u32Size, buffer);
    Pellix_del(self->m_pHandle);
    if (!bCopied) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    CountEvent(self, &PellixSrcStatistics::u64Copied);
    return buffer;
}

// Takes the oldest frame of the FIFO into a buffer; the FIFO slot is released before return. A frame goes
// downstream in its own slot buffer where it can (one copy in all, the driver's from the USB transfer into
// the slot); it is copied into a pool buffer where its rows need GStreamer's padding (odd widths) or all
// spares are still held downstream (see pellix_spares.cpp).
GstFlowReturn TakeFrame(GstPellixSrc *self, const PellixOutData *pstFrame, gboolean bLoss, GstBuffer **buf)
{
    gint64 s64RealNs = 0;
    const GstClockTime u64Now = RunningTimeNow(self, s64RealNs);
    const GstClockTime u64Pts = PellixFrameRunningTime(self->m_stFrameClock, pstFrame->u64Time, u64Now, s64RealNs);
    if (bLoss)
        PostLoss(self, u64Pts);

    if (pstFrame->stImagePara.emImageFmtMode == FORMAT_MODE_STATS) {
        Pellix_del(self->m_pHandle);
        return GST_FLOW_CUSTOM_SUCCESS;
    }
    GstFlowReturn flow = GST_FLOW_OK;
    GstBuffer *buffer = LendFrame(self, pstFrame);
    if (buffer == nullptr)
        buffer = CopyFrame(self, pstFrame, &flow);
    if (flow != GST_FLOW_OK)
        return flow;
    if (buffer == nullptr) {
        CountEvent(self, &PellixSrcStatistics::u64Dropped);
        return GST_FLOW_CUSTOM_SUCCESS;
    }

    GST_BUFFER_PTS(buffer) = u64Pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    const PellixStreamFormat &format = self->m_stFormat;
    GST_BUFFER_DURATION(buffer) = format.s32FpsN > 0
                                      ? gst_util_uint64_scale_int(GST_SECOND, format.s32FpsD, format.s32FpsN)
                                      : GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(self);
    GST_BUFFER_OFFSET(buffer) = self->m_stStats.u64Delivered++;
    GST_OBJECT_UNLOCK(self);
    GST_BUFFER_OFFSET_END(buffer) = GST_BUFFER_OFFSET(buffer) + 1;
    NoteLatency(self, u64Now - u64Pts);
    *buf = buffer;
    return GST_FLOW_OK;
}

GstFlowReturn StreamFailed(GstPellixSrc *self, Uint32 u32Result)
{
    GST_ELEMENT_ERROR(self, RESOURCE, READ,
                      ("The camera board stopped delivering frames: it was unplugged or its USB transfers failed."),
                      ("capture returned 0x%X", u32Result));
    return GST_FLOW_ERROR;
}

// One capture's outcome besides frames: counts it; TRUE when the frames it queued follow a loss.
gboolean NoteResult(GstPellixSrc *self, Uint32 u32Result)
{
    switch (u32Result) {
    case USB_CAMERA_FRAME_INDEX_ERROR:
        return TRUE;
    case USB_CAMERA_DATA_LEN_ERROR:
    case USB_CAMERA_DATA_LACK_ERROR:
        CountEvent(self, &PellixSrcStatistics::u64LengthErrors);
        return FALSE;
    default:
        if (u32Result >= kStatusFirst)
            GST_DEBUG_OBJECT(self, "capture returned 0x%X", u32Result);
        return FALSE;
    }
}

GstFlowReturn CreateStreaming(GstPellixSrc *self, GstBuffer **buf)
{
    gboolean bLoss = FALSE;
    for (;;) {
        if (g_atomic_int_get(&self->m_s32Flushing))
            return GST_FLOW_FLUSHING;
        const PellixOutData *pstFrame = nullptr;
        if (Pellix_readImage(self->m_pHandle, pstFrame) == USB_CAMERA_NO_ERROR) {
            const GstFlowReturn flow = TakeFrame(self, pstFrame, bLoss, buf);
            bLoss = FALSE;
            self->m_u32WrongInARow = 0;
            if (flow != GST_FLOW_CUSTOM_SUCCESS)
                return flow;
            continue;
        }
        const Uint32 u32Result = Pellix_captureImage(self->m_pHandle);
        if (u32Result == USB_CAMERA_USB_TASK_ERROR)
            return StreamFailed(self, u32Result);
        // The driver compares a stream's first counter with the last one of the stream before (or with
        // nothing, after open): a gap there is no loss of this stream.
        bLoss = (NoteResult(self, u32Result) && self->m_bCounted) || bLoss;
        self->m_bCounted = self->m_bCounted || (u32Result >= 1 && u32Result < kStatusFirst) ||
                           u32Result == USB_CAMERA_FRAME_INDEX_ERROR;
        if (PellixBoardSizeMismatch(self, u32Result))
            return GST_FLOW_NOT_NEGOTIATED;
    }
}

GstFlowReturn CreateTriggered(GstPellixSrc *self, GstBuffer **buf)
{
    for (;;) {
        if (g_atomic_int_get(&self->m_s32Flushing))
            return GST_FLOW_FLUSHING;
        const PellixOutData *pstFrame = nullptr;
        const Uint32 u32Result = Pellix_getSingleFrame(self->m_pHandle, pstFrame, kTriggerWaitMs);
        if (u32Result == USB_CAMERA_USB_TASK_ERROR)
            return StreamFailed(self, u32Result);
        if (u32Result == USB_CAMERA_NO_ERROR && pstFrame != nullptr) {
            const GstFlowReturn flow = TakeFrame(self, pstFrame, FALSE, buf);
            if (flow != GST_FLOW_CUSTOM_SUCCESS)
                return flow;
            continue;
        }
        NoteResult(self, u32Result);
    }
}

} // namespace

GstFlowReturn PellixSrcCreate(GstPushSrc *src, GstBuffer **buf)
{
    GstPellixSrc *self = GST_PELLIX_SRC(src);
    if (!self->m_bFormatSet)
        return GST_FLOW_NOT_NEGOTIATED;
    if (self->m_bTriggering)
        return CreateTriggered(self, buf);
    if (!self->m_bStreaming) {
        const Uint32 u32Status = Pellix_beginCaptureImage(self->m_pHandle);
        if (u32Status != USB_CAMERA_NO_ERROR)
            return StreamFailed(self, u32Status);
        self->m_bStreaming = TRUE;
        self->m_bCounted = FALSE;
    }
    return CreateStreaming(self, buf);
}
