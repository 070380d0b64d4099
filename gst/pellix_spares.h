// Frame buffers taken out of the camera's FIFO and lent downstream without a copy, and the spares they
// become again when downstream frees the last buffer that holds one.
#ifndef PELLIX_GST_SPARES_H
#define PELLIX_GST_SPARES_H

#include <gst/gst.h>

#include "PellixLib.h"

// The spares of one element; the store outlives an element whose buffers are still held. Safe to use from
// any thread.
struct PellixSpares;
// One frame buffer of the store: idle in it, in the camera's FIFO as a spare, or lent downstream.
struct PellixSpare;

PellixSpares *PellixSparesNew();
// The element lets go of its store: idle spares are freed, and so is each lent one when downstream frees it.
void PellixSparesClose(PellixSpares *pstStore);
// Frees the idle spares and forgets the lent ones (they are freed when downstream frees them): a new
// configuration or stream changes the size the FIFO's slots have.
void PellixSparesReset(PellixSpares *pstStore);

// An idle spare for Pellix_takeFrame, or a new one of the FIFO's slot size while fewer than the store's
// limit have been made since the reset; null when every one is lent downstream or none can be made.
PellixSpare *PellixSparesGet(PellixSpares *pstStore, PellixHandle pHandle);
// The frame buffer reference of a spare: the spare before Pellix_takeFrame, the taken frame's buffer after.
PellixFrameRef PellixSpareRef(const PellixSpare *pstSpare);
// Puts back a spare that Pellix_takeFrame did not take (a refused one is freed and may be made again).
void PellixSparesPut(PellixSpare *pstSpare, gboolean bRefused);
// A memory over the frame the spare's reference now holds (u32Size of its u32BufferSize bytes); freeing it
// makes the spare idle again.
GstMemory *PellixSpareLend(PellixSpare *pstSpare, const PellixSharedFrame &stTaken);

#endif
