// pellixsrc: opens a board in start, configures it from the negotiated caps, streams (or, in trigger mode,
// takes one frame per trigger) on the streaming thread and closes it in stop.
//
// Threads: start and stop run while the streaming task is not running (GstBaseSrc joins the task before
// stop); set_caps and create (pellixsrc_frames.cpp) run on the streaming thread. So every capture, and the
// stream's start and end, happen on one thread at a time. unlock only raises a flag that create reads
// between two captures: nothing stops the stream from another thread. The soft trigger reaches the board's
// control endpoint from the caller's thread, which the driver allows beside a waiting single frame.
#include "gstpellixsrc.h"
#include "pellixsrc_frames.h"

#include <cstring>

#include <gst/video/video.h>

#include "PellixLib.h"

// Connects the handle API of PellixLib.h to the virtual methods of GstBaseSrc and GstPushSrc.
// Properties are only stored when set; Start reads them once and opens the board with a default
// configuration, and SetCaps replaces that configuration when caps are agreed. DecideAllocation
// then sizes the buffer pool from the format SetCaps kept, and Stop undoes what Start did. Two
// locks divide the shared state: the object lock covers properties, statistics and latency, while
// m_cameraLock covers the handle's publication and closing against a soft trigger from another
// thread.
GST_DEBUG_CATEGORY(gst_pellix_src_debug);
#define GST_CAT_DEFAULT gst_pellix_src_debug

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum {
    PROP_0,
    PROP_SERIAL,
    PROP_INDEX,
    PROP_TRIGGER_MODE,
    PROP_TRANSFER_LEVEL,
    PROP_STATISTICS,
};

// SIGNAL_LAST is no signal; it gives the length of the id array below.
enum { SIGNAL_SOFT_TRIGGER, SIGNAL_LAST };
guint s_au32Signals[SIGNAL_LAST];

// In units of 2048 bytes: 64 * 2048 = 131072 bytes, the same 128 KiB that level 0 stands for.
constexpr guint kDefaultTransferLevel = 64;
constexpr guint kMinPoolBuffers = 2;
constexpr Uint32 kStatusFirst = 0xFF;  // scan results from here on are status codes

} // namespace

// The macro declares the static class_init and init functions at global scope, so both are defined
// outside the unnamed namespaces. It also defines gst_pellix_src_parent_class, which the methods
// below chain up to, and must therefore precede them.
G_DEFINE_TYPE(GstPellixSrc, gst_pellix_src, GST_TYPE_PUSH_SRC)

namespace {

GstPellixSrc *Self(gpointer object) { return GST_PELLIX_SRC(object); }

// Copies all the counters in one locked step, so they belong to the same moment, and allocates the
// structure after the lock is released. The caller owns the result.
GstStructure *StatisticsStructure(GstPellixSrc *self)
{
    GST_OBJECT_LOCK(self);
    const PellixSrcStatistics stats = self->m_stStats;
    GST_OBJECT_UNLOCK(self);
    return gst_structure_new("pellix-statistics", "delivered", G_TYPE_UINT64, stats.u64Delivered, "lost",
                             G_TYPE_UINT64, stats.u64Lost, "dropped", G_TYPE_UINT64, stats.u64Dropped,
                             "length-errors", G_TYPE_UINT64, stats.u64LengthErrors, "copied", G_TYPE_UINT64,
                             stats.u64Copied, nullptr);
}

// Opening the board needs a configuration before any caps are known; this one serves until
// SetCaps. Fields not named here are zero.
PellixCfg DefaultCfg(guint u32TransferLevel)
{
    PellixCfg cfg{};
    cfg.u32Width = 640;
    cfg.u32Height = 480;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_MON;
    cfg.u32TransLvl = u32TransferLevel;
    return cfg;
}

// The index, among the boards the driver accepts, of the board with this serial; -1 when none has it.
gint FindSerial(const gchar *pcSerial)
{
    PellixIndexinfo astBoards[32];
    const Uint32 u32Count = Pellix_scann(astBoards, G_N_ELEMENTS(astBoards));
    // A status and a count share one return value. A failed scan therefore ends as "not found",
    // just like a serial that no board has.
    if (u32Count >= kStatusFirst)
        return -1;
    const size_t szWanted = strlen(pcSerial);
    // Bounded by the array as well as by the count, so a count above 32 cannot lead past
    // astBoards.
    for (Uint32 i = 0; i < u32Count && i < G_N_ELEMENTS(astBoards); ++i) {
        const char *pcBoard = reinterpret_cast<const char *>(astBoards[i].u8SerialNum);
        // The serial field may be filled to its end without a terminator, hence strnlen. Comparing
        // lengths first keeps a prefix from matching: "AB1" does not select the board "AB12". The
        // result is the board's u8UsbIndex, not its position in the scan.
        const size_t szBoard = strnlen(pcBoard, sizeof astBoards[i].u8SerialNum);
        if (szBoard == szWanted && memcmp(pcBoard, pcSerial, szWanted) == 0)
            return astBoards[i].u8UsbIndex;
    }
    return -1;
}

// Can be called with no stream running: m_bStreaming decides whether the library is called at all.
// The flag is cleared whatever the library returns.
void EndStream(GstPellixSrc *self)
{
    if (self->m_bStreaming)
        Pellix_endCaptureImage(self->m_pHandle);
    self->m_bStreaming = FALSE;
}

// Every failure posts an element error and returns FALSE before m_pHandle is set, so Stop then
// finds no board to close.
gboolean Start(GstBaseSrc *src)
{
    GstPellixSrc *self = Self(src);
    GST_OBJECT_LOCK(self);
    // A copy, because SetProperty may free the stored string as soon as the lock is released.
    gchar *pcSerial = g_strdup(self->m_pcSerial);
    const guint u32Index = self->m_u32Index;
    const gboolean bTrigger = self->m_bTriggerMode;
    self->m_stCfg = DefaultCfg(self->m_u32TransferLevel);
    self->m_stStats = PellixSrcStatistics{};
    GST_OBJECT_UNLOCK(self);

    // The property's range of 0 to 255 makes the cast lossless, so a negative index can come only
    // from FindSerial. An empty serial counts as none and leaves the index in force.
    gint s32Index = static_cast<gint>(u32Index);
    if (pcSerial != nullptr && pcSerial[0] != '\0')
        s32Index = FindSerial(pcSerial);
    if (s32Index < 0) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No camera board with serial \"%s\" is attached.", pcSerial),
                          (nullptr));
        // Freed only after the message above has used it.
        g_free(pcSerial);
        return FALSE;
    }
    g_free(pcSerial);

    // Stays local until the board is fully set up, so that a soft trigger cannot reach a
    // half-opened one.
    PellixHandle pHandle = nullptr;
    const Uint32 u32Status = Pellix_open(pHandle, &self->m_stCfg, static_cast<Uint32>(s32Index));
    if (u32Status != USB_CAMERA_NO_ERROR) {
        Pellix_close(pHandle);
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("No camera board could be opened at index %d.", s32Index),
                          ("Pellix_open returned 0x%X", u32Status));
        return FALSE;
    }
    if (bTrigger) {
        const Uint32 u32Mode = Pellix_setMode(pHandle, EXTERNAL_TRIGGER_MODE);
        if (u32Mode != USB_CAMERA_NO_ERROR) {
            // Asks for continuous mode again before closing, as Stop does, so that a failed start
            // does not leave trigger mode requested.
            Pellix_setMode(pHandle, CONTINUOUS_MODE);
            Pellix_close(pHandle);
            GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("The camera board does not support trigger mode."),
                              ("Pellix_setMode returned 0x%X", u32Mode));
            return FALSE;
        }
    }
    g_mutex_lock(&self->m_cameraLock);
    self->m_pHandle = pHandle;
    g_mutex_unlock(&self->m_cameraLock);
    self->m_bTriggering = bTrigger;
    // With this FALSE, the first SetCaps only configures the board; it restarts a stream only if
    // one was running.
    self->m_bStreaming = FALSE;
    self->m_bFormatSet = FALSE;
    self->m_u32WrongInARow = 0;
    self->m_stFrameClock = PellixFrameClock{};
    self->m_u64Latency = 0;
    return TRUE;
}

gboolean Stop(GstBaseSrc *src)
{
    GstPellixSrc *self = Self(src);
    if (self->m_pHandle == nullptr)
        return TRUE;
    EndStream(self);
    // Held across both the close and the clearing of the handle: a soft trigger either finishes
    // before the close or finds nullptr.
    g_mutex_lock(&self->m_cameraLock);
    // EndStream does nothing while m_bStreaming is FALSE, so trigger mode needs its own call to
    // end the capture.
    if (self->m_bTriggering) {
        // Trigger mode keeps its transfers until the stream is ended; the board goes back to free-running.
        Pellix_endCaptureImage(self->m_pHandle);
        Pellix_setMode(self->m_pHandle, CONTINUOUS_MODE);
    }
    Pellix_close(self->m_pHandle);
    self->m_pHandle = nullptr;
    g_mutex_unlock(&self->m_cameraLock);
    if (self->m_pstSpares != nullptr)
        PellixSparesReset(self->m_pstSpares);
    return TRUE;
}

GstCaps *Fixate(GstBaseSrc *src, GstCaps *caps)
{
    // Takes over the caller's reference and copies the caps if they are shared; the edits below
    // need a writable set.
    caps = gst_caps_make_writable(caps);
    caps = gst_caps_truncate(caps);
    GstStructure *s = gst_caps_get_structure(caps, 0);
    // Picks the value nearest to 640 that the caps allow: a range of 1 to 4096 gives 640, a range
    // of 800 to 1600 gives 800.
    gst_structure_fixate_field_nearest_int(s, "width", 640);
    gst_structure_fixate_field_nearest_int(s, "height", 480);
    // The board sets its own pace: unless downstream names a rate, the stream is of variable rate.
    if (gst_structure_has_field(s, "framerate"))
        gst_structure_fixate_field_nearest_fraction(s, "framerate", 0, 1);
    // Caps without a format field stay without one. The parent's fixate settles whatever is still
    // open.
    if (gst_structure_has_field(s, "format"))
        gst_structure_fixate_field_string(s, "format", "GRAY8");
    return GST_BASE_SRC_CLASS(gst_pellix_src_parent_class)->fixate(src, caps);
}

// Works on a copy of the configuration and stores it, with the format, only once the board has
// accepted it. After a refusal m_stCfg and m_stFormat still describe the last accepted state, but
// a stream that was running stays ended.
gboolean SetCaps(GstBaseSrc *src, GstCaps *caps)
{
    GstPellixSrc *self = Self(src);
    PellixStreamFormat format{};
    if (!PellixFormatFromCaps(caps, format)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("pellixsrc cannot deliver %" GST_PTR_FORMAT, caps), (nullptr));
        return FALSE;
    }
    // Must be read before EndStream, which clears the flag.
    const gboolean bWasStreaming = self->m_bStreaming;
    EndStream(self);
    PellixCfg cfg = self->m_stCfg;
    PellixFormatToCfg(format, cfg);
    const Uint32 u32Status = Pellix_setCamCfg(self->m_pHandle, &cfg);
    if (u32Status != USB_CAMERA_NO_ERROR) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("The camera board refused the configuration %" GST_PTR_FORMAT, caps),
                          ("Pellix_setCamCfg returned 0x%X", u32Status));
        return FALSE;
    }
    self->m_stCfg = cfg;
    self->m_stFormat = format;
    self->m_bFormatSet = TRUE;
    self->m_u32WrongInARow = 0;
    if (self->m_pstSpares != nullptr)
        PellixSparesReset(self->m_pstSpares);
    if (bWasStreaming && !self->m_bTriggering) {
        // A restart that fails does not fail the negotiation: m_bStreaming stays FALSE and SetCaps
        // still returns TRUE.
        self->m_bStreaming = Pellix_beginCaptureImage(self->m_pHandle) == USB_CAMERA_NO_ERROR;
        self->m_bCounted = FALSE;
    }
    return TRUE;
}

// Keeps downstream's first pool if its buffers are large enough, otherwise makes one. Relies on
// SetCaps having set m_stFormat, as GstBaseSrc settles the caps before the allocation.
gboolean DecideAllocation(GstBaseSrc *src, GstQuery *query)
{
    GstPellixSrc *self = Self(src);
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    const guint u32Needed = self->m_stFormat.u32BufferBytes;

    GstBufferPool *pool = nullptr;
    guint u32Size = 0, u32Min = 0, u32Max = 0;
    // Remembered apart from pool, because an entry may carry sizes but no pool. Such an entry is
    // replaced at the end rather than joined by a second one.
    const gboolean bOffered = gst_query_get_n_allocation_pools(query) > 0;
    if (bOffered)
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &u32Size, &u32Min, &u32Max);
    // If 307200 bytes are needed, an offered pool of 300000-byte buffers is released and replaced.
    if (pool == nullptr || u32Size < u32Needed) {
        if (pool != nullptr)
            gst_object_unref(pool);
        // A video pool reads its caps as video/x-raw: JPEG and Bayer frames take plain buffers.
        pool = self->m_stFormat.bJpeg || self->m_stFormat.bBayer ? gst_buffer_pool_new() : gst_video_buffer_pool_new();
        u32Size = u32Needed;
        // Zero means no upper limit; the offered maximum applied to the pool just given up.
        u32Max = 0;
    }
    // An offered minimum of 0 becomes 2, while one of 5 stays 5.
    u32Min = MAX(u32Min, kMinPoolBuffers);

    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, u32Size, u32Min, u32Max);
    // Takes ownership of config even when it fails, so the error path releases only the pool.
    if (!gst_buffer_pool_set_config(pool, config)) {
        gst_object_unref(pool);
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("No buffer pool for %u-byte frames.", u32Needed), (nullptr));
        return FALSE;
    }
    if (bOffered)
        gst_query_set_nth_allocation_pool(query, 0, pool, u32Size, u32Min, u32Max);
    else
        gst_query_add_allocation_pool(query, pool, u32Size, u32Min, u32Max);
    // The query holds its own reference by now.
    gst_object_unref(pool);
    return TRUE;
}

gboolean Query(GstBaseSrc *src, GstQuery *query)
{
    GstPellixSrc *self = Self(src);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_BASE_SRC_CLASS(gst_pellix_src_parent_class)->query(src, query);
    GST_OBJECT_LOCK(self);
    const GstClockTime u64Latency = self->m_u64Latency;
    GST_OBJECT_UNLOCK(self);
    // Reports a live source with no maximum latency. The minimum is 0 from Start until
    // m_u64Latency is given another value.
    gst_query_set_latency(query, TRUE, u64Latency, GST_CLOCK_TIME_NONE);
    return TRUE;
}

gboolean Unlock(GstBaseSrc *src)
{
    g_atomic_int_set(&Self(src)->m_s32Flushing, 1);
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc *src)
{
    g_atomic_int_set(&Self(src)->m_s32Flushing, 0);
    return TRUE;
}

// Returns FALSE when no board is open or the request fails. It tests only the handle, not the
// trigger mode. The lock is held during the request so that Stop cannot close the handle under it.
gboolean SoftTrigger(GstPellixSrc *self)
{
    g_mutex_lock(&self->m_cameraLock);
    const gboolean bSent = self->m_pHandle != nullptr && Pellix_softTrigger(self->m_pHandle) == USB_CAMERA_NO_ERROR;
    g_mutex_unlock(&self->m_cameraLock);
    return bSent;
}

// Stores the value without touching the board; a change takes effect at the next Start.
void SetProperty(GObject *object, guint u32Id, const GValue *value, GParamSpec *pspec)
{
    GstPellixSrc *self = Self(object);
    GST_OBJECT_LOCK(self);
    switch (u32Id) {
    case PROP_SERIAL:
        g_free(self->m_pcSerial);
        self->m_pcSerial = g_value_dup_string(value);
        break;
    case PROP_INDEX:
        self->m_u32Index = g_value_get_uint(value);
        break;
    case PROP_TRIGGER_MODE:
        self->m_bTriggerMode = g_value_get_boolean(value);
        break;
    case PROP_TRANSFER_LEVEL:
        self->m_u32TransferLevel = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, u32Id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject *object, guint u32Id, GValue *value, GParamSpec *pspec)
{
    GstPellixSrc *self = Self(object);
    // Handled before the lock is taken: StatisticsStructure takes the same object lock, which is
    // not recursive, so calling it below would deadlock. The value takes over the new structure
    // without copying it.
    if (u32Id == PROP_STATISTICS) {
        g_value_take_boxed(value, StatisticsStructure(self));
        return;
    }
    GST_OBJECT_LOCK(self);
    switch (u32Id) {
    case PROP_SERIAL:
        g_value_set_string(value, self->m_pcSerial);
        break;
    case PROP_INDEX:
        g_value_set_uint(value, self->m_u32Index);
        break;
    case PROP_TRIGGER_MODE:
        g_value_set_boolean(value, self->m_bTriggerMode);
        break;
    case PROP_TRANSFER_LEVEL:
        g_value_set_uint(value, self->m_u32TransferLevel);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, u32Id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

// Releases what init and SetProperty allocated; the board itself is closed in Stop. The parent's
// finalize comes last, since the fields above must still be valid.
void Finalize(GObject *object)
{
    GstPellixSrc *self = Self(object);
    g_free(self->m_pcSerial);
    g_mutex_clear(&self->m_cameraLock);
    if (self->m_pstSpares != nullptr)
        PellixSparesClose(self->m_pstSpares);
    G_OBJECT_CLASS(gst_pellix_src_parent_class)->finalize(object);
}

} // namespace

static void gst_pellix_src_class_init(GstPellixSrcClass *klass)
{
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *basesrc = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *pushsrc = GST_PUSH_SRC_CLASS(klass);

    gobject->set_property = SetProperty;
    gobject->get_property = GetProperty;
    gobject->finalize = Finalize;

    // MUTABLE_READY tells applications to set these no later than in the READY state, which fits
    // Start reading them once.
    const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                    GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        gobject, PROP_SERIAL,
        g_param_spec_string("serial", "Serial", "Serial number of the board to open (overrides index)", nullptr, rw));
    g_object_class_install_property(
        gobject, PROP_INDEX,
        g_param_spec_uint("index", "Index", "Index of the board among the attached boards", 0, 255, 0, rw));
    g_object_class_install_property(
        gobject, PROP_TRIGGER_MODE,
        g_param_spec_boolean("trigger-mode", "Trigger mode",
                             "Take one frame per trigger (external, or the soft-trigger signal)", FALSE, rw));
    g_object_class_install_property(
        gobject, PROP_TRANSFER_LEVEL,
        g_param_spec_uint("transfer-level", "Transfer level",
                          "Bulk transfer size in units of 2048 bytes (0: 128 KiB)", 0, 128, kDefaultTransferLevel, rw));
    g_object_class_install_property(
        gobject, PROP_STATISTICS,
        g_param_spec_boxed("statistics", "Statistics",
                           "Frames delivered, losses reported by the board's frame counter, frames dropped, length "
                           "errors, frames copied (not lent from the camera's FIFO)",
                           GST_TYPE_STRUCTURE, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    // G_SIGNAL_ACTION lets applications emit the signal themselves. SoftTrigger is the class
    // handler, and its gboolean comes back as the emission's return value.
    s_au32Signals[SIGNAL_SOFT_TRIGGER] = g_signal_new_class_handler(
        "soft-trigger", G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
        G_CALLBACK(SoftTrigger), nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 0);

    gst_element_class_set_static_metadata(element, "PellixSDK camera source", "Source/Video",
                                          "Frames of a PellixSDK USB camera board", "PellixSDK");
    GstCaps *caps = PellixTemplateCaps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // The pad template keeps its own reference to the caps.
    gst_caps_unref(caps);

    basesrc->start = Start;
    basesrc->stop = Stop;
    basesrc->fixate = Fixate;
    basesrc->set_caps = SetCaps;
    basesrc->decide_allocation = DecideAllocation;
    basesrc->query = Query;
    basesrc->unlock = Unlock;
    basesrc->unlock_stop = UnlockStop;
    pushsrc->create = PellixSrcCreate;

    GST_DEBUG_CATEGORY_INIT(gst_pellix_src_debug, "pellixsrc", 0, "PellixSDK camera source");
}

static void gst_pellix_src_init(GstPellixSrc *self)
{
    g_mutex_init(&self->m_cameraLock);
    self->m_pstSpares = PellixSparesNew();
    // Must equal the default declared in class_init, which GObject does not apply by itself. The
    // other properties need no line here: the instance starts zeroed, which matches a null serial,
    // index 0 and trigger mode off.
    self->m_u32TransferLevel = kDefaultTransferLevel;
    // A live source delivers no frames while paused, so the pipeline does not wait for a preroll
    // from it.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

gboolean gst_pellix_src_register(GstPlugin *plugin)
{
    // Rank NONE keeps automatic element selection from choosing this source; a pipeline has to
    // name it.
    return gst_element_register(plugin, "pellixsrc", GST_RANK_NONE, GST_TYPE_PELLIX_SRC);
}
