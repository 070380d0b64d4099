// Construction and destruction of the camera object, the table of boards the library accepts and the CPLD's
// register map as exported.
#include "KxUsbCameraLib.h"

#include <cstring>

#include "pellix_controller.h"
#include "products.h"

// PELLIX_PRODUCTS applies the macro it is given to each board's row, so both tables come from one
// list in the same order; this one drops the last two columns.
#define PELLIX_USB_ID(vendor, product, type, stream) {vendor, product},
// The header's extern declaration gives this const array external linkage; without it, a
// namespace-scope const would stay private to this source.
const USB_ID_T pellix_usb_ids[] = {PELLIX_PRODUCTS(PELLIX_USB_ID)};
#undef PELLIX_USB_ID
const Uint32 pellix_usb_ids_num = sizeof(pellix_usb_ids) / sizeof(pellix_usb_ids[0]);

#define PELLIX_PRODUCT(vendor, product, type, stream) {vendor, product, type, stream},
const PellixProduct pellix_products[] = {PELLIX_PRODUCTS(PELLIX_PRODUCT)};
#undef PELLIX_PRODUCT
const Uint32 pellix_products_num = sizeof(pellix_products) / sizeof(pellix_products[0]);

// Filled by position: the values must follow PellixCpldMap's field order, since swapped registers
// would still compile.
const PellixCpldMap pellix_cpld = {PELLIX_CPLD_ADDR, PELLIX_CPLD_VERSION_REG, PELLIX_CPLD_YEAR_REG,
                                   PELLIX_CPLD_MONTH_REG, PELLIX_CPLD_DAY_REG};

// PELLIX_NO_FRAME_ID matches no header's frame bit, so the first payload counts as the start of a
// frame.
KxUsbCameraLib::KxUsbCameraLib()
    : transfer_index(0), contextOutput(), context(), contextSize(), end_capture_Flag(1), device_open_Flag(false), m_u32CameraType(0), m_u32Width(0), m_u32Height(0),
      m_u8PixelBytes(0), m_u8PixelBits(0), m_emI2cMode(I2C_MODE_8_8), m_emImageFmtMode(FORMAT_MODE_RAW),
      m_u32SensorShipAddr(0), m_u16Vid(0), m_u32ForceReadFlag(0), m_controllerHandle(nullptr),
      m_s32DriverType(0), m_vdDriverInfo(nullptr), m_s8DeviceName(), m_u32UsbVersion(0), m_u32MaxPacketSize(0),
      m_u32MaxTransferSize(0), m_u32MarkerPacketSize(0), m_u32MarkerSize(0), m_u8Marker(),
      m_u32FirmwareVersion(0), m_u32VendorID(0), m_u32ProductID(0), transfer(),
      m_u32UsbTaskIndex(0), m_u32FrameSize(0), m_u32BufferSize(0), m_u32ReadIndex(0),
      m_u32WriteIndex(0), m_u32WriteDataAcc(0), begin_capture_Flag(0), begin_capture_one_shot_Flag(0),
      m_pu8VideoDataFifo(), m_u32ShotFlag(0), m_u16FrameCnt(0), m_u32TransLvl(0), m_u8FramePolar(PELLIX_NO_FRAME_ID),
      m_u8DevUsbType(0), device_info(), last_sync_time(0), drop_data(false)
{
    InitController();
}

KxUsbCameraLib::~KxUsbCameraLib()
{
    // Takes no lock, so no other thread may still be using the object.
    for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
        // Drops only this object's share: a buffer held through a SharedFrame outlives the camera.
        m_spFifoBuffer[i].reset();
        m_pu8VideoDataFifo[i].pu8ImageData = nullptr;
    }
    deinit_controller(m_controllerHandle);
}
