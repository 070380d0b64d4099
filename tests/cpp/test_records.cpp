// The shared vocabulary: status values, enumerations, wire records, the board table, the version printer.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "KxUsbCameraLib.h"
#include "common.h"
#include "cpld_registers.h"
#include "products.h"

namespace {

TEST(Records, StatusCodesHaveTheirValues)
{
    // The name only labels a failure; value comes from the header and expected is written out by
    // hand, so a renumbered constant is caught.
    struct Code {
        const char *name;
        unsigned value;
        unsigned expected;
    };
    const Code codes[] = {
        {"USB_CAMERA_NO_ERROR", USB_CAMERA_NO_ERROR, 0x0000},
        {"USB_CAMERA_USB_CREATE_ERROR", USB_CAMERA_USB_CREATE_ERROR, 0xFF01},
        {"USB_CAMERA_USB_SET_CONTEXT_ERROR", USB_CAMERA_USB_SET_CONTEXT_ERROR, 0xFF02},
        {"USB_CAMERA_VR_COMMAND_ERROR", USB_CAMERA_VR_COMMAND_ERROR, 0xFF03},
        {"USB_CAMERA_USB_VERSION_ERROR", USB_CAMERA_USB_VERSION_ERROR, 0xFF04},
        {"USB_CAMERA_BUFFER_ERROR", USB_CAMERA_BUFFER_ERROR, 0xFF05},
        {"USB_CAMERA_NOT_FOUND_DEVICE_ERROR", USB_CAMERA_NOT_FOUND_DEVICE_ERROR, 0xFF06},
        {"USB_CAMERA_I2C_BIT_ERROR", USB_CAMERA_I2C_BIT_ERROR, 0xFF0B},
        {"USB_CAMERA_I2C_NACK_ERROR", USB_CAMERA_I2C_NACK_ERROR, 0xFF0C},
        {"USB_CAMERA_I2C_TIMEOUT", USB_CAMERA_I2C_TIMEOUT, 0xFF0D},
        {"USB_CAMERA_USB_TASK_ERROR", USB_CAMERA_USB_TASK_ERROR, 0xFF20},
        {"USB_CAMERA_DATA_OVERFLOW_ERROR", USB_CAMERA_DATA_OVERFLOW_ERROR, 0xFF21},
        {"USB_CAMERA_DATA_LACK_ERROR", USB_CAMERA_DATA_LACK_ERROR, 0xFF22},
        {"USB_CAMERA_FIFO_FULL_ERROR", USB_CAMERA_FIFO_FULL_ERROR, 0xFF23},
        {"USB_CAMERA_DATA_LEN_ERROR", USB_CAMERA_DATA_LEN_ERROR, 0xFF24},
        {"USB_CAMERA_FRAME_INDEX_ERROR", USB_CAMERA_FRAME_INDEX_ERROR, 0xFF25},
        {"USB_CAMERA_USB_TIMEOUT_ERROR", USB_CAMERA_USB_TIMEOUT_ERROR, 0xFF26},
        {"USB_CAMERA_READ_EMPTY_ERROR", USB_CAMERA_READ_EMPTY_ERROR, 0xFF30},
        {"USB_CAMERA_DEL_EMPTY_ERROR", USB_CAMERA_DEL_EMPTY_ERROR, 0xFF31},
        {"USB_CAMERA_SIZE_EXCEED_ERROR", USB_CAMERA_SIZE_EXCEED_ERROR, 0xFF51},
        {"USB_USERDATA_ADDR_ERROR", USB_USERDATA_ADDR_ERROR, 0xFF61},
        {"USB_USERDATA_LEN_ERROR", USB_USERDATA_LEN_ERROR, 0xFF62},
        {"USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR", USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, 0xFF71},
    };
    for (const Code &c : codes) EXPECT_EQ(c.value, c.expected) << c.name;
}

TEST(Records, EnumerationsAndCodes)
{
    EXPECT_EQ(FORMAT_MODE_RAW, 0);
    EXPECT_EQ(FORMAT_MODE_RGB, 1);
    EXPECT_EQ(FORMAT_MODE_YUV, 2);
    EXPECT_EQ(FORMAT_MODE_JPG, 3);
    EXPECT_EQ(FORMAT_MODE_MON, 4);
    EXPECT_EQ(FORMAT_MODE_RAW_D, 5);
    EXPECT_EQ(FORMAT_MODE_MON_D, 6);
    // The value 7 is skipped, so the enumerators do not form an unbroken run.
    EXPECT_EQ(FORMAT_MODE_STATS, 8);
    EXPECT_EQ(I2C_MODE_8_8, 0);
    EXPECT_EQ(I2C_MODE_8_16, 1);
    EXPECT_EQ(I2C_MODE_16_8, 2);
    EXPECT_EQ(I2C_MODE_16_16, 3);
    EXPECT_EQ(I2C_MODE_16_32, 4);
    // Fixes the width of the enumerations at four bytes; a narrower underlying type would change
    // the layout of any record that holds one.
    EXPECT_EQ(sizeof(format_mode), 4u);
    EXPECT_EQ(sizeof(i2c_mode), 4u);
    // Checks four constants at once by giving each a decimal digit: 1, 2, 3 and 4 add up to 1000 +
    // 200 + 30 + 4 = 1234.
    EXPECT_EQ((USB_1 * 1000 + USB_2 * 100 + USB_3 * 10 + USB_3_2), 1234);
    EXPECT_EQ(EXTERNAL_TRIGGER_MODE, 1);
    EXPECT_EQ(CONTINUOUS_MODE, 2);
    // The same digit trick with values from 0: 0 + 100 + 20 + 3 = 123, so RAW_RG is 0 and RAW_BG
    // is 3.
    EXPECT_EQ((RAW_RG * 1000 + RAW_GR * 100 + RAW_GB * 10 + RAW_BG), 123);
}

TEST(Records, ClockRecordsHaveTheirWireLayout)
{
    // Three fields of eight bytes each with no padding between or after them.
    EXPECT_EQ(sizeof(UTC_PARA_OUT), 24u);
    EXPECT_EQ(offsetof(UTC_PARA_OUT, s64C0), 0u);
    EXPECT_EQ(offsetof(UTC_PARA_OUT, f64A), 8u);
    EXPECT_EQ(offsetof(UTC_PARA_OUT, f64B), 16u);
    EXPECT_EQ(sizeof(UTC_PARA_IN), 16u);
    EXPECT_EQ(offsetof(UTC_PARA_IN, s64C0), 0u);
    EXPECT_EQ(offsetof(UTC_PARA_IN, s64U0), 8u);
}

TEST(Records, ControlRecordMatchesTheNaturalCLayoutCallersBuild)
{
    // Python callers describe this record with ctypes fields in the same order; natural alignment applies.
    EXPECT_EQ(offsetof(Control, min), 0u);
    EXPECT_EQ(offsetof(Control, max), 8u);
    EXPECT_EQ(offsetof(Control, step), 16u);
    EXPECT_EQ(offsetof(Control, def), 24u);
    EXPECT_EQ(offsetof(Control, flags), 32u);
    EXPECT_EQ(offsetof(Control, name), 36u);
    // Leaves at most 128 bytes for name, which starts at 36.
    EXPECT_EQ(offsetof(Control, func), 164u);
    EXPECT_EQ(offsetof(Control, code), 296u);
    EXPECT_EQ(sizeof(Control), 304u);
    // An odd size rules out alignment padding: an array of these records advances by exactly 17
    // bytes per entry, and callers must use the same step.
    EXPECT_EQ(sizeof(PellixIndexinfo), 17u);
}

TEST(Records, BoardTableInItsOrder)
{
    // Fatal, because the loop uses this count to index the four expected rows and a larger count
    // would read past them.
    ASSERT_EQ(pellix_usb_ids_num, 4u);
    const USB_ID_T expected[] = {{0x3E1D, 0x3E1D}, {0x3E1D, 0x0C41}, {0x04B4, 0x0D51}, {0x04B4, 0x0D52}};
    for (Uint32 i = 0; i < pellix_usb_ids_num; ++i) {
        EXPECT_EQ(pellix_usb_ids[i].idVendor, expected[i].idVendor) << i;
        EXPECT_EQ(pellix_usb_ids[i].idProduct, expected[i].idProduct) << i;
    }
}

TEST(Records, ExportedProductsAndCpldMapAreTheDriversOwn)
{
    // The loop reads three tables with one index, so their lengths must agree before it starts.
    ASSERT_EQ(pellix_products_num, std::size(kProducts));
    ASSERT_EQ(pellix_products_num, pellix_usb_ids_num);
    for (Uint32 i = 0; i < pellix_products_num; ++i) {
        EXPECT_EQ(pellix_products[i].idVendor, pellix_usb_ids[i].idVendor) << i;
        EXPECT_EQ(pellix_products[i].idProduct, pellix_usb_ids[i].idProduct) << i;
        EXPECT_EQ(pellix_products[i].u8DeviceType, kProducts[i].u8DeviceType) << i;
        // The driver's bool is exported as a byte that must be exactly 1 or 0.
        EXPECT_EQ(pellix_products[i].u8MarkerOnUsb3, kProducts[i].bMarkerOnUsb3 ? 1 : 0) << i;
    }
    // Literal values back up the comparisons above, which would still pass if the driver's table
    // and the exported one changed together.
    EXPECT_EQ(pellix_products[3].idProduct, 0x0D52);
    EXPECT_EQ(pellix_products[3].u8MarkerOnUsb3, 1);
    EXPECT_EQ(pellix_cpld.u8Addr, 0x46);
    EXPECT_EQ(pellix_cpld.u8VersionReg, PELLIX_CPLD_VERSION_REG);
    EXPECT_EQ(pellix_cpld.u8YearReg, PELLIX_CPLD_YEAR_REG);
    EXPECT_EQ(pellix_cpld.u8MonthReg, PELLIX_CPLD_MONTH_REG);
    EXPECT_EQ(pellix_cpld.u8DayReg, PELLIX_CPLD_DAY_REG);
}

TEST(Records, PrintUsbVersionPrintsMajorAndMinor)
{
    struct Case {
        Uint16 bcd;
        const char *text;
    };
    // The high byte is the major version and the next four bits are the minor one; the lowest
    // digit is not printed, so 0x0321 gives 3.2.
    const Case cases[] = {{0x0210, "usb version:2.1\n"}, {0x0300, "usb version:3.0\n"}, {0x0321, "usb version:3.2\n"}};
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        printUSBVersion(c.bcd);
        // Moves the buffered text to the redirected output before the capture is read back.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

} // namespace
