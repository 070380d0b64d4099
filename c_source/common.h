/* Shared vocabulary of PellixSDK: scalar names, image and register modes, the camera configuration, the
 * frame and scan records, the clock-synchronisation wire records, and every status code. Plain definitions
 * only; usable from C and C++. */
#ifndef PELLIX_COMMON_H
#define PELLIX_COMMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELLIX_EXPORT __attribute__((visibility("default")))

typedef char Int8;
typedef int32_t Int32;
typedef int64_t Int64;
typedef uint8_t Uint8;
typedef uint16_t Uint16;
typedef uint32_t Uint32;
typedef uint64_t Uint64;
typedef int32_t BOOL;

typedef void *PellixHandle;
typedef struct controller_t *CONTROLLER_HANDLE;

typedef enum format_mode {
    FORMAT_MODE_RAW = 0,
    FORMAT_MODE_RGB = 1,
    FORMAT_MODE_YUV = 2,
    FORMAT_MODE_JPG = 3,
    FORMAT_MODE_MON = 4,
    FORMAT_MODE_RAW_D = 5,
    FORMAT_MODE_MON_D = 6,
    FORMAT_MODE_STATS = 8
} format_mode;

typedef enum i2c_mode {
    I2C_MODE_8_8 = 0,
    I2C_MODE_8_16 = 1,
    I2C_MODE_16_8 = 2,
    I2C_MODE_16_16 = 3,
    I2C_MODE_16_32 = 4
} i2c_mode;

/* USB type codes (usbType). */
#define USB_1 1
#define USB_2 2
#define USB_3 3
#define USB_3_2 4

/* Trigger-mode codes for setMode. */
#define EXTERNAL_TRIGGER_MODE 1
#define CONTINUOUS_MODE 2

/* Colour-filter order of raw frames; for callers that convert them. */
#define RAW_RG 0
#define RAW_GR 1
#define RAW_GB 2
#define RAW_BG 3

typedef struct PellixCfg {
    Uint32 u32CameraType;
    Uint16 u16Vid;
    Uint32 u32Width;
    Uint32 u32Height;
    Uint8 u8PixelBytes;
    Uint8 u8PixelBits;
    Uint32 u32I2cAddr;
    Uint32 u32Size;
    Uint8 usbType;
    i2c_mode emI2cMode;
    format_mode emImageFmtMode;
    Uint32 u32TransLvl;
} PellixCfg;

typedef struct PellixOutData {
    PellixCfg stImagePara;
    Uint64 u64Time;
    Uint8 *pu8ImageData;
} PellixOutData;

typedef struct PellixIndexinfo {
    Uint8 u8UsbIndex;
    Uint8 u8SerialNum[16];
} PellixIndexinfo;

/* Reply of the board to request 0xB0 (24 bytes on the wire, little-endian). */
typedef struct __attribute__((packed)) UTC_PARA_OUT {
    Int64 s64C0;
    double f64A;
    double f64B;
} UTC_PARA_OUT;

/* Data the host sends back with request 0xB1 (16 bytes on the wire, little-endian). */
typedef struct __attribute__((packed)) UTC_PARA_IN {
    Int64 s64C0;
    Int64 s64U0;
} UTC_PARA_IN;

#ifdef __cplusplus
static_assert(sizeof(UTC_PARA_OUT) == 24, "UTC_PARA_OUT is 24 bytes on the wire");
static_assert(sizeof(UTC_PARA_IN) == 16, "UTC_PARA_IN is 16 bytes on the wire");
#else
_Static_assert(sizeof(UTC_PARA_OUT) == 24, "UTC_PARA_OUT is 24 bytes on the wire");
_Static_assert(sizeof(UTC_PARA_IN) == 16, "UTC_PARA_IN is 16 bytes on the wire");
#endif

/* Status codes. The upper 16 bits of a status are always 0. */
#define USB_CAMERA_NO_ERROR 0x0000
#define USB_CAMERA_USB_CREATE_ERROR 0xFF01
#define USB_CAMERA_USB_SET_CONTEXT_ERROR 0xFF02
#define USB_CAMERA_VR_COMMAND_ERROR 0xFF03
#define USB_CAMERA_USB_VERSION_ERROR 0xFF04
#define USB_CAMERA_BUFFER_ERROR 0xFF05
#define USB_CAMERA_NOT_FOUND_DEVICE_ERROR 0xFF06
#define USB_CAMERA_I2C_BIT_ERROR 0xFF0B
#define USB_CAMERA_I2C_NACK_ERROR 0xFF0C
#define USB_CAMERA_I2C_TIMEOUT 0xFF0D
#define USB_CAMERA_USB_TASK_ERROR 0xFF20
#define USB_CAMERA_DATA_OVERFLOW_ERROR 0xFF21
#define USB_CAMERA_DATA_LACK_ERROR 0xFF22
#define USB_CAMERA_FIFO_FULL_ERROR 0xFF23
#define USB_CAMERA_DATA_LEN_ERROR 0xFF24
#define USB_CAMERA_FRAME_INDEX_ERROR 0xFF25
#define USB_CAMERA_USB_TIMEOUT_ERROR 0xFF26
#define USB_CAMERA_READ_EMPTY_ERROR 0xFF30
#define USB_CAMERA_DEL_EMPTY_ERROR 0xFF31
#define USB_CAMERA_SIZE_EXCEED_ERROR 0xFF51
#define USB_USERDATA_ADDR_ERROR 0xFF61
#define USB_USERDATA_LEN_ERROR 0xFF62
#define USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR 0xFF71

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_COMMON_H */
