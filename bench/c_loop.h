/* See c_loop.c. */
#ifndef PELLIX_BENCH_C_LOOP_H
#define PELLIX_BENCH_C_LOOP_H

#include "pellix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Streams frames through the C handle API, adding each frame's first byte to *pulTouched, which
   the caller must initialise. */
unsigned long PellixCLoop(PellixHandle camera, unsigned long frames, unsigned long *pulTouched);

#ifdef __cplusplus
}
#endif

#endif
