// The names of the status codes, for messages and for callers that show a status to a person. Each entry
// also says what the code means and what to do about it: tools/status_table.py makes the table of status
// codes in docs/status-codes.md from these entries (and the values in common.h), and a test checks that it is
// current.
#include "PellixLib.h"

// Expands one entry into the two initialisers of a StatusName: the code's value and, through the #
// operator, its spelling as a string. PELLIX_STATUS(USB_CAMERA_NO_ERROR, "success", "") becomes
// {USB_CAMERA_NO_ERROR, "USB_CAMERA_NO_ERROR"}, so value and name come from one token and cannot
// drift apart. The preprocessor drops meaning and advice, which therefore take no space in the
// program; a text split over several adjacent literals still counts as one argument.
#define PELLIX_STATUS(code, meaning, advice) {code, #code}

namespace {

// An aggregate filled by position: the member order must stay that of the braces in PELLIX_STATUS.
struct StatusName {
    Uint32 u32Status;
    // Points to a string literal, which lives as long as the program, so nobody frees it.
    const char *pszName;
};

// Built at compile time, so a lookup made while other static objects are being initialised already
// finds it complete. The order of entries carries no meaning to the lookup, except that the first
// of two entries with equal values would win. The array takes its size from the entries, so a new
// one needs no change elsewhere in this file.
constexpr StatusName kStatusNames[] = {
    PELLIX_STATUS(USB_CAMERA_NO_ERROR, "success", ""),
    PELLIX_STATUS(USB_CAMERA_USB_CREATE_ERROR,
                  "no board could be opened or its descriptor read, or the camera is not open",
                  "see that `pellix list` shows the board; `pellix doctor` finds a node that cannot be opened "
                  "or a process holding it"),
    PELLIX_STATUS(USB_CAMERA_USB_SET_CONTEXT_ERROR, "defined, never returned", ""),
    PELLIX_STATUS(USB_CAMERA_VR_COMMAND_ERROR,
                  "a control request to the board failed or its reply was incomplete, or the sensor's register "
                  "width is none of the five",
                  "check the cable and the board; for sensor registers, the configured I2C mode"),
    PELLIX_STATUS(USB_CAMERA_USB_VERSION_ERROR, "defined, never returned", ""),
    PELLIX_STATUS(USB_CAMERA_BUFFER_ERROR, "the frame buffers could not be allocated",
                  "configure a smaller frame or free memory"),
    PELLIX_STATUS(USB_CAMERA_NOT_FOUND_DEVICE_ERROR, "the list of USB devices could not be obtained",
                  "check that /dev/bus/usb exists and can be read (`pellix doctor`)"),
    PELLIX_STATUS(USB_CAMERA_I2C_BIT_ERROR, "the board's I2C bus reported a bit error (status byte 6)",
                  "check the wiring to the chip; read again"),
    PELLIX_STATUS(USB_CAMERA_I2C_NACK_ERROR, "the addressed chip did not acknowledge (status byte 7)",
                  "check the chip's address (in the form the board's firmware expects), its register width "
                  "and that it is powered"),
    PELLIX_STATUS(USB_CAMERA_I2C_TIMEOUT, "the board's I2C bus timed out (status byte 10)",
                  "a chip may hold the bus: power the board off and on"),
    PELLIX_STATUS(USB_CAMERA_USB_TASK_ERROR, "the stream is not running, or a bulk transfer could not be submitted",
                  "start the stream first; else `pellix doctor` checks the usbfs memory the transfers need"),
    PELLIX_STATUS(USB_CAMERA_DATA_OVERFLOW_ERROR, "defined, never returned", ""),
    PELLIX_STATUS(USB_CAMERA_DATA_LACK_ERROR, "a JPEG frame's start or end marker is not where it must be",
                  "configure the format the board sends"),
    PELLIX_STATUS(USB_CAMERA_FIFO_FULL_ERROR, "defined, never returned", ""),
    PELLIX_STATUS(USB_CAMERA_DATA_LEN_ERROR, "a frame's length does not fit the configured frame",
                  "configure the width, height, format and pixel bytes the board sends"),
    PELLIX_STATUS(USB_CAMERA_FRAME_INDEX_ERROR, "the board's frame counter skipped: frames were lost",
                  "take frames faster, or use a larger transfer level"),
    PELLIX_STATUS(USB_CAMERA_USB_TIMEOUT_ERROR, "a bulk transfer brought nothing within its time-out",
                  "check that the board streams (in trigger mode it waits for a trigger) and the cable"),
    PELLIX_STATUS(USB_CAMERA_READ_EMPTY_ERROR, "no frame is queued to read", "capture first, or wait longer"),
    PELLIX_STATUS(USB_CAMERA_DEL_EMPTY_ERROR, "no frame is queued to release", "release each frame read once"),
    PELLIX_STATUS(USB_CAMERA_SIZE_EXCEED_ERROR, "a configuration value is out of range",
                  "check width, height, pixel bytes and transfer level"),
    PELLIX_STATUS(USB_USERDATA_ADDR_ERROR, "the user-data run leaves the 1024-byte area",
                  "keep address plus length within 1024"),
    PELLIX_STATUS(USB_USERDATA_LEN_ERROR, "a user-data request of more than 32 bytes",
                  "split it into pieces of at most 32 bytes (the pellix layer does)"),
    PELLIX_STATUS(USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR,
                  "the board's firmware does not support the request (16-bit address, 32-bit value registers "
                  "need firmware 3.20 or later in 3.x)",
                  "update the board's firmware, or use another register width"),
};

} // namespace

// Looks the code up by a linear scan of kStatusNames and returns the entry's own string, which the
// caller must not free and may keep. It reads constant data only, so threads may call it at the
// same time without a lock. The result is null for a value without an entry, which a caller has to
// allow for before using it as text.
const char *Pellix_statusName(Uint32 u32Status)
{
    for (const StatusName &stEntry : kStatusNames) {
        // Compares the whole value: codes are not treated as bits that could be combined.
        if (stEntry.u32Status == u32Status)
            return stEntry.pszName;
    }
    // Reached only after every entry was compared without a match; null lets the caller tell an
    // unknown code from a named one.
    return nullptr;
}
