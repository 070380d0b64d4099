// The one way the library's messages leave it: to the receiver installed with Pellix_setLogHandler, which
// sees every message, or by default as a line on standard output, where a run of identical lines is its
// first line and then "... repeated N times" at most once a second.
#ifndef PELLIX_KX_DRIVER_LOG_H
#define PELLIX_KX_DRIVER_LOG_H

#include "pellix_records.h"

// Installs the process's one receiver of messages; null puts back the default printer. Any thread, any time.
void PellixSetLogReceiver(PellixLogHandler handler, void *pvUser);
void PellixLog(Uint32 u32Kind, const char *pszText, const char *pszDetail);

#endif // PELLIX_KX_DRIVER_LOG_H
