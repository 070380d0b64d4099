/* The flat handle API: every camera operation as an exported C function on an opaque handle. */
#ifndef PELLIX_LIB_H
#define PELLIX_LIB_H

#include "common.h"
#include "pellix_config_parser.h"

#ifdef __cplusplus
extern "C" {

PELLIX_EXPORT Uint32 Pellix_autoopen(PellixHandle &useHandle, PellixCfg *useCfg);
PELLIX_EXPORT Uint32 Pellix_open(PellixHandle &useHandle, PellixCfg *useCfg, Uint32 usbIdx);
PELLIX_EXPORT Uint32 Pellix_close(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_scan(PellixIndexinfo *pstUsbIdxArray);
PELLIX_EXPORT Uint32 Pellix_scan_old(Uint32 *pUsbIdxArray, Uint16 useVID);
PELLIX_EXPORT Uint32 Pellix_beginCaptureImage(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_endCaptureImage(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_shot(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_captureImage(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_readImage(PellixHandle useHandle, const PellixOutData *&pstFrameData);
PELLIX_EXPORT Uint32 Pellix_del(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_flush(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_availableImage(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_writeSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 val);
PELLIX_EXPORT Uint32 Pellix_readSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 *pval);
PELLIX_EXPORT Uint32 Pellix_getSensorCfg(PellixHandle useHandle, PellixCfg *useCfg);
PELLIX_EXPORT Uint32 Pellix_writeReg_8_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
PELLIX_EXPORT Uint32 Pellix_readReg_8_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
PELLIX_EXPORT Uint32 Pellix_writeReg_8_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
PELLIX_EXPORT Uint32 Pellix_readReg_8_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
PELLIX_EXPORT Uint32 Pellix_writeReg_16_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
PELLIX_EXPORT Uint32 Pellix_readReg_16_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
PELLIX_EXPORT Uint32 Pellix_writeReg_16_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
PELLIX_EXPORT Uint32 Pellix_readReg_16_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
PELLIX_EXPORT Uint32 Pellix_writeReg_16_32(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
PELLIX_EXPORT Uint32 Pellix_readReg_16_32(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
PELLIX_EXPORT Uint32 Pellix_VRCMD(PellixHandle useHandle, Uint8 u8Command, Uint8 u8Direction, Uint16 u16Vvalue,
                                  Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf, Uint32 *pu32DataNum);
PELLIX_EXPORT void Pellix_enableForceRead(PellixHandle useHandle);
PELLIX_EXPORT void Pellix_disableForceRead(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_setboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                                           Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf);
PELLIX_EXPORT Uint32 Pellix_getboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                                           Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf);
PELLIX_EXPORT Uint32 Pellix_readUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data);
PELLIX_EXPORT Uint32 Pellix_writeUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data);
PELLIX_EXPORT Uint32 Pellix_getSingleFrame(PellixHandle useHandle, const PellixOutData *&pstFrameData,
                                           int time_out);
PELLIX_EXPORT Uint32 Pellix_softTrigger(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_setMode(PellixHandle useHandle, int mode);
PELLIX_EXPORT Uint32 Pellix_isFrameReady(PellixHandle useHandle);
PELLIX_EXPORT Uint32 Pellix_getUsbType(PellixHandle useHandle, Uint8 *pu8DevUsbType, Uint8 *pu8InfUsbType);
PELLIX_EXPORT Int32 Pellix_registerCtrls(PellixHandle useHandle, Control *controls, Uint32 controls_length);
PELLIX_EXPORT Int32 Pellix_setCtrl(PellixHandle useHandle, const char *func_name, Int64 val);
PELLIX_EXPORT Uint32 Pellix_setCamCfg(PellixHandle useHandle, PellixCfg *pstUseCfg);

/* Additions that the Python module builds on. */

/* Pellix_scan into an array of u32Capacity entries: returns the count of every matching board (or the
 * status in its place) and writes at most u32Capacity entries. */
PELLIX_EXPORT Uint32 Pellix_scann(PellixIndexinfo *pstUsbIdxArray, Uint32 u32Capacity);

/* A share in the ownership of the frame buffer that a frame from Pellix_readImage or Pellix_getSingleFrame
 * points into: the buffer stays allocated until the reference is released, also after the FIFO is
 * reconfigured or the camera closed. Null when pu8Data lies in no frame buffer or memory is exhausted. */
typedef struct PellixFrameOwner *PellixFrameRef;
PELLIX_EXPORT PellixFrameRef Pellix_retainFrame(PellixHandle useHandle, const Uint8 *pu8Data);
PELLIX_EXPORT void Pellix_releaseFrame(PellixFrameRef frameRef);

/* A frame that Pellix_readImage or Pellix_getSingleFrame returned, taken for a reader while another thread
 * may reconfigure the camera: a copy of the frame's record, the size of its frame buffer and a share in that
 * buffer (released with Pellix_releaseFrame), all from the frame's own slot and taken in one step. */
typedef struct PellixSharedFrame {
    PellixOutData stFrame;
    Uint32 u32BufferSize;
    PellixFrameRef ref;
} PellixSharedFrame;
/* USB_CAMERA_NO_ERROR; USB_CAMERA_READ_EMPTY_ERROR when the frame is no longer queued (deleted, flushed or
 * dropped by a reconfiguration since it was read); USB_CAMERA_BUFFER_ERROR when memory is exhausted.
 * *pstShared is written only on success. */
PELLIX_EXPORT Uint32 Pellix_shareFrame(PellixHandle useHandle, const PellixOutData *pstFrame,
                                       PellixSharedFrame *pstShared);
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
PELLIX_EXPORT Uint32 Pellix_getStatistics(PellixHandle useHandle, PellixStatistics *pstStatistics);

/* The name of a status code ("USB_CAMERA_DATA_LEN_ERROR"), or NULL for a value that is no status code. */
PELLIX_EXPORT const char *Pellix_statusName(Uint32 u32Status);

/* Receiver of the library's messages. u32Kind is one of PELLIX_LOG_*; pszText is the message as the library
 * prints it by default (without the line end); pszDetail says more, or is empty. Called on the thread that
 * runs the operation that has something to say (capture for the decoders, the caller of the control
 * functions for the script runner). */
#define PELLIX_LOG_LENGTH_ERROR 1
#define PELLIX_LOG_CONTROL_SCRIPT 2
typedef void (*PellixLogHandler)(Uint32 u32Kind, const char *pszText, const char *pszDetail, void *pvUser);
/* Installs the process's one receiver of messages; NULL puts back the default, which prints pszText and a
 * line end on standard output. Safe to call from any thread at any time. */
PELLIX_EXPORT void Pellix_setLogHandler(PellixLogHandler handler, void *pvUser);

} /* extern "C" */
#endif /* __cplusplus */

#endif /* PELLIX_LIB_H */
