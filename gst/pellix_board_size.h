// A continuous stream of nothing but length errors: the board sends frames of another size than the caps
// ask for, which no buffer can show. The element says so as a negotiation error naming the board's size.
#ifndef PELLIX_GST_BOARD_SIZE_H
#define PELLIX_GST_BOARD_SIZE_H

#include "gstpellixsrc.h"

// Fed each capture result of the continuous stream; TRUE, with the error posted, once only length errors
// have come since the last frame taken (which clears m_u32WrongInARow) and the board's frame length, as the
// driver measured it, is not the negotiated one.
gboolean PellixBoardSizeMismatch(GstPellixSrc *self, Uint32 u32Result);

#endif
