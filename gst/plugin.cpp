// The plugin that carries pellixsrc.
#include <gst/gst.h>

#include "gstpellixsrc.h"

#ifndef PACKAGE
// GST_PLUGIN_DEFINE below expands PACKAGE, so a build that sets none needs this fallback.
#define PACKAGE "pellixsdk"
#endif

namespace {

// A FALSE from the registration makes GStreamer fail the plugin's load.
gboolean PluginInit(GstPlugin *plugin) { return gst_pellix_src_register(plugin); }

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, pellix, "PellixSDK camera boards as a GStreamer source",
                  PluginInit, PELLIX_VERSION, "unknown", "PellixSDK", "PellixSDK")
