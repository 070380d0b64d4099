// The camera object: one USB camera board reached through libusb. Its operations live in c_source/kx/,
// one file per concern; this header holds the object's state and the USB-level records it keeps.
#ifndef PELLIX_KX_USB_CAMERA_LIB_H
#define PELLIX_KX_USB_CAMERA_LIB_H

#include <atomic>
#include <memory>

#include <libusb.h>

#include "UsbCameraLib.h"
#include "capture_gate.h"
#include "clock_fit.h"
#include "common.h"
#include "cpld_registers.h"
#include "event_lock.h"
#include "lock_annotations.h"
#include "settings_ring.h"
#include "statistics.h"

extern "C" {

typedef struct USB_ID_T {
    Uint16 idVendor;
    Uint16 idProduct;
} USB_ID_T;

// The boards the library accepts when a configuration names no vendor id.
PELLIX_EXPORT extern const USB_ID_T pellix_usb_ids[];
PELLIX_EXPORT extern const Uint32 pellix_usb_ids_num;

// The same boards with what the driver tells from each (for the layers above, which would otherwise repeat
// the table): u8DeviceType 2 for a USB 2 board, 3 for a USB 3 board; u8MarkerOnUsb3 1 for a USB 3 board that
// sends the marker stream (USB 2 boards always do).
typedef struct PellixProduct {
    Uint16 idVendor;
    Uint16 idProduct;
    Uint8 u8DeviceType;
    Uint8 u8MarkerOnUsb3;
} PellixProduct;
PELLIX_EXPORT extern const PellixProduct pellix_products[];
PELLIX_EXPORT extern const Uint32 pellix_products_num;

// The I2C address of the board's CPLD and its registers of version and build date (cpld_registers.h).
typedef struct PellixCpldMap {
    Uint8 u8Addr;
    Uint8 u8VersionReg;
    Uint8 u8YearReg;
    Uint8 u8MonthReg;
    Uint8 u8DayReg;
} PellixCpldMap;
PELLIX_EXPORT extern const PellixCpldMap pellix_cpld;

PELLIX_EXPORT void printUSBVersion(Uint16 bcdUSB);

} // extern "C"

struct USB2DriverInfo {
    libusb_device_handle *USB_handle;
    Uint8 u8DeviceNum;
    int iHWnd;
};

struct cpld_info_t {
    Uint32 version;
    Uint32 year;
    Uint32 mouth;
    Uint32 day;
};

struct usb_info_t {
    Uint32 usb_fw_version;
    Uint32 device_type;
    Uint32 interface_type;
    Uint32 vendor_id;
    Uint32 product_id;
};

struct device_info_t {
    bool hasCpld;
    cpld_info_t cpld_info;
    usb_info_t usb_info;
};

// Host time in 100 ns units since 1970-01-01 00:00 UTC, or -1 when the clock cannot be read (clock.cpp).
Int64 gettimestamp();
// Index of the 0xD9 of the last JPEG end-of-image marker in data[0, length), or 0xFFFFFFFF (marker_decoder.cpp).
Uint32 checkJPG(const Uint32 &length, Uint8 *data);
// Bytes allocated for a frame buffer of u32BufferSize bytes: room beyond the frame for the end of the last
// transfer that lands in it (fifo.cpp).
Uint32 SlotCapacity(Uint32 u32BufferSize);
// Bytes of the largest frame a format (given as its 32-bit pattern) can deliver at a size: what a slot must
// hold (fifo.cpp).
Uint64 LargestFrameBytes(Uint32 u32Width, Uint32 u32Height, Uint8 u8PixelBytes, Uint32 u32FormatBits);

constexpr int PELLIX_TRANSFER_COUNT = 32;
// What LandingTransferBegins gives when every unit of a transfer is tested for a marker.
constexpr Uint32 PELLIX_EVERY_UNIT = 0xFFFFFFFF;
constexpr int PELLIX_FIFO_SLOTS = 6;
// Most landing buffers a stream needs (landing.cpp): frames that take at least two transfers each, reached by
// the 32 consecutive transfers that can be aimed at once.
constexpr int PELLIX_LANDING_BUFFERS = (PELLIX_TRANSFER_COUNT - 2) / 2 + 2;
// A frame-ID value that no UVC-style header carries: the next payload begins a frame, whatever its bit.
constexpr Uint8 PELLIX_NO_FRAME_ID = 0xFF;

// A queued frame as a reader on another thread takes it: a copy of its record, the size of its slot buffer
// and a share in that buffer, taken together from one slot.
struct SharedFrame {
    PellixOutData stFrame;
    Uint32 u32BufferSize;
    std::shared_ptr<Uint8[]> spBuffer;
};

class KxUsbCameraLib : public UsbCameraLib {
public:
    KxUsbCameraLib();
    ~KxUsbCameraLib() override;

    Uint32 open(PellixCfg *pstUseCfg) override;
    Uint32 close() override;
    Uint32 capture() override;
    Uint32 read(PellixOutData *&pstFrameData) override;
    Uint32 del() override;
    Uint32 flush() override;
    Uint32 available() override;
    Uint32 writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readSensorReg(Uint32 u32RegAddr, Uint32 *pu32Val) override;
    Uint32 getSensorCfg(PellixCfg *pstUseCfg) override;
    Uint32 scan(Uint32 *pu32UsbIdxArray, Uint16 u16UseVID) override;
    Uint32 scan(PellixIndexinfo *pstUsbIdxArray) override;
    // The same scan into an array of u32Capacity entries: every matching board is counted, at most
    // u32Capacity entries are written and boards beyond them are not opened.
    Uint32 scan(PellixIndexinfo *pstUsbIdxArray, Uint32 u32Capacity);
    Uint32 open(PellixCfg *pstUseCfg, Uint32 u32UsbIndex) override;
    Uint32 beginCapture() override;
    Uint32 endCapture() override;
    Uint32 shot() override;
    Uint32 writeReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) override;
    Uint32 writeReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) override;
    Uint32 writeReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) override;
    Uint32 writeReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) override;
    Uint32 writeReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) override;
    Uint32 readReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) override;
    // A register read in width u32Mode (an i2c_mode value) that reports the board's I2C status byte in
    // every width and on every board: see Pellix_readRegChecked.
    Uint32 readRegChecked(Uint32 u32Mode, Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val);
    Uint32 SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value, Uint16 u16Index,
                         Uint32 u32BufSize, Uint8 *pu8Buf, Uint32 *pu32DataNum) override;
    void enableForceRead() override;
    void disableForceRead() override;
    Uint32 readUserData(Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data) override;
    Uint32 writeUserData(Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data) override;
    Uint32 softTrigger() override;
    // The software trigger as its register writes one by one, so that several boards can be triggered edge
    // by edge (single_frame.cpp): whether the board takes triggers, and write s32Step of kTriggerSteps.
    static constexpr int kTriggerSteps = 3;
    bool takesTriggers();
    Uint32 softTriggerStep(int s32Step);
    // True while a trigger-mode getSingleFrame has its transfers armed and the board released and waits for
    // the frame: a trigger sent now starts that frame at once. False again as soon as the frame has come.
    bool awaitsTrigger() const { return m_bAwaitingTrigger.load(std::memory_order_acquire); }
    Uint32 isFrameReady() override;
    Uint32 getSingleFrame(PellixOutData *&pstFrameData, int time_out) override;
    Uint32 setMode(int mode) override;
    Uint32 getUsbType(Uint8 *pu8DevUsbType, Uint8 *pu8InfUsbType) override;
    Int32 registerCtrls(Control *controls, Uint32 controls_length) override;
    Int32 setCtrl(const char *func_name, Int64 val, void *userdata) override;
    Uint32 setCamCfg(PellixCfg *pstUseCfg) override;

    // The check that may stop a running control script (controls.cpp).
    void SetCtrlInterrupt(int (*check)(void *context), void *context);
    // The control scripts' sandbox, or (trusted) every standard library; drops the registered controls.
    Int32 SetCtrlScriptsTrusted(int trusted);
    // The wall-clock budget of every call into the control scripts (0: none), and how the latest one ended.
    void SetCtrlBudget(Uint32 u32Milliseconds);
    Int32 CtrlOutcome(Int32 *ps32Record) const;
    // The controls in effect for a queued frame (its pu8ImageData given), and a control's latency in frames:
    // see Pellix_getFrameSettings and Pellix_setCtrlLatency (controls.cpp).
    Uint32 FrameSettings(const Uint8 *pu8Data, PellixSetting *pstSettings, Uint32 u32Capacity,
                         Uint32 *pu32Count) const;
    Uint32 SetCtrlLatency(const char *pszFunc, Uint32 u32Frames) { return m_stSettings.SetLatency(pszFunc, u32Frames); }

    // The owner of the slot buffer that pu8Data points into, or null if it points into none (fifo.cpp).
    std::shared_ptr<Uint8[]> ShareFrameBuffer(const Uint8 *pu8Data) const;
    // The frame whose record read or getSingleFrame returned, if it is still queued: USB_CAMERA_NO_ERROR,
    // or USB_CAMERA_READ_EMPTY_ERROR once it has left the FIFO (deleted, flushed, reconfigured) (fifo.cpp).
    Uint32 ShareFrame(const PellixOutData *pstFrame, SharedFrame &stShared) const;
    // A buffer of the slots' size for TakeFrame's spare, and that size; null when the FIFO has no buffers or
    // memory is exhausted (fifo.cpp).
    std::shared_ptr<Uint8[]> NewFrameBuffer(Uint32 &u32Size) const;
    // Takes the oldest queued frame for keeps: spBuffer (the sole owner of a buffer of u32Size bytes, the
    // slots' size) goes into the slot, the slot's buffer comes back in spBuffer with the frame's record in
    // stFrame, and the slot is released as by del. USB_CAMERA_READ_EMPTY_ERROR when nothing is queued, USB_CAMERA_BUFFER_ERROR
    // when spBuffer cannot stand in; both leave the FIFO and spBuffer as they were (fifo.cpp).
    Uint32 TakeFrame(std::shared_ptr<Uint8[]> &spBuffer, Uint32 u32Size, PellixOutData &stFrame);
    // The stream's counters since construction (statistics.cpp).
    const KxStatistics &Statistics() const { return m_stStatistics; }
    // The board clock against the host's monotonic clock, from the readings of the synchronisation exchange
    // (clock.cpp); whether the board's markers carry its clock's time (its firmware and CPLD are recent
    // enough), and whether its frames do, which needs the marker stream too (clock.cpp).
    const KxClockFit &ClockFit() const { return m_stClockFit; }
    bool MarkersCarryBoardTime() const;
    bool BoardStampsFrames() const;

protected:
    Uint8 transfer_index GUARDED_BY(m_eventLock);
    Uint8 *contextOutput[PELLIX_TRANSFER_COUNT] GUARDED_BY(m_eventLock);
    Uint8 *context[PELLIX_TRANSFER_COUNT];
    Int32 contextSize[PELLIX_TRANSFER_COUNT] GUARDED_BY(m_eventLock);
    BOOL end_capture_Flag GUARDED_BY(m_eventLock);

private:
    // Tests reach the object's state through one friend per area: the control path, the decoders and the
    // FIFO, the stream (tests/cpp/support/), and the fuzz targets' scripted board (fuzz/fuzz_board.h).
    friend struct KxControlTestAccess;
    friend struct KxFramesTestAccess;
    friend struct KxStreamTestAccess;
    friend struct KxBoardFuzzAccess;

    // open.cpp
    Uint32 InitUsbContext(Int32 s32DriverType, void *USB_handle, Uint8 &usbType, Uint8 u8DeviceNum,
                          const Int8 *ps8DriverName);
    Uint32 InitCameraPara(PellixCfg *pstUseCfg);
    void GetDeviceInfo();
    void PublishDeviceInfo(const device_info_t &stInfo);
    // The board information's fields that the register operations need (board_info.cpp).
    Uint32 BoardDeviceType() const;
    Uint32 BoardFirmwareVersion() const;
    bool detectCpld();
    libusb_device_handle *NewCyUSBDevice(USB2DriverInfo *pstDriverInfo);
    // fifo.cpp
    Uint32 InitVideoBuff() REQUIRES(m_decodeLock);
    Uint32 USB_GetBufferSize(Uint32 u32FrameSize);
    void ReleaseVideoBuff();
    void FreeSlotBuffers() REQUIRES(m_fifoLock);
    bool HasFrameBuffers() const;
    PellixOutData &WriteSlot();
    Uint32 StoreInSlot(Uint32 u32Offset, const Uint8 *pu8Src, Uint32 u32Len);
    void CommitFrame() REQUIRES(m_decodeLock);
    // The buffer of a slot that is neither queued nor being written, taken out of the slot (which is left
    // without one), or null when there is none that no caller shares. Called by the producer only.
    std::shared_ptr<Uint8[]> LendFreeSlotBuffer();
    // Gives the empty slot a buffer again (an idle landing buffer or a new one); false if there is none.
    bool RefillSlot(Uint32 u32Slot) REQUIRES(m_decodeLock);
    // stream.cpp
    static void LIBUSB_CALL read_callback(struct libusb_transfer *transfer);
    void cancel_libusb_transfer();
    void ResetCompletionRing() REQUIRES(m_eventLock);
    Uint32 SubmitTransfers(unsigned int u32TimeoutMs);
    bool SubmitTransfer(struct libusb_transfer *pstTransfer) REQUIRES(m_eventLock);
    void ReleaseTransfers();
    Uint8 *AllocTransferBuffer(libusb_device_handle *pstHandle, int i);
    void FreeTransferBuffer(int i);
    // Per transfer: whether its buffer is usbfs memory of the open handle (freed with libusb_dev_mem_free,
    // which needs its length) or ordinary memory.
    bool m_abDeviceMemory[PELLIX_TRANSFER_COUNT] = {};
    // Per transfer: its own (ordinary) buffer's pages were given back while it reads into landing buffers.
    bool m_abOwnBufferReleased[PELLIX_TRANSFER_COUNT] = {};
    Uint32 m_au32BufferBytes[PELLIX_TRANSFER_COUNT] = {};
    Int32 WaitForCompletion(Uint8 *&pu8Data);
    void ConsumePosition() REQUIRES(m_decodeLock, m_eventLock);
    // Moves capture past its ring position and gives back the transfer held there (null for a position
    // that held no data), without resubmitting it.
    struct libusb_transfer *AdvancePosition() REQUIRES(m_eventLock);
    void DecodeTransfer(Uint8 *pu8Data, Int32 s32DataLen, Uint8 &u8FrameFinishFlag, Uint32 &u32Result)
        REQUIRES(m_decodeLock);
    // Whether the board sends the marker stream (USB 1 and 2, and the USB 3 marker product).
    bool UsesMarkerStream() const;
    void SetEndCaptureFlag(BOOL bEnd);
    Uint32 CaptureUntilFrame();
    // The frame being assembled can never be whole (its remaining transfers were cancelled): dropped.
    void DiscardFrameInProgress();
    // The next marker stream's first frame counter has nothing to be compared with.
    void ForgetFrameCounter();
    // The capture gate (capture_gate.h): capture on one thread, endCapture or close on another. A stop also
    // ends the stream's wait for completions (end_capture_Flag).
    bool EnterCapture() { return m_stCaptureGate.EnterCapture(); }
    void LeaveCapture() { m_stCaptureGate.LeaveCapture(); }
    void StopCaptures()
    {
        m_stCaptureGate.StopCaptures(m_pstUsbContext);
        SetEndCaptureFlag(1);
    }
    void ResumeCaptures() { m_stCaptureGate.ResumeCaptures(); }
    bool StopRequested() { return m_stCaptureGate.StopRequested(); }
    bool TakeStreamTurn() { return m_stCaptureGate.TakeStreamTurn(); }
    void GiveStreamTurn() { m_stCaptureGate.GiveStreamTurn(); }
    // Marks the board open or closed for every operation (device_open_Flag) and for the capture gate.
    void SetDeviceOpen(bool bOpen)
    {
        device_open_Flag = bOpen;
        m_stCaptureGate.Open(bOpen);
    }
    KxCaptureGate m_stCaptureGate;
    // Transfers that libusb holds: submitted and not yet handed back through read_callback; and the bytes
    // they were submitted for.
    Int32 m_s32TransfersInFlight GUARDED_BY(m_eventLock) = 0;
    Uint64 m_u64BytesInFlight GUARDED_BY(m_eventLock) = 0;
    // Set while cancel_libusb_transfer runs: callbacks then hand their transfer back without resubmitting it.
    bool m_bCancelling GUARDED_BY(m_eventLock) = false;
    // Set by a re-armed triggered frame, 0 again after the cancel that ends it: capture resubmits a decoded
    // transfer only while fewer than this many are in flight (0: always, as a stream does).
    Int32 m_s32KeptInFlight GUARDED_BY(m_eventLock) = 0;
    // Per completion-ring position, the transfer whose data it holds; resubmitted once capture consumed it.
    struct libusb_transfer *m_pstRingTransfer[PELLIX_TRANSFER_COUNT] GUARDED_BY(m_eventLock) = {};
    // landing.cpp: the marker stream of a fixed-size format lands in frame buffers at the offsets where
    // its bytes belong, so that the decoder finds most of each frame already in place.
    struct LandingBuffer {
        std::shared_ptr<Uint8[]> spBuffer;
        Uint32 u32Capacity = 0;
        // Transfers aimed into the buffer that capture has not consumed yet.
        Int32 s32Users = 0;
        // While assigned: the frame (in the stream's count of frames) whose bytes are aimed into it.
        bool bAssigned = false;
        Uint64 u64Frame = 0;
    };
    Uint32 LandingPeriod() const REQUIRES(m_decodeLock);
    Uint32 TransferGrain() const;
    Int32 LandingCount(Uint32 u32Period) const;
    Int32 LandingBufferOf(const Uint8 *pu8Data) const REQUIRES(m_decodeLock);
    void AllocateLanding();
    void ReleaseLanding();
    // Gives the landing buffers back (close): they are kept from one stream to the next of the same size.
    void FreeLanding();
    void ResetLandingStep() REQUIRES(m_decodeLock);
    void DropFrameLanding() REQUIRES(m_decodeLock);
    void ReaimTransfer(struct libusb_transfer *pstTransfer) REQUIRES(m_decodeLock, m_eventLock);
    void AimTransfer(int i) REQUIRES(m_decodeLock, m_eventLock);
    bool AimIntoLanding(int i) REQUIRES(m_decodeLock, m_eventLock);
    void ReleaseOwnBuffer(int i);
    // The unit of the transfer that holds its frame's marker while the stream keeps its period (u32Len when
    // the transfer holds none; every unit before it has been tested), or PELLIX_EVERY_UNIT.
    Uint32 LandingTransferBegins(Uint8 *pu8Data, Uint32 u32Placed, Uint32 u32Len) REQUIRES(m_decodeLock);
    Uint32 MarkerInStep(Uint8 *pu8Data, Uint32 u32Placed, Uint32 u32Len) REQUIRES(m_decodeLock);
    void LandingFrameEnds(Uint64 u64FrameBytes) REQUIRES(m_decodeLock);
    void LandingFrameBegins(Uint64 u64StreamPos) REQUIRES(m_decodeLock);
    void LeaveLandingStep(Uint32 u32Placed) REQUIRES(m_decodeLock);
    void AdoptLandedFrame() REQUIRES(m_decodeLock);
    void FreeLandingIfIdle(Int32 s32Buffer) REQUIRES(m_decodeLock);
    Int32 LandingBufferFor(Uint64 u64Frame) REQUIRES(m_decodeLock);
    // A landing buffer of the slots' size that no transfer is aimed into and no frame is assigned to, taken
    // out of its entry, or null.
    std::shared_ptr<Uint8[]> TakeIdleLandingBuffer() REQUIRES(m_decodeLock);
    LandingBuffer m_astLanding[PELLIX_LANDING_BUFFERS] GUARDED_BY(m_decodeLock);
    // The landing buffers this stream may use at once (LandingCount), set when the stream begins.
    Int32 m_s32LandingCount GUARDED_BY(m_decodeLock) = 0;
    // Per transfer: the landing buffer its buffer lies in, or -1 when it reads into its own buffer.
    Int32 m_as32TransferAim[PELLIX_TRANSFER_COUNT] GUARDED_BY(m_decodeLock) = {};
    // Landing is used by streams that beginCapture starts (not by the trigger-mode set).
    bool m_bLandingAllowed = false;
    // True while every transfer aimed since the last resynchronisation has landed where the decoder found
    // its bytes to belong; a miss clears it until no transfer is aimed into a landing buffer any more.
    bool m_bLandingInStep GUARDED_BY(m_decodeLock) = false;
    // Stream positions in bytes decoded since the stream began: of the frame in progress (known from the
    // first marker on) and of the next transfer aimed in step.
    bool m_bFrameStartKnown GUARDED_BY(m_decodeLock) = false;
    Uint64 m_u64StreamBytes GUARDED_BY(m_decodeLock) = 0;
    Uint64 m_u64FrameStart GUARDED_BY(m_decodeLock) = 0;
    Uint64 m_u64FrameNumber GUARDED_BY(m_decodeLock) = 0;
    Uint64 m_u64AimPos GUARDED_BY(m_decodeLock) = 0;
    // Frames from this one on may get a landing buffer: one of their transfers read into its own buffer.
    Uint64 m_u64FirstLandable GUARDED_BY(m_decodeLock) = 0;
    // The landing buffer the frame in progress is assembled in, or -1 for the write slot's own buffer.
    Int32 m_s32FrameLanding GUARDED_BY(m_decodeLock) = -1;
    // Whether the transfer being decoded lies in m_s32FrameLanding's buffer.
    bool m_bDecodingInFrame GUARDED_BY(m_decodeLock) = false;
    // A frame buffer handed to the FIFO while the transfer being decoded still lies in it.
    std::shared_ptr<Uint8[]> m_spDecodeHold GUARDED_BY(m_decodeLock);
    // marker_decoder.cpp
    // The length of every frame of a fixed-size format (0 for JPEG and unknown formats).
    Uint32 NominalFrameBytes() const;
    BOOL IsMarker(Uint8 *pu8Data);
    // The offset of the first marker among the whole units of u32Len bytes, or PELLIX_EVERY_UNIT if none.
    static Uint32 FirstMarkerUnit(const Uint8 *pu8Data, Uint32 u32Len);
    // A marker unit of an image frame whose counter follows the last one seen.
    bool IsNextImageMarker(Uint8 *pu8Unit) REQUIRES(m_decodeLock);
    Uint32 DecodeFrameUseMarker(Uint8 *pu8Data, Int32 s32DataLen, Uint32 &u32Lenbase, Uint8 &u8FrameFinishFlag)
        REQUIRES(m_decodeLock);
    void AssignTimeStamp(Uint8 *pu8TmpData);
    void FillImagePara(PellixCfg *pstUseCfg, Uint8 *pu8UseMarker);
    // camera_config.cpp: the configuration as getSensorCfg reports it and frames carry it, all but the
    // camera type, with u8UsbType as its USB type (see there why the two take it from different members).
    void CopyConfiguration(PellixCfg &stCfg, Uint8 u8UsbType) const;
    bool IsAcceptedLength(Uint32 u32Length) const;
    // Both decoders: bytes the stream brought for the frame in progress, stored or not, and whether it has
    // outgrown its slot (then the slot does not hold it, and its end is a length error, never a frame).
    Uint64 m_u64FrameSeen GUARDED_BY(m_decodeLock) = 0;
    bool m_bFrameOverflowed GUARDED_BY(m_decodeLock) = false;
    // The frame in progress is given up: the next bytes begin a frame.
    void RestartFrame() REQUIRES(m_decodeLock);
    // driver_log.cpp: counts a dropped frame of the wrong length and reports it
    void ReportLengthError(Uint32 u32Received) REQUIRES(m_decodeLock);
    // uvc_decoder.cpp
    Uint32 DecodeFrameUseUVC(Uint8 *pu8Data, Int32 s32DataLen, Uint32 &u32Lenbase, Uint8 &u8FrameFinishFlag)
        REQUIRES(m_decodeLock);
    // clock.cpp
    void syncTimer(bool flag);
    // single_frame.cpp
    Uint32 clearImageFlag();
    Uint32 supportSingleMode();
    Uint32 beginCaptureOneShot(int time_out);
    Uint32 getSingleFrame2(PellixOutData *&pstFrameData, int time_out);
    Uint32 TriggeredFrame(PellixOutData *&pstFrameData, int time_out);
    // The frame-ready register alone (isFrameReady without the capability test): its value or a status.
    Uint32 ReadFrameReady();
    // controls.cpp
    Uint32 InitController();
    static int readRegStub(Uint32 reg, Uint32 *val, void *userdata);
    static int writeRegStub(Uint32 reg, Uint32 val, void *userdata);
    static int getVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf,
                         void *userdata);
    static int sendVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf,
                          void *userdata);
    static void printError(const char *msg);
    // The decoders: the write slot's frame has its first byte.
    void FrameBegins();
    // Control writes and frame begins; the ring has its own lock.
    KxSettingsRing m_stSettings;
    // Per slot, the begin number of its frame: written by the producer for the write slot before the frame is
    // committed (the write index's release publishes it), read for queued slots under m_fifoLock.
    Uint64 m_au64FrameBegin[PELLIX_FIFO_SLOTS] = {};
    // open.cpp: what both forms of open do with the board they have just opened
    Uint32 SetUpOpenedBoard(libusb_device_handle *pstHandle, PellixCfg *pstUseCfg, Uint8 u8DeviceNum);
    // registers.cpp: the firmware gate of the 16-bit address / 32-bit value registers
    bool Supports16_32Registers() const;
    // The libusb context of this object's board (made by open, ended by close), null while none is open.
    libusb_context *m_pstUsbContext = nullptr;
    // The context whose event lock guards the streaming state, null while no board is open.
    libusb_context *StreamContext() const { return device_open_Flag ? m_pstUsbContext : nullptr; }

    bool device_open_Flag;
    Uint32 m_u32CameraType;
    Uint32 m_u32Width;
    Uint32 m_u32Height;
    Uint8 m_u8PixelBytes;
    Uint8 m_u8PixelBits;
    i2c_mode m_emI2cMode;
    format_mode m_emImageFmtMode;
    Uint32 m_u32SensorShipAddr;
    Uint16 m_u16Vid;
    Uint32 m_u32ForceReadFlag;
    CONTROLLER_HANDLE m_controllerHandle;
    Int32 m_s32DriverType;
    void *m_vdDriverInfo;
    Int8 m_s8DeviceName[260];
    Uint32 m_u32UsbVersion;
    Uint32 m_u32MaxPacketSize;
    Uint32 m_u32MaxTransferSize;
    Uint32 m_u32MarkerPacketSize;
    Uint32 m_u32MarkerSize;
    Uint8 m_u8Marker[512];
    Uint32 m_u32FirmwareVersion;
    Uint32 m_u32VendorID;
    Uint32 m_u32ProductID;
    struct libusb_transfer *transfer[PELLIX_TRANSFER_COUNT];
    Int32 m_u32UsbTaskIndex GUARDED_BY(m_eventLock);
    Uint32 m_u32FrameSize;
    Uint32 m_u32BufferSize;
    // The FIFO's two indices: the producer (capture) publishes m_u32WriteIndex with release order after the
    // slot's bytes and record are stored; the consumer (read/del) publishes m_u32ReadIndex the same way.
    std::atomic<Uint32> m_u32ReadIndex;
    std::atomic<Uint32> m_u32WriteIndex;
    Uint32 m_u32WriteDataAcc GUARDED_BY(m_decodeLock);
    BOOL begin_capture_Flag;
    BOOL begin_capture_one_shot_Flag;
    PellixOutData m_pu8VideoDataFifo[PELLIX_FIFO_SLOTS];
    // Owners of the slot buffers that m_pu8VideoDataFifo[i].pu8ImageData point into; shared so that a frame
    // handed out to a caller can outlive a reconfiguration or close.
    std::shared_ptr<Uint8[]> m_spFifoBuffer[PELLIX_FIFO_SLOTS] GUARDED_BY(m_fifoLock);
    // The producer's view of a slot buffer, read without m_fifoLock. Every entry is written under that lock,
    // and besides the producer only by TakeFrame (queued slots, which the producer does not read) and by a
    // reconfiguration (which holds the decode lock too): the producer, holding the decode lock, never reads
    // an entry while another thread writes it.
    const std::shared_ptr<Uint8[]> &ProducerSlotBuffer(Uint32 u32Slot) const REQUIRES(m_decodeLock)
        NO_THREAD_SAFETY_ANALYSIS
    {
        return m_spFifoBuffer[u32Slot];
    }
    // Written by setMode and the continuous single frame, read by getSingleFrame and the decoder.
    std::atomic<Uint32> m_u32ShotFlag;
    // Set and cleared by the trigger-mode single frame around its wait (awaitsTrigger).
    std::atomic<bool> m_bAwaitingTrigger{false};
    // Set by setMode and takesTriggers once the capability test passed (the CPLD's version and date stay
    // while the board is open), so that a triggered frame and a group's trigger do not read them again;
    // cleared by close.
    std::atomic<bool> m_bTakesTriggers{false};
    Uint16 m_u16FrameCnt GUARDED_BY(m_decodeLock);
    // False until the marker stream's first image frame after open or beginCapture: that frame's counter
    // has nothing to be compared with.
    bool m_bFrameCntValid GUARDED_BY(m_decodeLock) = false;
    Uint32 m_u32TransLvl;
    Uint8 m_u8FramePolar GUARDED_BY(m_decodeLock);
    Uint8 m_u8DevUsbType;
    // Written by GetDeviceInfo (in setCamCfg with the decode lock held as well); read by the register
    // operations and the frame stamps.
    device_info_t device_info GUARDED_BY(m_deviceInfoLock);
    Int64 last_sync_time;
    std::atomic<bool> drop_data;
    // Bytes StoreInSlot has copied into slots since the object was made; written by the decoding thread
    // only, read by the benchmarks between streams.
    Uint64 m_u64SlotBytesCopied = 0;
    KxStatistics m_stStatistics;
    KxClockFit m_stClockFit;

    // The object's locks. A thread that holds several takes them in this order: m_decodeLock, then the
    // event lock, then m_fifoLock; m_deviceInfoLock is taken with at most m_decodeLock held, and is the last
    // lock it takes (ACQUIRED_BEFORE below, which the thread-safety build checks). The capture gate's lock
    // (capture_gate.h) is taken alone, and neither KxStatistics nor KxClockFit takes another lock inside its
    // own.
    //
    // Held by capture around "check drop_data, decode one transfer" and by setCamCfg around the buffer
    // replacement, so that no decode runs while the slot buffers change; guards the decoders' and the
    // landing's state.
    KxMutex m_decodeLock ACQUIRED_BEFORE(m_eventLock, m_fifoLock, m_deviceInfoLock);
    // libusb's event lock of m_pstUsbContext (event_lock.h): read_callback runs under it; guards the
    // completion ring and the count of transfers in flight.
    KxEventLockRole m_eventLock ACQUIRED_BEFORE(m_fifoLock);
    // Held by InitVideoBuff and ReleaseVideoBuff while they replace the slot buffers and reset the ring, and
    // by the consumer's operations (read, del, flush, available, the frame shares): a reader on another
    // thread than a reconfiguration sees the ring before or after the replacement, never half-way.
    mutable KxMutex m_fifoLock;
    mutable KxMutex m_deviceInfoLock;
};

#endif // PELLIX_KX_USB_CAMERA_LIB_H
