// The streaming thread's side of pellixsrc.
#ifndef PELLIX_GST_FRAMES_H
#define PELLIX_GST_FRAMES_H

#include "gstpellixsrc.h"

GST_DEBUG_CATEGORY_EXTERN(gst_pellix_src_debug);

// The push source's create: the next frame as a buffer, starting the stream at the first call.
GstFlowReturn PellixSrcCreate(GstPushSrc *src, GstBuffer **buf);

#endif
