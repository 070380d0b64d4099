# The C side of the module PellixSDK: the scalar names, records and codes of common.h and the handle API of
# PellixLib.h. The scalar names are declared under their C names so that conversion errors name them.

cdef extern from "common.h":
    ctypedef unsigned char Uint8
    ctypedef unsigned short Uint16
    ctypedef unsigned int Uint32
    ctypedef int Int32
    ctypedef long long Int64
    ctypedef unsigned long long Uint64

    ctypedef void *PellixHandle

    ctypedef enum format_mode:
        FORMAT_MODE_RAW
        FORMAT_MODE_RGB
        FORMAT_MODE_YUV
        FORMAT_MODE_JPG
        FORMAT_MODE_MON
        FORMAT_MODE_RAW_D
        FORMAT_MODE_MON_D

    ctypedef enum i2c_mode:
        I2C_MODE_8_8
        I2C_MODE_8_16
        I2C_MODE_16_8
        I2C_MODE_16_16
        I2C_MODE_16_32

    ctypedef struct PellixCfg:
        Uint32 u32CameraType
        Uint16 u16Vid
        Uint32 u32Width
        Uint32 u32Height
        Uint8 u8PixelBytes
        Uint8 u8PixelBits
        Uint32 u32I2cAddr
        Uint32 u32Size
        Uint8 usbType
        i2c_mode emI2cMode
        format_mode emImageFmtMode
        Uint32 u32TransLvl

    ctypedef struct PellixOutData:
        PellixCfg stImagePara
        Uint64 u64Time
        Uint8 *pu8ImageData

    ctypedef struct PellixIndexinfo:
        Uint8 u8UsbIndex
        Uint8 u8SerialNum[16]

    enum:
        USB_1
        USB_2
        USB_3
        USB_3_2
        EXTERNAL_TRIGGER_MODE
        CONTINUOUS_MODE
        RAW_RG
        RAW_GR
        RAW_GB
        RAW_BG

    enum:
        USB_CAMERA_NO_ERROR
        USB_CAMERA_USB_CREATE_ERROR
        USB_CAMERA_USB_SET_CONTEXT_ERROR
        USB_CAMERA_VR_COMMAND_ERROR
        USB_CAMERA_USB_VERSION_ERROR
        USB_CAMERA_BUFFER_ERROR
        USB_CAMERA_NOT_FOUND_DEVICE_ERROR
        USB_CAMERA_I2C_BIT_ERROR
        USB_CAMERA_I2C_NACK_ERROR
        USB_CAMERA_I2C_TIMEOUT
        USB_CAMERA_USB_TASK_ERROR
        USB_CAMERA_DATA_OVERFLOW_ERROR
        USB_CAMERA_DATA_LACK_ERROR
        USB_CAMERA_FIFO_FULL_ERROR
        USB_CAMERA_DATA_LEN_ERROR
        USB_CAMERA_FRAME_INDEX_ERROR
        USB_CAMERA_USB_TIMEOUT_ERROR
        USB_CAMERA_READ_EMPTY_ERROR
        USB_CAMERA_DEL_EMPTY_ERROR
        USB_CAMERA_SIZE_EXCEED_ERROR
        USB_USERDATA_ADDR_ERROR
        USB_USERDATA_LEN_ERROR
        USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR

cdef extern from "pellix_config_parser.h":
    ctypedef struct Control:
        pass

cdef extern from "PellixLib.h" nogil:
    ctypedef void *PellixFrameRef

    Uint32 Pellix_autoopen(PellixHandle &useHandle, PellixCfg *useCfg)
    Uint32 Pellix_open(PellixHandle &useHandle, PellixCfg *useCfg, Uint32 usbIdx)
    Uint32 Pellix_close(PellixHandle useHandle)
    Uint32 Pellix_beginCaptureImage(PellixHandle useHandle)
    Uint32 Pellix_endCaptureImage(PellixHandle useHandle)
    Uint32 Pellix_captureImage(PellixHandle useHandle)
    Uint32 Pellix_readImage(PellixHandle useHandle, const PellixOutData *&pstFrameData)
    Uint32 Pellix_del(PellixHandle useHandle)
    Uint32 Pellix_flush(PellixHandle useHandle)
    Uint32 Pellix_availableImage(PellixHandle useHandle)
    Uint32 Pellix_writeSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 val)
    Uint32 Pellix_readSensorReg(PellixHandle useHandle, Uint32 regAddr, Uint32 *pval)
    Uint32 Pellix_getSensorCfg(PellixHandle useHandle, PellixCfg *useCfg)
    Uint32 Pellix_writeReg_8_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val)
    Uint32 Pellix_readReg_8_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)
    Uint32 Pellix_writeReg_8_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val)
    Uint32 Pellix_readReg_8_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)
    Uint32 Pellix_writeReg_16_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val)
    Uint32 Pellix_readReg_16_8(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)
    Uint32 Pellix_writeReg_16_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val)
    Uint32 Pellix_readReg_16_16(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)
    Uint32 Pellix_writeReg_16_32(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 val)
    Uint32 Pellix_readReg_16_32(PellixHandle useHandle, Uint32 shipAddr, Uint32 regAddr, Uint32 *pval)
    void Pellix_enableForceRead(PellixHandle useHandle)
    void Pellix_disableForceRead(PellixHandle useHandle)
    Uint32 Pellix_setboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value, Uint16 u16Index,
                                 Uint32 u32BufSize, Uint8 *pu8Buf)
    Uint32 Pellix_getboardConfig(PellixHandle useHandle, Uint8 u8Command, Uint16 u16Value, Uint16 u16Index,
                                 Uint32 u32BufSize, Uint8 *pu8Buf)
    Uint32 Pellix_readUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data)
    Uint32 Pellix_writeUserData(PellixHandle useHandle, Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data)
    Uint32 Pellix_getSingleFrame(PellixHandle useHandle, const PellixOutData *&pstFrameData, int time_out)
    Uint32 Pellix_softTrigger(PellixHandle useHandle)
    Uint32 Pellix_setMode(PellixHandle useHandle, int mode)
    Uint32 Pellix_isFrameReady(PellixHandle useHandle)
    Int32 Pellix_registerCtrls(PellixHandle useHandle, Control *controls, Uint32 controls_length)
    Int32 Pellix_setCtrl(PellixHandle useHandle, const char *func_name, Int64 val)
    Uint32 Pellix_setCamCfg(PellixHandle useHandle, PellixCfg *pstUseCfg)

    # Bounded scan, frame retention, the board's frame length: the module's own additions to the handle API.
    Uint32 Pellix_scann(PellixIndexinfo *pstUsbIdxArray, Uint32 u32Capacity)
    PellixFrameRef Pellix_retainFrame(PellixHandle useHandle, const Uint8 *pu8Data)
    void Pellix_releaseFrame(PellixFrameRef frameRef)
    ctypedef int (*PellixCtrlInterrupt)(void *context)
    void Pellix_setCtrlInterrupt(PellixHandle useHandle, PellixCtrlInterrupt check, void *context)
    Uint32 Pellix_getBoardFrameBytes(PellixHandle useHandle, Uint32 *pu32Bytes)
    Int32 Pellix_trustCtrlScripts(PellixHandle useHandle, int trusted)

    ctypedef struct PellixSharedFrame:
        PellixOutData stFrame
        Uint32 u32BufferSize
        PellixFrameRef ref
    Uint32 Pellix_shareFrame(PellixHandle useHandle, const PellixOutData *pstFrame, PellixSharedFrame *pstShared)
