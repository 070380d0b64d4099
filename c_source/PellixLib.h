/* The flat handle API: every camera operation as an exported C function on an opaque handle; for C++ and C11
 * programs alike (C programs may include it as pellix.h).
 *
 * Threads. The library starts no thread of its own: a camera's transfers complete and are decoded inside
 * Pellix_captureImage, on the thread that calls it. One camera is used by one thread at a time, except for
 * these pairs, which may run on two threads at once:
 * - Pellix_captureImage beside Pellix_readImage, Pellix_del, Pellix_flush and Pellix_availableImage: the
 *   frame FIFO is a single-producer, single-consumer ring;
 * - Pellix_setCamCfg beside Pellix_captureImage;
 * - Pellix_endCaptureImage or Pellix_close beside a Pellix_captureImage, Pellix_getSingleFrame (either mode) or
 *   Pellix_shot that waits: the waiting call returns USB_CAMERA_USB_TASK_ERROR promptly, and the stop frees
 *   nothing before it has returned;
 * - Pellix_softTrigger and Pellix_isFrameReady beside Pellix_getSingleFrame or Pellix_setCamCfg, and
 *   Pellix_setMode beside Pellix_getSingleFrame.
 * A frame from Pellix_readImage stays valid until its Pellix_del, a Pellix_flush, a Pellix_setCamCfg or the
 * Pellix_close. Different cameras may be used on threads of their own. */
#ifndef PELLIX_LIB_H
#define PELLIX_LIB_H

#include "common.h"
#include "pellix_config_parser.h"
#include "pellix_records.h"

/* The camera handle and the frame pointer come back through out-parameters: references for C++, pointers for
 * C (declared with PELLIX_OUT). Both pass the address of the caller's variable in the calling conventions of
 * x86_64 and aarch64, and extern "C" names are not mangled, so either form declares the same functions. */
#ifdef __cplusplus
#define PELLIX_OUT(type) type &
extern "C" {
#else
#define PELLIX_OUT(type) type *
#endif

/* Creates a camera and opens the first board of the id table with *useCfg (u16Vid, usbType written back); stores the
 * handle even on failure (release it with Pellix_close); returns the status. */
PELLIX_EXPORT Uint32 Pellix_autoopen(PELLIX_OUT(PellixHandle) useHandle, PellixCfg *useCfg);
/* As Pellix_autoopen, for the usbIdx-th matching board (the order of Pellix_scan); returns the status. */
PELLIX_EXPORT Uint32 Pellix_open(PELLIX_OUT(PellixHandle) useHandle, PellixCfg *useCfg, Uint32 usbIdx);
/* Stops the board, closes it and destroys the camera; the handle is invalid afterwards; returns USB_CAMERA_NO_ERROR. */
PELLIX_EXPORT Uint32 Pellix_close(PellixHandle useHandle);
/* Lists the attached boards into pstUsbIdxArray (index and serial each, room for every board needed); returns the
 * count, or a status in its place. */
PELLIX_EXPORT Uint32 Pellix_scan(PellixIndexinfo *pstUsbIdxArray);
/* Lists the indexes of the boards with vendor id useVID into pUsbIdxArray; returns the count, or a status in
 * its place. */
PELLIX_EXPORT Uint32 Pellix_scan_old(Uint32 *pUsbIdxArray, Uint16 useVID);
/* Starts the stream: claims the interface, submits the bulk transfers, starts the board; returns the status. */
PELLIX_EXPORT Uint32 Pellix_beginCaptureImage(PellixHandle useHandle);
/* Stops the stream and frees its transfers; queued frames stay readable; returns the status. */
PELLIX_EXPORT Uint32 Pellix_endCaptureImage(PellixHandle useHandle);
/* Takes one frame into the FIFO, starting the stream first when it is not running (it then runs on until
 * Pellix_endCaptureImage); returns the status. */
PELLIX_EXPORT Uint32 Pellix_shot(PellixHandle useHandle);
/* Completes transfers and decodes them until a frame is queued (call it in a loop while streaming); returns the count
 * of frames completed, or a status (>= 0xFF) in its place. */
PELLIX_EXPORT Uint32 Pellix_captureImage(PellixHandle useHandle);
/* Points pstFrameData at the oldest queued frame, which stays valid until Pellix_del, Pellix_flush, a reconfiguration
 * or Pellix_close; returns the status (USB_CAMERA_READ_EMPTY_ERROR when none is queued). */
PELLIX_EXPORT Uint32 Pellix_readImage(PellixHandle useHandle, PELLIX_OUT(const PellixOutData *) pstFrameData);
/* Releases the oldest queued frame's slot to the stream; returns the status (USB_CAMERA_DEL_EMPTY_ERROR when none is
 * queued). */
PELLIX_EXPORT Uint32 Pellix_del(PellixHandle useHandle);
/* Drops every queued frame; returns the status. */
PELLIX_EXPORT Uint32 Pellix_flush(PellixHandle useHandle);
/* Returns the number of queued frames. */
PELLIX_EXPORT Uint32 Pellix_availableImage(PellixHandle useHandle);
/* Writes val to register regAddr of the image sensor at the configured I2C address and width; returns the status. */
PELLIX_EXPORT Uint32 Pellix_writeSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 val);
/* Reads register regAddr of the image sensor into *pval; returns the status. */
PELLIX_EXPORT Uint32 Pellix_readSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 *pval);
/* Writes the camera's current configuration into *useCfg; returns the status. */
PELLIX_EXPORT Uint32 Pellix_getSensorCfg(PellixHandle useHandle, PellixCfg *useCfg);
/* Writes val to the chip at I2C address shipAddr, 8-bit register address, 8-bit value; returns the status. The
 * status of every register write is the control transfer's: the board reports no I2C status for a write, so
 * success means the board took the request, not that a chip acknowledged it (read the register back, with
 * Pellix_readRegChecked, to know). */
PELLIX_EXPORT Uint32 Pellix_writeReg_8_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads the chip at shipAddr, 8-bit register address, 8-bit value, into *pval; returns the status (device type 3: the
 * I2C status byte). */
PELLIX_EXPORT Uint32 Pellix_readReg_8_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
/* Writes val, 8-bit register address, 16-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_writeReg_8_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads into *pval, 8-bit register address, 16-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_readReg_8_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
/* Writes val, 16-bit register address, 8-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_writeReg_16_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads into *pval, 16-bit register address, 8-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_readReg_16_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
/* Writes val, 16-bit register address, 16-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_writeReg_16_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads into *pval, 16-bit register address, 16-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_readReg_16_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
/* Writes val, 16-bit register address, 32-bit value; returns the status. */
PELLIX_EXPORT Uint32 Pellix_writeReg_16_32(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val);
/* Reads into *pval, 16-bit register address, 32-bit value; returns the status, or the board's I2C status byte. */
PELLIX_EXPORT Uint32 Pellix_readReg_16_32(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval);
/* Sends one vendor request (u8Direction 0x00 out, 0x80 in) with u32BufSize bytes of pu8Buf, the count moved in
 * *pu32DataNum; returns the status. */
PELLIX_EXPORT Uint32 Pellix_VRCMD(PellixHandle useHandle, Uint8 u8Command, Uint8 u8Direction, Uint16 u16Vvalue,
                                  Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf, Uint32 *pu32DataNum);
/* Lets read hand out frames whose length or counter check failed. */
PELLIX_EXPORT void Pellix_enableForceRead(PellixHandle useHandle);
/* Holds back frames whose length or counter check failed again (the default). */
PELLIX_EXPORT void Pellix_disableForceRead(PellixHandle useHandle);
/* Sends board-configuration request u8Command with u32BufSize bytes of pu8Buf to the board; returns the status. */
PELLIX_EXPORT Uint32 Pellix_setboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                                           Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf);
/* Reads u32BufSize bytes of board-configuration request u8Command into pu8Buf; returns the status. */
PELLIX_EXPORT Uint32 Pellix_getboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value,
                                           Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf);
/* Reads u8Len bytes (at most 32) of the 1024-byte user-data area from u16Addr into pu8Data; returns the status. */
PELLIX_EXPORT Uint32 Pellix_readUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data);
/* Writes u8Len bytes (at most 32) from pu8Data into the user-data area at u16Addr; returns the status. */
PELLIX_EXPORT Uint32 Pellix_writeUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data);
/* Takes one frame in the mode set by Pellix_setMode and points pstFrameData at it (valid as after Pellix_readImage);
 * time_out is the trigger mode's transfer time-out in ms (0 waits for ever) or the continuous mode's processor-time
 * budget in clock() ticks (0: none); returns the status. A continuous call with a budget also ends once as much
 * wall time has passed (time_out / CLOCKS_PER_SEC seconds, checked between captures: at most one capture more,
 * which a silent board ends after the stream's 5 s transfer time-out), with USB_CAMERA_READ_EMPTY_ERROR when no
 * frame came. endCaptureImage or close from another thread stops either mode with USB_CAMERA_USB_TASK_ERROR. */
PELLIX_EXPORT Uint32 Pellix_getSingleFrame(PellixHandle useHandle, PELLIX_OUT(const PellixOutData *) pstFrameData,
                                           int time_out);
/* Triggers one frame in trigger mode; returns the status. */
PELLIX_EXPORT Uint32 Pellix_softTrigger(PellixHandle useHandle);
/* Triggers u32Count boards together: each register write of the software trigger goes to every board before
 * the next, so the boards' trigger edges are one control request apart rather than a whole trigger. Returns
 * USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, writing nothing, when a board takes no triggers;
 * USB_CAMERA_BUFFER_ERROR for a null array. */
PELLIX_EXPORT Uint32 Pellix_softTriggerGroup(const PellixHandle *pHandles, Uint32 u32Count);
/* Sets EXTERNAL_TRIGGER_MODE or CONTINUOUS_MODE; returns the status. */
PELLIX_EXPORT Uint32 Pellix_setMode(PellixHandle useHandle, int mode);
/* Returns 1 when a triggered frame waits on the board, 0 when none, or a status. */
PELLIX_EXPORT Uint32 Pellix_isFrameReady(PellixHandle useHandle);
/* Returns 1 while Pellix_getSingleFrame in trigger mode, on another thread, has armed the board's transfers and
 * released the board and waits for the frame (a trigger now starts it at once), else 0. It turns 0 when the
 * frame has come, before the board's ready flag is cleared: read Pellix_isFrameReady first, then this, and a
 * board with 0 and 1 has truly taken no trigger yet. */
PELLIX_EXPORT Uint32 Pellix_awaitsTrigger(PellixHandle useHandle);
/* Writes the USB type (1 to 4) of the board's controller and of its link into the two bytes; returns the status. */
PELLIX_EXPORT Uint32 Pellix_getUsbType(PellixHandle useHandle, Uint8 *pu8DevUsbType, Uint8 *pu8InfUsbType);
/* Registers controls_length scripted controls (the array must stay in place until the next registration or the close);
 * returns 0, or minus the count of controls that failed. */
PELLIX_EXPORT Int32 Pellix_registerCtrls(PellixHandle useHandle, Control *controls, Uint32 controls_length);
/* Runs the control func_name with val clamped to its range; returns 0, or -1 when it failed. */
PELLIX_EXPORT Int32 Pellix_setCtrl(PellixHandle useHandle, const char *func_name, Int64 val);
/* Replaces the configuration and the frame buffers (queued frames are dropped); returns the status. */
PELLIX_EXPORT Uint32 Pellix_setCamCfg(PellixHandle useHandle, PellixCfg *pstUseCfg);

/* Additions that the Python module builds on. */

/* Pellix_scan into an array of u32Capacity entries: returns the count of every matching board (or the
 * status in its place) and writes at most u32Capacity entries. */
PELLIX_EXPORT Uint32 Pellix_scann(PellixIndexinfo *pstUsbIdxArray, Uint32 u32Capacity);

/* Returns a reference (PellixFrameRef) to the frame buffer that a frame from Pellix_readImage or
 * Pellix_getSingleFrame points into, the frame's pu8Data lying in it; null when pu8Data lies in no frame
 * buffer or memory is exhausted. */
PELLIX_EXPORT PellixFrameRef Pellix_retainFrame(PellixHandle useHandle, const Uint8 *pu8Data);
/* Releases a reference from Pellix_retainFrame; the last one frees a buffer the camera no longer uses. */
PELLIX_EXPORT void Pellix_releaseFrame(PellixFrameRef frameRef);

/* A check that Pellix_registerCtrls and Pellix_setCtrl ask every few thousand script instructions while a
 * control script runs, on the calling thread; a non-zero answer stops the script, and the call fails as if
 * the script had raised an error (registerCtrls counts it, setCtrl returns -1), without a message. Null
 * removes the check. The scripted controls stay usable after a stop. */
PELLIX_EXPORT void Pellix_setCtrlInterrupt(PellixHandle useHandle, PellixCtrlInterrupt check, void *context);

/* Every Pellix_registerCtrls (each record's script) and Pellix_setCtrl may spend at most u32Milliseconds of
 * wall-clock time in the camera's control scripts, on whatever thread calls it; PELLIX_CTRL_DEFAULT_BUDGET_MS
 * until this is called, 0 for no budget at all. A script over its budget is stopped and the call fails as if
 * it had raised an error, with the message "<func>: the control script ran over its <budget> s budget"; the
 * other controls keep working. Trusted scripts keep the budget (unless they remove Lua's hook themselves). */
#define PELLIX_CTRL_DEFAULT_BUDGET_MS 1000
PELLIX_EXPORT void Pellix_setCtrlBudget(PellixHandle useHandle, Uint32 u32Milliseconds);

/* How the latest Pellix_registerCtrls or Pellix_setCtrl on the camera ended: PELLIX_CTRL_DONE, or how it (for a
 * registration: its first failing record, whose index goes to *ps32Record when that is not null; else -1)
 * failed. PELLIX_CTRL_NO_FUNCTION: setCtrl named no function that the scripts defined (absent, no function,
 * or a built-in such as "print", which setCtrl never calls); a registered record was named after a built-in
 * global that its script does not define. */
#define PELLIX_CTRL_DONE 0
#define PELLIX_CTRL_SCRIPT_ERROR 1
#define PELLIX_CTRL_OVER_BUDGET 2
#define PELLIX_CTRL_INTERRUPTED 3
#define PELLIX_CTRL_NO_FUNCTION 4
PELLIX_EXPORT Int32 Pellix_getCtrlOutcome(PellixHandle useHandle, Int32 *ps32Record);

/* Control scripts run in a sandbox: Lua's base library without dofile, loadfile and binary chunks, and its
 * string, table, math, utf8 and coroutine libraries, with no access to files, programs, native code or the
 * interpreter's internals, and at most 8 MiB of memory (running out is a script error). With trusted non-zero
 * the camera's scripts get every standard library and no memory limit instead: they can then do whatever the
 * application can (run programs, write files, load native code, end the process, escape the interrupt
 * check), so give them only scripts you trust like the application's own code. 0 puts the sandbox back.
 * Either way the controls registered before are dropped: register them again. Returns 0, or -1 when the
 * scripts' new state could not be created (the old one stays). */
PELLIX_EXPORT Int32 Pellix_trustCtrlScripts(PellixHandle useHandle, int trusted);

/* Takes a frame that Pellix_readImage or Pellix_getSingleFrame returned for a reader while another thread
 * may reconfigure the camera: its record, buffer size and a share in its buffer (PellixSharedFrame), all
 * from the frame's own slot and taken in one step. USB_CAMERA_NO_ERROR; USB_CAMERA_READ_EMPTY_ERROR when
 * the frame is no longer queued (deleted, flushed or dropped by a reconfiguration since it was read);
 * USB_CAMERA_BUFFER_ERROR when memory is exhausted.
 * *pstShared is written only on success. */
PELLIX_EXPORT Uint32 Pellix_shareFrame(PellixHandle useHandle, const PellixOutData *pstFrame,
                                       PellixSharedFrame *pstShared);

/* A frame buffer of the size the FIFO's slots have in the current configuration, as a reference (released
 * with Pellix_releaseFrame) to give to Pellix_takeFrame as its spare; its size goes to *pu32Size when that is
 * not null. Null when the camera has no frame buffers or memory is exhausted. */
PELLIX_EXPORT PellixFrameRef Pellix_newFrameBuffer(PellixHandle useHandle, Uint32 *pu32Size);
/* Takes the oldest queued frame for keeps, without copying it: the buffer of spare (a reference from
 * Pellix_newFrameBuffer or an earlier Pellix_takeFrame, of the slots' current size and shared with nobody)
 * goes into the frame's slot, the slot's buffer goes into spare, and the slot is released as by Pellix_del.
 * *pstTaken then holds the frame's record (pu8ImageData points into the taken buffer, which nothing writes
 * again), the buffer's size and ref == spare, which now owns the taken buffer. USB_CAMERA_READ_EMPTY_ERROR
 * when no frame is queued; USB_CAMERA_BUFFER_ERROR when spare is null, shared or of another size. Either
 * leaves the FIFO, spare and *pstTaken as they were. */
PELLIX_EXPORT Uint32 Pellix_takeFrame(PellixHandle useHandle, PellixFrameRef spare, PellixSharedFrame *pstTaken);

/* Writes the camera's counters (PellixStatistics) into *pstStatistics; returns the status. */
PELLIX_EXPORT Uint32 Pellix_getStatistics(PellixHandle useHandle, PellixStatistics *pstStatistics);

/* The length in bytes of the image frames the board sends, measured from where their ends lie in the stream
 * (the spacing of the marker stream's markers, the end-of-frame bits of the UVC-style stream) whatever the
 * configuration: 0 until two frames in a row had the same length. A frame length error whose received
 * length the configuration does not explain is told by this. Writes it into *pu32Bytes; returns the
 * status. */
PELLIX_EXPORT Uint32 Pellix_getBoardFrameBytes(PellixHandle useHandle, Uint32 *pu32Bytes);

/* The host times (PellixFrameTime) of a frame whose record carries u64Time (PellixOutData::u64Time);
 * returns the status. */
PELLIX_EXPORT Uint32 Pellix_getFrameTime(PellixHandle useHandle, Uint64 u64Time, PellixFrameTime *pstTime);

/* Reads register regAddr of the chip at I2C address shipAddr in the widths of i2cMode (I2C_MODE_8_8 to
 * I2C_MODE_16_32) into *pval, which is written only on success. Unlike the Pellix_readReg_* functions it
 * reports the board's I2C status byte in every width and on every board, as the status code that names it:
 * USB_CAMERA_NO_ERROR, USB_CAMERA_I2C_BIT_ERROR, USB_CAMERA_I2C_NACK_ERROR (no chip acknowledged) or
 * USB_CAMERA_I2C_TIMEOUT; the transfer's status when it failed; USB_CAMERA_VR_COMMAND_ERROR when the reply
 * held no status byte or an unknown one, or i2cMode is none of the five; USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
 * for I2C_MODE_16_32 on firmware without it. */
PELLIX_EXPORT Uint32 Pellix_readRegChecked(PellixHandle useHandle, Uint32 i2cMode, Uint32 shipAddr, Uint32 regAddr,
                                           Uint32 *pval);

/* The controls in effect for a frame still queued (pu8Data: the pu8ImageData of its record from
 * Pellix_readImage or Pellix_getSingleFrame): each control written with Pellix_setCtrl whose script finished
 * before the frame's first byte came (and, for a control with a latency, that many frames before), with the
 * newest such value. Up to u32Capacity of them go to pstSettings (which may be null when u32Capacity is 0),
 * how many there are to *pu32Count; controls never written are not listed. Returns USB_CAMERA_NO_ERROR;
 * USB_CAMERA_READ_EMPTY_ERROR when the frame is not queued; USB_CAMERA_DATA_LACK_ERROR when so many writes
 * came after the frame began that the camera no longer remembers its controls; USB_CAMERA_SIZE_EXCEED_ERROR
 * when more than 64 distinct controls were written (no frame can then be told completely);
 * USB_CAMERA_BUFFER_ERROR for a null *pu32Count. */
PELLIX_EXPORT Uint32 Pellix_getFrameSettings(PellixHandle useHandle, const Uint8 *pu8Data, PellixSetting *pstSettings,
                                             Uint32 u32Capacity, Uint32 *pu32Count);
/* Declares that the sensor applies a write of control func_name u32Frames frames late: a write is in effect for
 * a frame only when it finished before the first byte of the frame u32Frames earlier (0, the default: before
 * the frame's own first byte). Applies to writes from now on; returns the status (USB_CAMERA_BUFFER_ERROR for
 * a null name or one of 128 bytes or more, USB_CAMERA_SIZE_EXCEED_ERROR beyond 64 controls). */
PELLIX_EXPORT Uint32 Pellix_setCtrlLatency(PellixHandle useHandle, const char *func_name, Uint32 u32Frames);

/* The name of a status code ("USB_CAMERA_DATA_LEN_ERROR"), or NULL for a value that is no status code. */
PELLIX_EXPORT const char *Pellix_statusName(Uint32 u32Status);

/* Installs the process's one receiver of messages (a PellixLogHandler), which is called with every message;
 * NULL puts back the default, which prints pszText and a line end on standard output. Of a run of identical
 * messages the default prints the first, then "... repeated N times" at most once a second (and when another
 * message comes, a receiver is installed or the process ends). Safe to call from any thread at any time. */
PELLIX_EXPORT void Pellix_setLogHandler(PellixLogHandler handler, void *pvUser);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PELLIX_LIB_H */
