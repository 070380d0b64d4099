// Writes, as JSON into the file its argument names, how the compiler lays out every C record that Python
// mirrors with ctypes: each record's size, its fields' offsets and sizes, and how many initialisers its
// aggregate initialisation takes (an array counts one per element), so that a field the list below misses
// still shows as a difference.
#include <Python.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <utility>

#include <libusb.h>

#include "KxUsbCameraLib.h"
#include "common.h"
#include "pellix_config_parser.h"
#include "pellix_records.h"
#include "virtual_board_c.h"

namespace {

// Converts to any field's type; used in unevaluated initialisations only.
struct AnyField {
    // Declared but not defined: it is needed only to test whether an initialisation compiles, and
    // a call that was really made would fail to link.
    template <class T> operator T() const;
};

// Partial initialisations and array elements initialised without their braces are what is counted here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wmissing-braces"
template <class T, class... Fields>
constexpr auto Initialisable(int) -> decltype(T{std::declval<Fields>()...}, true)
{
    // This overload exists only when T accepts that many initialisers, since its return type
    // spells out the initialisation. The literal 0 passed by the caller is an int and prefers it
    // to the variadic one.
    return true;
}
#pragma GCC diagnostic pop

// Chosen when the overload above drops out; a match through the ellipsis ranks below the int
// parameter.
template <class T, class... Fields> constexpr bool Initialisable(...)
{
    return false;
}

// The most initialisers T{...} accepts.
template <class T, class... Fields> constexpr std::size_t Initialisers()
{
    // Adds one AnyField at a time until T refuses. A struct of two integers accepts 0, 1 and 2 but
    // not 3, giving 2; an array member cannot be converted to as a whole, so its elements take one
    // each. With a plain if, the recursion would be instantiated without end.
    if constexpr (Initialisable<T, Fields..., AnyField>(0))
        return Initialisers<T, Fields..., AnyField>();
    else
        return sizeof...(Fields);
}

// These two flags choose the separators, so that neither the list of records nor a list of fields
// ends in a comma, which JSON forbids.
bool g_bFirstRecord = true;
bool g_bFirstField = true;

template <class T> void BeginRecord(const char *pszName)
{
    // The first record also opens the outer object, which main closes at the end. The field list
    // stays open for the calls of Field that follow.
    std::printf("%s\n  \"%s\": {\"size\": %zu, \"initialisers\": %zu, \"fields\": [", g_bFirstRecord ? "{" : ",",
                pszName, sizeof(T), Initialisers<T>());
    g_bFirstRecord = false;
    g_bFirstField = true;
}

void Field(const char *pszName, std::size_t offset, std::size_t size)
{
    std::printf("%s[\"%s\", %zu, %zu]", g_bFirstField ? "" : ", ", pszName, offset, size);
    g_bFirstField = false;
}

void EndRecord()
{
    std::printf("]}");
}

} // namespace

// The # operator turns the type's spelling into the JSON key, so the name given here is the one a
// reader of the output must look up.
#define RECORD(type) BeginRecord<type>(#type)
// sizeof does not evaluate its operand, so the member can be named without an object. Neither
// offsetof nor sizeof works on a bit-field.
#define FIELD(type, field) Field(#field, offsetof(type, field), sizeof(type::field))

int main(int argc, char **argv)
{
    // Once stdout is reopened on the output file, the plain printf calls of the helpers write
    // there. The argument count is tested first, so argv[1] exists when it is read.
    if (argc != 2 || !std::freopen(argv[1], "w", stdout)) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    // Each block needs this order: RECORD opens the field list, FIELD fills it, EndRecord closes
    // it. Otherwise the JSON is malformed.
    RECORD(PellixCfg);
    FIELD(PellixCfg, u32CameraType);
    FIELD(PellixCfg, u16Vid);
    FIELD(PellixCfg, u32Width);
    FIELD(PellixCfg, u32Height);
    FIELD(PellixCfg, u8PixelBytes);
    FIELD(PellixCfg, u8PixelBits);
    FIELD(PellixCfg, u32I2cAddr);
    FIELD(PellixCfg, u32Size);
    FIELD(PellixCfg, usbType);
    FIELD(PellixCfg, emI2cMode);
    FIELD(PellixCfg, emImageFmtMode);
    FIELD(PellixCfg, u32TransLvl);
    EndRecord();

    RECORD(PellixOutData);
    FIELD(PellixOutData, stImagePara);
    FIELD(PellixOutData, u64Time);
    FIELD(PellixOutData, pu8ImageData);
    EndRecord();

    RECORD(PellixSharedFrame);
    FIELD(PellixSharedFrame, stFrame);
    FIELD(PellixSharedFrame, u32BufferSize);
    FIELD(PellixSharedFrame, ref);
    EndRecord();

    RECORD(PellixStatistics);
    FIELD(PellixStatistics, u64Delivered);
    FIELD(PellixStatistics, u64DeliveredBytes);
    FIELD(PellixStatistics, u64Lost);
    FIELD(PellixStatistics, u64FifoFull);
    FIELD(PellixStatistics, u64LengthErrors);
    FIELD(PellixStatistics, u64Timeouts);
    EndRecord();

    RECORD(PellixFrameTime);
    FIELD(PellixFrameTime, f64Monotonic);
    FIELD(PellixFrameTime, f64Realtime);
    FIELD(PellixFrameTime, f64Uncertainty);
    FIELD(PellixFrameTime, f64DriftPpm);
    FIELD(PellixFrameTime, u32Source);
    EndRecord();

    RECORD(Control);
    FIELD(Control, min);
    FIELD(Control, max);
    FIELD(Control, step);
    FIELD(Control, def);
    FIELD(Control, flags);
    FIELD(Control, name);
    FIELD(Control, func);
    FIELD(Control, code);
    EndRecord();

    RECORD(USB_ID_T);
    FIELD(USB_ID_T, idVendor);
    FIELD(USB_ID_T, idProduct);
    EndRecord();

    RECORD(PellixProduct);
    FIELD(PellixProduct, idVendor);
    FIELD(PellixProduct, idProduct);
    FIELD(PellixProduct, u8DeviceType);
    FIELD(PellixProduct, u8MarkerOnUsb3);
    EndRecord();

    RECORD(PellixCpldMap);
    FIELD(PellixCpldMap, u8Addr);
    FIELD(PellixCpldMap, u8VersionReg);
    FIELD(PellixCpldMap, u8YearReg);
    FIELD(PellixCpldMap, u8MonthReg);
    FIELD(PellixCpldMap, u8DayReg);
    EndRecord();

    // This follows the USB device descriptor: two bytes, a 16-bit field, four bytes, three 16-bit
    // fields and four bytes make 18, with idVendor at offset 8 and 14 initialisers.
    RECORD(libusb_device_descriptor);
    FIELD(libusb_device_descriptor, bLength);
    FIELD(libusb_device_descriptor, bDescriptorType);
    FIELD(libusb_device_descriptor, bcdUSB);
    FIELD(libusb_device_descriptor, bDeviceClass);
    FIELD(libusb_device_descriptor, bDeviceSubClass);
    FIELD(libusb_device_descriptor, bDeviceProtocol);
    FIELD(libusb_device_descriptor, bMaxPacketSize0);
    FIELD(libusb_device_descriptor, idVendor);
    FIELD(libusb_device_descriptor, idProduct);
    FIELD(libusb_device_descriptor, bcdDevice);
    FIELD(libusb_device_descriptor, iManufacturer);
    FIELD(libusb_device_descriptor, iProduct);
    FIELD(libusb_device_descriptor, iSerialNumber);
    FIELD(libusb_device_descriptor, bNumConfigurations);
    EndRecord();

    // Pointers and Py_ssize_t values make up much of this record, so its offsets differ between
    // 32-bit and 64-bit builds.
    RECORD(Py_buffer);
    FIELD(Py_buffer, buf);
    FIELD(Py_buffer, obj);
    FIELD(Py_buffer, len);
    FIELD(Py_buffer, itemsize);
    FIELD(Py_buffer, readonly);
    FIELD(Py_buffer, ndim);
    FIELD(Py_buffer, format);
    FIELD(Py_buffer, shape);
    FIELD(Py_buffer, strides);
    FIELD(Py_buffer, suboffsets);
    FIELD(Py_buffer, internal);
    EndRecord();

    RECORD(vb_board_config);
    FIELD(vb_board_config, vid);
    FIELD(vb_board_config, pid);
    FIELD(vb_board_config, bcd_device);
    FIELD(vb_board_config, speed_mbps);
    FIELD(vb_board_config, fw_major);
    FIELD(vb_board_config, fw_minor);
    FIELD(vb_board_config, has_cpld);
    FIELD(vb_board_config, cpld_version);
    FIELD(vb_board_config, cpld_year);
    FIELD(vb_board_config, cpld_month);
    FIELD(vb_board_config, cpld_day);
    FIELD(vb_board_config, sensor_count);
    FIELD(vb_board_config, sensors);
    FIELD(vb_board_config, serial);
    FIELD(vb_board_config, width);
    FIELD(vb_board_config, height);
    FIELD(vb_board_config, pixel_bytes);
    FIELD(vb_board_config, format);
    FIELD(vb_board_config, stream);
    FIELD(vb_board_config, link_bytes_per_second);
    FIELD(vb_board_config, jpeg_bytes);
    FIELD(vb_board_config, jpeg_lead_bytes);
    FIELD(vb_board_config, stats_every);
    FIELD(vb_board_config, stats_bytes);
    FIELD(vb_board_config, clock_offset_ticks);
    FIELD(vb_board_config, clock_ppm);
    FIELD(vb_board_config, shared_link);
    EndRecord();

    RECORD(vb_control_record);
    FIELD(vb_control_record, bm_request_type);
    FIELD(vb_control_record, b_request);
    FIELD(vb_control_record, w_value);
    FIELD(vb_control_record, w_index);
    FIELD(vb_control_record, w_length);
    FIELD(vb_control_record, data_length);
    FIELD(vb_control_record, time_ns);
    FIELD(vb_control_record, result);
    EndRecord();

    std::printf("\n}\n");
    // Output is buffered, so a full disk may show only when fclose flushes it; the exit status is
    // then 1 and the file may be incomplete.
    return std::fclose(stdout) == 0 ? 0 : 1;
}
