// The abstract camera: every operation a camera board offers, in dispatch-table order. The handle API
// reaches a camera only through this interface.
#ifndef PELLIX_USB_CAMERA_LIB_H
#define PELLIX_USB_CAMERA_LIB_H

#include "common.h"
#include "pellix_config_parser.h"

// Pure interface with no state, so whatever the calls share lives in the derived class. A
// PellixHandle is a void pointer that is cast back to this type first, so it must be made from a
// UsbCameraLib pointer. The group and statistics functions then downcast statically, without a
// check, to reach members that are not virtual here.
class UsbCameraLib {
public:
    UsbCameraLib() = default;
    virtual ~UsbCameraLib() = default;
    UsbCameraLib(const UsbCameraLib &) = delete;
    UsbCameraLib &operator=(const UsbCameraLib &) = delete;

    virtual Uint32 open(PellixCfg *pstUseCfg) = 0;
    virtual Uint32 close() = 0;
    virtual Uint32 capture() = 0;
    virtual Uint32 read(PellixOutData *&pstFrameData) = 0;
    virtual Uint32 del() = 0;
    virtual Uint32 flush() = 0;
    virtual Uint32 available() = 0;
    virtual Uint32 writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val) = 0;
    virtual Uint32 readSensorReg(Uint32 u32RegAddr, Uint32 *pu32Val) = 0;
    virtual Uint32 getSensorCfg(PellixCfg *pstUseCfg) = 0;
    virtual Uint32 scan(Uint32 *pu32UsbIdxArray, Uint16 u16UseVID) = 0;
    virtual Uint32 scan(PellixIndexinfo *pstUsbIdxArray) = 0;
    virtual Uint32 open(PellixCfg *pstUseCfg, Uint32 u32UsbIndex) = 0;
    virtual Uint32 beginCapture() = 0;
    virtual Uint32 endCapture() = 0;
    virtual Uint32 shot() = 0;
    virtual Uint32 writeReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    // The CPLD presence test ignores the status and compares values: if reads leave its preset 0,
    // the saved value is 0, the test value is nonzero, and the board counts as having no CPLD.
    virtual Uint32 readReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) = 0;
    virtual Uint32 writeReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    virtual Uint32 readReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) = 0;
    virtual Uint32 writeReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    virtual Uint32 readReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) = 0;
    virtual Uint32 writeReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    virtual Uint32 readReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) = 0;
    virtual Uint32 writeReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val) = 0;
    virtual Uint32 readReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val) = 0;
    // Direction 0x80 fills pu8Buf from the board and 0x00 sends it. Check the count as well as the
    // status: the clock fit needs at least 8 of the 24 bytes requested.
    virtual Uint32 SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value, Uint16 u16Index,
                                 Uint32 u32BufSize, Uint8 *pu8Buf, Uint32 *pu32DataNum) = 0;
    virtual void enableForceRead() = 0;
    virtual void disableForceRead() = 0;
    virtual Uint32 readUserData(Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data) = 0;
    virtual Uint32 writeUserData(Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data) = 0;
    virtual Uint32 softTrigger() = 0;
    virtual Uint32 isFrameReady() = 0;
    virtual Uint32 getSingleFrame(PellixOutData *&pstFrameData, int time_out) = 0;
    virtual Uint32 setMode(int mode) = 0;
    // Without an open device it returns 0xFF01 and leaves both outputs unwritten. The interface
    // type is 3 for SuperSpeed or faster, otherwise 2.
    virtual Uint32 getUsbType(Uint8 *pu8DevUsbType, Uint8 *pu8InfUsbType) = 0;
    virtual Int32 registerCtrls(Control *controls, Uint32 controls_length) = 0;
    virtual Int32 setCtrl(const char *func_name, Int64 val, void *userdata) = 0;
    // Needs an open board. A width of 65536 is refused with the old configuration kept, while an
    // unsupported 16/32-bit mode is refused after the new one is stored, with the buffers not set
    // up again.
    virtual Uint32 setCamCfg(PellixCfg *pstUseCfg) = 0;
};

#endif // PELLIX_USB_CAMERA_LIB_H
