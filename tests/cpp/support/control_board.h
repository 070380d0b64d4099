// Wire-level helpers for the control-path tests: the setup packets a board logged, compared as plain
// records, a default configuration, and a handle that is always closed. Header-only, because only the
// programs that drive the virtual board may use it.
#ifndef PELLIX_TEST_CONTROL_BOARD_H
#define PELLIX_TEST_CONTROL_BOARD_H

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <libusb.h>

#include "PellixLib.h"
#include "virtual_board.h"

namespace control {

// One control request: its setup packet and its data stage (the bytes sent, or the bytes the board answered).
struct Request {
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data;

    bool operator==(const Request &o) const
    {
        return type == o.type && request == o.request && value == o.value && index == o.index &&
               length == o.length && data == o.data;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Request &r)
{
    char head[64];
    std::snprintf(head, sizeof(head), "{%02X %02X %04X %04X %u [", r.type, r.request, r.value, r.index, r.length);
    os << head;
    for (size_t i = 0; i < r.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof(byte), "%s%02X", i ? " " : "", r.data[i]);
        os << byte;
    }
    return os << "]}";
}

inline Request FromRecord(const vboard::ControlRecord &r)
{
    return Request{r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength, r.data};
}

inline std::vector<Request> Requests(const vboard::Board &board)
{
    std::vector<Request> out;
    for (const vboard::ControlRecord &r : board.requestLog())
        out.push_back(FromRecord(r));
    return out;
}

// The CPLD requests: 8-bit register read (value and status byte answered) and write.
inline Request CpldRead(uint8_t reg, uint8_t value) { return {0xC0, 0xD6, 0x4600, uint16_t(reg << 8), 2, {value, 0}}; }
inline Request CpldWrite(uint8_t reg, uint8_t value) { return {0x40, 0xD7, 0x4600, uint16_t(reg << 8), 1, {value}}; }

// A configuration every virtual board accepts: 640 x 480 raw bytes, the sensor at 0x20 with 8-bit registers.
inline PellixCfg DefaultCfg()
{
    PellixCfg cfg{};
    cfg.u32Width = 640;
    cfg.u32Height = 480;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = 0x20;
    cfg.emI2cMode = I2C_MODE_8_8;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    return cfg;
}

// A handle from Pellix_autoopen or Pellix_open, closed when it goes out of scope.
class Camera {
public:
    static Camera Auto(PellixCfg cfg = DefaultCfg())
    {
        Camera c(cfg);
        c.m_status = Pellix_autoopen(c.m_handle, &c.m_cfg);
        return c;
    }
    static Camera ByIndex(Uint32 index, PellixCfg cfg = DefaultCfg())
    {
        Camera c(cfg);
        c.m_status = Pellix_open(c.m_handle, &c.m_cfg, index);
        return c;
    }
    Camera(Camera &&o) noexcept : m_cfg(o.m_cfg), m_handle(o.m_handle), m_status(o.m_status) { o.m_handle = nullptr; }
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;
    ~Camera() { close(); }

    void close()
    {
        if (m_handle != nullptr)
            Pellix_close(m_handle);
        m_handle = nullptr;
    }
    PellixHandle handle() const { return m_handle; }
    Uint32 status() const { return m_status; }
    const PellixCfg &cfg() const { return m_cfg; }

private:
    explicit Camera(const PellixCfg &cfg) : m_cfg(cfg) {}
    PellixCfg m_cfg;
    PellixHandle m_handle = nullptr;
    Uint32 m_status = 0;
};

// The given boards in the order of libusb's device list, the order open and the scans go through; it need
// not be the order in which they were attached.
inline std::vector<vboard::Board *> InLibusbOrder(const std::vector<vboard::Board *> &boards)
{
    std::vector<vboard::Board *> out;
    if (libusb_init(nullptr) != LIBUSB_SUCCESS)
        return out;
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    for (ssize_t i = 0; i < n; ++i) {
        for (vboard::Board *board : boards) {
            if (board->busNumber() == libusb_get_bus_number(list[i]) &&
                board->deviceAddress() == libusb_get_device_address(list[i]))
                out.push_back(board);
        }
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    return out;
}

// Every board of a bus from which no board was removed, in libusb's order.
inline std::vector<vboard::Board *> InLibusbOrder(vboard::Bus &bus)
{
    std::vector<vboard::Board *> boards;
    for (size_t i = 0; i < bus.boardCount(); ++i)
        boards.push_back(&bus.board(i));
    return InLibusbOrder(boards);
}

// Makes a board's device node unopenable while it lives, as a node without access rights would be: the
// board stays in the device list, but opening it fails. The node is moved aside inside the emulated tree
// and put back afterwards.
class UnopenableNode {
public:
    explicit UnopenableNode(const vboard::Board &board)
    {
        const char *root = std::getenv("UMOCKDEV_DIR");
        char node[64];
        std::snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", board.busNumber(), board.deviceAddress());
        m_path = std::string(root != nullptr ? root : "") + node;
        m_moved = root != nullptr && std::rename(m_path.c_str(), (m_path + ".aside").c_str()) == 0;
    }
    UnopenableNode(const UnopenableNode &) = delete;
    UnopenableNode &operator=(const UnopenableNode &) = delete;
    ~UnopenableNode()
    {
        if (m_moved)
            std::rename((m_path + ".aside").c_str(), m_path.c_str());
    }
    bool active() const { return m_moved; }

private:
    std::string m_path;
    bool m_moved = false;
};

// The descriptors a libusb context and its device handles hold: the timer descriptor of the context and the
// device node of each handle. The count returns to where it was once the last reference is given back.
// Others are left out: the emulated bus's GLib threads open event descriptors of their own at any time.
inline int UsbDescriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (entry->d_name[0] == '.' || readlink(link.c_str(), target, sizeof(target) - 1) <= 0)
                continue;
            const std::string what(target);
            if (what == "anon_inode:[timerfd]" || what.find("/dev/bus/usb/") != std::string::npos)
                ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace control

#endif // PELLIX_TEST_CONTROL_BOARD_H
