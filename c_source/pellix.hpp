// PellixSDK for C++17 and C++20: a header-only class API over the handle API (the library's ABI stays C).
//
//     pellix::Camera cam({.width = 640, .height = 480});          // C++20; C++17: Config cfg; cfg.width = ...
//     for (auto &frame : cam.frames(100))
//         use(frame.data(), frame.width(), frame.height());
//
// A Camera opens a board at construction (the first, by index or by serial) and closes it at destruction.
// Frames are taken out of the camera's queue without a copy: each Frame owns its frame buffer (a spare buffer
// takes its place in the queue), so Frames moved elsewhere (into a std::vector, say) stay valid and unchanged
// while the stream goes on; destroying a Frame makes its buffer a spare again. At most Config::held_frames
// spares exist; while every one is held by a live Frame, the frames taken meanwhile are copies, counted in
// Statistics::copied. Failures throw pellix::Error with the status value and name.
#ifndef PELLIX_HPP
#define PELLIX_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

#include "PellixLib.h"

namespace pellix {

#if defined(__cpp_lib_span)
using bytes_view = std::span<const std::uint8_t>;
#else
// The frame's bytes under C++17: what std::span<const std::uint8_t> offers of them.
class bytes_view {
public:
    constexpr bytes_view() noexcept = default;
    constexpr bytes_view(const std::uint8_t *pointer, std::size_t count) noexcept : m_data(pointer), m_size(count) {}
    constexpr const std::uint8_t *data() const noexcept { return m_data; }
    constexpr std::size_t size() const noexcept { return m_size; }
    constexpr std::size_t size_bytes() const noexcept { return m_size; }
    constexpr bool empty() const noexcept { return m_size == 0; }
    constexpr const std::uint8_t &operator[](std::size_t index) const noexcept { return m_data[index]; }
    constexpr const std::uint8_t *begin() const noexcept { return m_data; }
    constexpr const std::uint8_t *end() const noexcept { return m_data + m_size; }

private:
    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};
#endif

// A failing status of the driver: status() is its value, name() its name ("USB_CAMERA_DATA_LEN_ERROR").
class Error : public std::runtime_error {
public:
    Error(Uint32 status, const std::string &doing)
        : std::runtime_error(doing + ": " + NameOf(status)), m_status(status)
    {
    }
    Uint32 status() const noexcept { return m_status; }
    const char *name() const noexcept
    {
        const char *text = Pellix_statusName(m_status);
        return text != nullptr ? text : "unknown status";
    }

private:
    static std::string NameOf(Uint32 status)
    {
        const char *text = Pellix_statusName(status);
        char code[16];
        std::snprintf(code, sizeof code, " (0x%04X)", static_cast<unsigned>(status));
        return (text != nullptr ? text : "unknown status") + std::string(code);
    }
    Uint32 m_status;
};

// A wait that brought frames, none of the configured length: the board sends board_bytes() per frame
// (0 when the driver has not measured it), the configuration expects configured_bytes().
class LengthError : public Error {
public:
    LengthError(std::uint32_t board, std::uint64_t configured)
        : Error(USB_CAMERA_DATA_LEN_ERROR, Describe(board, configured)), m_board(board), m_configured(configured)
    {
    }
    std::uint32_t board_bytes() const noexcept { return m_board; }
    std::uint64_t configured_bytes() const noexcept { return m_configured; }

private:
    static std::string Describe(std::uint32_t board, std::uint64_t configured)
    {
        return (board != 0 && board != configured ? "the board sends " + std::to_string(board) + " bytes per frame"
                                                  : std::string("frames arrived, none"))
               + "; configured " + std::to_string(configured);
    }
    std::uint32_t m_board;
    std::uint64_t m_configured;
};

// A scripted control that failed (registration or a set): the driver's log says why.
class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline void check(Uint32 status, const char *doing)
{
    if (status != USB_CAMERA_NO_ERROR)
        throw Error(status, doing);
}

enum class Format : int {
    raw = FORMAT_MODE_RAW,
    rgb565 = FORMAT_MODE_RGB,
    yuv = FORMAT_MODE_YUV,
    jpeg = FORMAT_MODE_JPG,
    mono = FORMAT_MODE_MON,
    raw_d = FORMAT_MODE_RAW_D,
    mono_d = FORMAT_MODE_MON_D,
    statistics = FORMAT_MODE_STATS,
};

// What the camera streams and how its image sensor is reached; the defaults are a 640 x 480 RAW8 sensor at
// I2C address 0x20 with 16-bit register addresses and values.
struct Config {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    Format format = Format::raw;
    std::uint8_t pixel_bytes = 1;
    std::uint8_t pixel_bits = 8;
    std::uint32_t i2c_addr = 0x20;
    i2c_mode i2c = I2C_MODE_16_16;
    std::uint32_t transfer_level = 64;  // bulk transfer size in units of 2048 bytes, 1 to 128
    std::uint32_t camera_type = 0;
    std::size_t held_frames = 8;        // Frames that may be alive at once without a copy

    // Bytes of one frame (for JPEG: the most a frame can have).
    std::uint64_t frame_bytes() const
    {
        const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
        if (format == Format::rgb565 || format == Format::yuv)
            return pixels * 2;
        if (format == Format::raw_d || format == Format::mono_d)
            return pixels * pixel_bytes * 2;
        return pixels * pixel_bytes;
    }

    PellixCfg record() const
    {
        PellixCfg cfg{};
        cfg.u32CameraType = camera_type;
        cfg.u32Width = width;
        cfg.u32Height = height;
        cfg.u8PixelBytes = pixel_bytes;
        cfg.u8PixelBits = pixel_bits;
        cfg.u32I2cAddr = i2c_addr;
        cfg.emI2cMode = i2c;
        cfg.emImageFmtMode = static_cast<format_mode>(format);
        cfg.u32TransLvl = transfer_level;
        return cfg;
    }
};

struct Board {
    unsigned index;
    std::string serial;
};

// The attached boards, in the order the open functions count them.
inline std::vector<Board> list_boards()
{
    std::vector<PellixIndexinfo> found(8);
    Uint32 count = Pellix_scann(found.data(), static_cast<Uint32>(found.size()));
    if (count >= 0xFF)
        throw Error(count, "listing the boards");
    if (count > found.size()) {
        found.resize(count);
        count = Pellix_scann(found.data(), count);
        if (count >= 0xFF)
            throw Error(count, "listing the boards");
    }
    std::vector<Board> boards;
    for (Uint32 i = 0; i < count && i < found.size(); ++i) {
        const char *serial = reinterpret_cast<const char *>(found[i].u8SerialNum);
        boards.push_back({found[i].u8UsbIndex, std::string(serial, strnlen(serial, sizeof found[i].u8SerialNum))});
    }
    return boards;
}

// The stream's counters since the camera was opened, and the API's own.
struct Statistics {
    std::uint64_t delivered, delivered_bytes, lost, fifo_full, length_errors, timeouts;
    std::uint64_t skipped;          // queued frames dropped unread by frame(timeout, true) and by a start
                                    // after a stop (the frames still queued from before it)
    std::uint64_t copied;           // frames copied because every spare was held by a live Frame
    std::uint64_t callback_errors;  // exceptions that an on_frame callback threw
};

namespace detail {

// The spare frame buffers of one camera, shared with the Frames that hold them so that a Frame may outlive
// its Camera. Spares belong to a generation (the FIFO's slot size): a reconfiguration starts a new one, and
// a spare of an older generation is freed when it comes back. Safe from any thread.
class Spares {
public:
    explicit Spares(std::size_t limit) : m_limit(limit) { m_idle.reserve(limit); }
    ~Spares()
    {
        for (PellixFrameRef ref : m_idle)
            Pellix_releaseFrame(ref);
    }
    Spares(const Spares &) = delete;
    Spares &operator=(const Spares &) = delete;

    // An idle spare, or a new one while fewer than the limit exist; null when all are held.
    PellixFrameRef get(PellixHandle camera, std::uint32_t &generation)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        generation = m_generation;
        if (!m_idle.empty()) {
            PellixFrameRef ref = m_idle.back();
            m_idle.pop_back();
            return ref;
        }
        if (m_made >= m_limit)
            return nullptr;
        PellixFrameRef ref = Pellix_newFrameBuffer(camera, nullptr);
        m_made += ref != nullptr ? 1 : 0;
        return ref;
    }
    // A spare back from a Frame or a refused take: idle again while it fits, freed otherwise.
    void put(PellixFrameRef ref, std::uint32_t generation, bool refused = false) noexcept
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const bool current = generation == m_generation;
            if (current && !refused) {
                m_idle.push_back(ref);  // never grows: at most m_limit spares of a generation exist
                return;
            }
            m_made -= current ? 1 : 0;
        }
        Pellix_releaseFrame(ref);
    }
    void reset() noexcept
    {
        std::vector<PellixFrameRef> idle;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            idle.swap(m_idle);
            m_idle.reserve(m_limit);
            ++m_generation;
            m_made = 0;
        }
        for (PellixFrameRef ref : idle)
            Pellix_releaseFrame(ref);
    }

private:
    std::mutex m_lock;
    std::vector<PellixFrameRef> m_idle;
    std::size_t m_limit;
    std::size_t m_made = 0;
    std::uint32_t m_generation = 0;
};

} // namespace detail

// One frame, owned: its bytes stay valid and unchanged for the Frame's lifetime. Move-only.
class Frame {
public:
    Frame() = default;
    Frame(Frame &&other) noexcept { *this = std::move(other); }
    Frame &operator=(Frame &&other) noexcept
    {
        if (this != &other) {
            Release();
            m_record = other.m_record;
            m_number = other.m_number;
            m_spares = std::move(other.m_spares);
            m_ref = std::exchange(other.m_ref, nullptr);
            m_generation = other.m_generation;
            m_copy = std::move(other.m_copy);
            m_settings = std::move(other.m_settings);
            m_settingsStatus = other.m_settingsStatus;
            other.m_record = PellixOutData{};
        }
        return *this;
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    ~Frame() { Release(); }

    explicit operator bool() const noexcept { return m_record.pu8ImageData != nullptr; }
    bytes_view data() const noexcept { return bytes_view(m_record.pu8ImageData, m_record.stImagePara.u32Size); }
    std::uint32_t width() const noexcept { return m_record.stImagePara.u32Width; }
    std::uint32_t height() const noexcept { return m_record.stImagePara.u32Height; }
    std::uint8_t pixel_bytes() const noexcept { return m_record.stImagePara.u8PixelBytes; }
    Format format() const noexcept { return static_cast<Format>(m_record.stImagePara.emImageFmtMode); }
    bool is_statistics() const noexcept { return format() == Format::statistics; }
    // The count of frames this camera handed out before this one.
    std::uint64_t number() const noexcept { return m_number; }
    // The frame's time stamp in 100 ns ticks (0 when the driver stamped none).
    std::uint64_t time() const noexcept { return m_record.u64Time; }
    const PellixOutData &record() const noexcept { return m_record; }
    // The controls in effect when the frame began, by function name: the newest value of each control that
    // set_control finished before the frame's first byte came (for a control with a latency, before the
    // first byte of the frame that many earlier). Throws Error when the camera could no longer tell (so many
    // control writes came between the frame's start and its reading that the oldest were forgotten).
    const std::map<std::string, std::int64_t> &settings() const
    {
        if (m_settingsStatus != USB_CAMERA_NO_ERROR)
            throw Error(m_settingsStatus, "telling a frame's settings");
        return m_settings;
    }
    // Whether the frame's bytes are a copy (every spare was held) rather than its own frame buffer.
    bool copied() const noexcept { return m_copy != nullptr; }

private:
    friend class Camera;
    void Release() noexcept
    {
        if (m_ref != nullptr)
            m_spares->put(std::exchange(m_ref, nullptr), m_generation);
        m_spares.reset();
        m_copy.reset();
    }

    PellixOutData m_record{};
    std::uint64_t m_number = 0;
    std::shared_ptr<detail::Spares> m_spares;
    PellixFrameRef m_ref = nullptr;  // the taken frame buffer, or null for a copy
    std::uint32_t m_generation = 0;
    std::unique_ptr<std::uint8_t[]> m_copy;
    std::map<std::string, std::int64_t> m_settings;
    Uint32 m_settingsStatus = USB_CAMERA_NO_ERROR;
};

class Camera;

// `for (auto &frame : cam.frames(n))`: n frames (or without end), each taken when the loop reaches it.
class FrameRange {
public:
    class iterator {
    public:
        iterator &operator++()
        {
            Next();
            return *this;
        }
        Frame &operator*() noexcept { return m_frame; }
        Frame *operator->() noexcept { return &m_frame; }
        bool operator!=(const iterator &other) const noexcept { return m_left != other.m_left; }
        bool operator==(const iterator &other) const noexcept { return m_left == other.m_left; }

    private:
        friend class FrameRange;
        iterator(FrameRange *range, std::size_t left) : m_range(range), m_left(left) {}
        inline void Next();
        FrameRange *m_range;
        std::size_t m_left;
        Frame m_frame;
    };

    inline iterator begin();
    iterator end() { return iterator(this, 0); }

private:
    friend class Camera;
    FrameRange(Camera &camera, std::size_t count, std::chrono::milliseconds timeout)
        : m_camera(camera), m_count(count), m_timeout(timeout)
    {
    }
    Camera &m_camera;
    std::size_t m_count;
    std::chrono::milliseconds m_timeout;
};

// One camera board, open for the object's lifetime. One thread at a time uses a Camera; frame(), frames()
// and on_frame() stream on their own (start() is optional).
//
// Inside its own on_frame callback a Camera may be stopped and destroyed. stop() there asks the stream to
// stop and returns at once: the callback's thread ends when the callback returns, and the next call from
// another thread (frame(), start(), on_frame(), stop(), the destructor) waits for that first. Destroying the
// Camera there (a std::unique_ptr reset in the callback, say) ends the stream and closes the board at once;
// only the callback thread's own end is deferred: it ends, unjoined, when the callback returns, without
// touching the destroyed Camera. The calls that would restart the stream on the callback's thread (start(),
// on_frame(), reconfigure(), trigger_mode(), single_frame()) throw std::logic_error there.
class Camera {
public:
    static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

    explicit Camera(const Config &config = Config{}) : Camera(config, First{}) {}
    Camera(const Config &config, unsigned index) : Camera(config, index, true) {}
    Camera(const Config &config, const std::string &serial) : Camera(config, IndexOf(serial), true) {}
    ~Camera() { Close(); }
    // Neither copied nor moved: a callback's thread works on this very object.
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    PellixHandle handle() const noexcept { return m_handle; }
    const Config &config() const noexcept { return m_config; }
    // The USB type (USB_2, USB_3 ...) and vendor id the open wrote back.
    std::uint8_t usb_type() const noexcept { return m_record.usbType; }
    std::uint16_t vendor_id() const noexcept { return m_record.u16Vid; }

    // Starts the stream (frame(), frames() and on_frame() do it themselves). It begins with the frames the
    // board sends from now on: those still queued from before a stop() are dropped unread, counted in
    // Statistics::skipped.
    void start()
    {
        RefuseInCallback("start()");
        ReapStoppedCallback();
        if (!m_streaming) {
            const Uint32 queued = Pellix_availableImage(m_handle);
            if (queued != 0) {
                check(Pellix_flush(m_handle), "dropping the frames queued before the start");
                m_skipped += queued;
            }
            check(Pellix_beginCaptureImage(m_handle), "starting the stream");
            m_streaming = true;
        }
    }
    // Ends the stream (and a callback's thread, waiting for it); the frames queued then are dropped by the
    // next start (see start()). From the
    // camera's own callback: asks the stream to stop and returns (the callback's thread ends after the call).
    void stop()
    {
        if (m_callback != nullptr && m_callback->IsCurrent()) {
            m_callback->EndCapture(m_handle);
        } else if (m_callback != nullptr) {
            m_callback->Stop(m_handle);  // ends the stream too
            m_callbackErrors += m_callback->errors;
            m_callback.reset();
        } else if (m_streaming) {
            Pellix_endCaptureImage(m_handle);
        }
        m_streaming = false;
    }

    // The oldest queued frame, capturing until one comes; after `timeout` without one LengthError when
    // frames came but none of the configured length (saying the board's), else Error
    // USB_CAMERA_USB_TIMEOUT_ERROR; Error USB_CAMERA_USB_TASK_ERROR when the stream failed. With
    // latest = true the newest queued frame, the older ones dropped.
    Frame frame(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000), bool latest = false)
    {
        if (m_callback == nullptr || !m_callback->IsCurrent())
            ReapStoppedCallback();
        if (m_callback != nullptr)
            throw std::logic_error("the frames go to the on_frame callback: stop() it first");
        start();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        PellixStatistics before{};
        Pellix_getStatistics(m_handle, &before);
        while (Pellix_availableImage(m_handle) == 0) {
            const Uint32 result = Pellix_captureImage(m_handle);
            if (result == USB_CAMERA_USB_TASK_ERROR)
                throw Error(result, "the stream ended");
            if (Pellix_availableImage(m_handle) == 0 && std::chrono::steady_clock::now() >= deadline)
                ThrowTimeout(before);
        }
        while (latest && Pellix_availableImage(m_handle) > 1 && Pellix_del(m_handle) == USB_CAMERA_NO_ERROR)
            ++m_skipped;
        return Take();
    }
    FrameRange frames(std::size_t count = unlimited, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000))
    {
        return FrameRange(*this, count, timeout);
    }

    // Calls callback(frame) for every frame, on a thread of the Camera's beside the one that captures, until
    // stop() or the Camera's end: a slow callback never holds up the stream, and the frames it cannot keep
    // up with are written over in the full queue (Statistics::fifo_full).
    // An exception the callback throws is counted (Statistics::callback_errors), and the stream goes on. The
    // Frame may be moved away and kept. Meanwhile the Camera is the callback thread's: call stop() first.
    void on_frame(std::function<void(Frame &)> callback)
    {
        RefuseInCallback("on_frame()");
        stop();
        start();
        m_callback = std::make_unique<CallbackThread>();
        CallbackThread *self = m_callback.get();
        // Held while both threads are assigned: the caller thread takes it before its first callback, so it
        // sees them when it stops or destroys the Camera from inside the callback.
        std::lock_guard<std::mutex> guard(self->lock);
        self->capturer = std::thread([this, self] { CaptureForCallback(*self); });
        self->caller = std::thread([this, self, callback = std::move(callback)] { RunCallback(*self, callback); });
    }

    void reconfigure(const Config &config)
    {
        RefuseInCallback("reconfigure()");
        stop();
        PellixCfg cfg = config.record();
        check(Pellix_setCamCfg(m_handle, &cfg), "reconfiguring");
        m_spares->reset();
        m_config = config;
    }

    // Registers of any chip on the board's I2C bus, in the register width `width`, and the image sensor's.
    // A read throws Error with USB_CAMERA_I2C_NACK_ERROR (or the bus's other I2C codes) when the chip did not
    // acknowledge, in every width. A write carries no I2C status: it returns once the board took it; read
    // the register back to know that the chip has the value.
    std::uint32_t read_reg(std::uint32_t chip, std::uint32_t address, i2c_mode width) const
    {
        Uint32 value = 0;
        check(Pellix_readRegChecked(m_handle, static_cast<Uint32>(Width(width)), chip, address, &value),
              "reading a register");
        return value;
    }
    void write_reg(std::uint32_t chip, std::uint32_t address, std::uint32_t value, i2c_mode width) const
    {
        using Writer = Uint32 (*)(PellixHandle, Uint32, Uint32, Uint32);
        static constexpr Writer writers[] = {Pellix_writeReg_8_8, Pellix_writeReg_8_16, Pellix_writeReg_16_8,
                                             Pellix_writeReg_16_16, Pellix_writeReg_16_32};
        check(writers[Width(width)](m_handle, chip, address, value), "writing a register");
    }
    std::uint32_t read_sensor(std::uint32_t address) const { return read_reg(m_config.i2c_addr, address, m_config.i2c); }
    void write_sensor(std::uint32_t address, std::uint32_t value) const
    {
        check(Pellix_writeSensorReg(m_handle, address, value), "writing a sensor register");
    }

    // The 1024-byte user-data area, moved in requests of at most 32 bytes.
    std::vector<std::uint8_t> read_user_data(std::uint16_t address, std::size_t length) const
    {
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t done = 0; done < length; done += kUserDataPiece) {
            const auto piece = static_cast<Uint8>(std::min(kUserDataPiece, length - done));
            check(Pellix_readUserData(m_handle, static_cast<Uint16>(address + done), piece, bytes.data() + done),
                  "reading user data");
        }
        return bytes;
    }
    void write_user_data(std::uint16_t address, bytes_view bytes) const
    {
        std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
        for (std::size_t done = 0; done < buffer.size(); done += kUserDataPiece) {
            const auto piece = static_cast<Uint8>(std::min(kUserDataPiece, buffer.size() - done));
            check(Pellix_writeUserData(m_handle, static_cast<Uint16>(address + done), piece, buffer.data() + done),
                  "writing user data");
        }
    }

    // Trigger mode: a frame per trigger (soft_trigger(), or the board's input), taken with single_frame().
    void trigger_mode(bool enabled)
    {
        RefuseInCallback("trigger_mode()");
        stop();
        check(Pellix_setMode(m_handle, enabled ? EXTERNAL_TRIGGER_MODE : CONTINUOUS_MODE), "switching the mode");
    }
    void soft_trigger() const { check(Pellix_softTrigger(m_handle), "triggering"); }
    // One frame, copied, in the mode set: in trigger mode it waits up to `timeout` for the trigger (which must come
    // while it waits); the transfers keep the time-out of the call that armed them.
    Frame single_frame(std::chrono::milliseconds timeout)
    {
        RefuseInCallback("single_frame()");
        const PellixOutData *frame = nullptr;
        const int milliseconds = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
        check(Pellix_getSingleFrame(m_handle, frame, milliseconds), "taking a single frame");
        return Copy(*frame);
    }

    // Scripted controls: the Camera keeps the records the driver reads until the next registration. A
    // failure throws ControlError, which names the first record that failed and why when the runner tells
    // (a script over its budget, a function its script does not define), else points to the driver's log.
    void register_controls(std::vector<Control> controls)
    {
        m_controls = std::move(controls);
        const Int32 result =
            Pellix_registerCtrls(m_handle, m_controls.data(), static_cast<Uint32>(m_controls.size()));
        if (result == 0)
            return;
        Int32 record = -1;
        const Int32 outcome = Pellix_getCtrlOutcome(m_handle, &record);
        const std::string text = std::to_string(-result) + " of " + std::to_string(m_controls.size()) +
                                 " control scripts failed";
        if (record < 0 || static_cast<std::size_t>(record) >= m_controls.size())
            throw ControlError(text + " (the driver's log says why)");
        const Control &failed = m_controls[record];
        const std::string name(failed.name, strnlen(failed.name, sizeof failed.name));
        const std::string func(failed.func, strnlen(failed.func, sizeof failed.func));
        const std::string why = ControlFailure(outcome, func.empty() ? name : func, true);
        throw ControlError(why.empty() ? text + " (the driver's log says why)"
                                       : text + ": control '" + name + "': " + why);
    }
    void set_control(const char *function, std::int64_t value)
    {
        if (Pellix_setCtrl(m_handle, function, value) == 0)
            return;
        const std::string why = ControlFailure(Pellix_getCtrlOutcome(m_handle, nullptr), function, false);
        throw ControlError(std::string("control '") + function + "' " +
                           (why.empty() ? "failed (the driver's log says why)" : "failed: " + why));
    }
    // The wall-clock time each registration's script and each set_control may spend in the control scripts
    // (1 s until changed; 0 for none). A script over it is stopped and the call throws ControlError ("the
    // control script ran over its 1 s budget"); the other controls keep working. Seconds from 0 to about
    // 49 days, kept in whole milliseconds (at least 1 for any time above 0); std::invalid_argument otherwise.
    void control_budget(double seconds)
    {
        if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxBudgetMs / 1000.0)
            throw std::invalid_argument("the control budget must be from 0 (none) to " +
                                        std::to_string(kMaxBudgetMs / 1000) + " seconds");
        const double milliseconds = std::round(seconds * 1000);
        m_budgetMs = seconds == 0 ? 0 : static_cast<Uint32>(std::clamp(milliseconds, 1.0, double(kMaxBudgetMs)));
        Pellix_setCtrlBudget(m_handle, m_budgetMs);
    }
    double control_budget() const noexcept { return m_budgetMs / 1000.0; }
    // The sensor applies writes of the control `function` `frames` frames late (see Frame::settings()).
    void set_control_latency(const char *function, std::uint32_t frames)
    {
        check(Pellix_setCtrlLatency(m_handle, function, frames), "setting a control's latency");
    }

    // The frame's time on the host's CLOCK_MONOTONIC and CLOCK_REALTIME, its bound and its source.
    PellixFrameTime frame_time(const Frame &frame) const
    {
        PellixFrameTime time{};
        check(Pellix_getFrameTime(m_handle, frame.time(), &time), "mapping a frame's time");
        return time;
    }

    Statistics statistics() const
    {
        PellixStatistics stats{};
        check(Pellix_getStatistics(m_handle, &stats), "reading the statistics");
        return {stats.u64Delivered, stats.u64DeliveredBytes, stats.u64Lost, stats.u64FifoFull,
                stats.u64LengthErrors, stats.u64Timeouts, m_skipped, m_copied,
                m_callbackErrors + (m_callback != nullptr ? m_callback->errors.load() : 0)};
    }

private:
    struct First {};
    // A callback's two threads: one captures into the queue and never waits for the callback (a slow
    // callback's frames are then written over in the full queue, counted in fifo_full), the other takes
    // each queued frame and calls the callback. The Camera owns it, except after the Camera was destroyed
    // inside the callback: then the caller thread owns it and deletes it as it ends.
    struct CallbackThread {
        std::thread capturer;             // joined in EndCapture, by whichever thread comes first
        std::thread caller;               // joined by the owning Camera's thread, or detached when orphaned
        std::atomic<bool> stopping{false};
        std::atomic<bool> ended{false};   // the capture has ended (stopped, or the stream failed)
        std::atomic<std::uint64_t> errors{0};
        bool orphaned = false;            // the Camera is gone; written and read on the caller thread only
        std::mutex lock;
        std::condition_variable arrived;
        std::mutex endLock;               // guards captureEnded: the stream is ended and capturer joined once
        bool captureEnded = false;

        // The CallbackThread whose callback runs on this thread, if any.
        static const CallbackThread *&Running() noexcept
        {
            static thread_local const CallbackThread *running = nullptr;
            return running;
        }
        bool IsCurrent() const noexcept { return Running() == this; }
        void Notify()
        {
            std::lock_guard<std::mutex> guard(lock);
            arrived.notify_all();
        }
        // Ends the stream and the capture thread; the caller thread leaves once its callback returns. Any
        // thread but the capturer, the caller's own included.
        void EndCapture(PellixHandle handle)
        {
            stopping = true;
            {
                std::lock_guard<std::mutex> guard(endLock);
                if (!captureEnded) {
                    Pellix_endCaptureImage(handle);  // wakes a capture that waits
                    capturer.join();
                    captureEnded = true;
                }
            }
            Notify();
        }
        // EndCapture, then waits for the callback in progress. Not on the caller thread.
        void Stop(PellixHandle handle)
        {
            EndCapture(handle);
            caller.join();
        }
    };
    static constexpr std::size_t kUserDataPiece = 32;
    static constexpr Uint32 kMaxBudgetMs = 0xFFFFFFFFu;  // the runner counts whole milliseconds in 32 bits

    // Why a control call that ended as `outcome` (Pellix_getCtrlOutcome) failed; empty when only the
    // driver's log tells (a script's own error).
    std::string ControlFailure(Int32 outcome, const std::string &function, bool registering) const
    {
        if (outcome == PELLIX_CTRL_OVER_BUDGET) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", m_budgetMs / 1000.0);
            return std::string("the control script ran over its ") + seconds + " s budget";
        }
        if (outcome == PELLIX_CTRL_NO_FUNCTION)
            return registering ? "'" + function + "' is a built-in of the control scripts, not a function its "
                                 "script defines"
                               : "its script defines no function '" + function + "'";
        return std::string();
    }

    Camera(const Config &config, First) : m_config(config), m_record(config.record())
    {
        Opened(Pellix_autoopen(m_handle, &m_record), "opening the first board");
    }
    Camera(const Config &config, unsigned index, bool) : m_config(config), m_record(config.record())
    {
        Opened(Pellix_open(m_handle, &m_record, index), "opening a board");
    }
    void Opened(Uint32 status, const char *doing)
    {
        if (status != USB_CAMERA_NO_ERROR) {
            Pellix_close(m_handle);
            m_handle = nullptr;
            throw Error(status, doing);
        }
        m_spares = std::make_shared<detail::Spares>(m_config.held_frames);
    }
    static unsigned IndexOf(const std::string &serial)
    {
        for (const Board &board : list_boards())
            if (board.serial == serial)
                return board.index;
        throw Error(USB_CAMERA_USB_CREATE_ERROR, "no board with serial number " + serial);
    }
    static std::size_t Width(i2c_mode width)
    {
        if (width < I2C_MODE_8_8 || width > I2C_MODE_16_32)
            throw std::invalid_argument("no such register width");
        return static_cast<std::size_t>(width);
    }
    // Never throws: on the callback's own thread the stream ends, the board closes and the callback's thread
    // is left to end by itself after the callback.
    void Close() noexcept
    {
        if (m_handle == nullptr)
            return;
        stop();
        if (m_callback != nullptr) {  // destroyed inside its own callback
            m_callback->orphaned = true;
            m_callback->caller.detach();
            static_cast<void>(m_callback.release());  // the caller thread deletes it as it ends
        }
        Pellix_close(std::exchange(m_handle, nullptr));
    }

    void RefuseInCallback(const char *call) const
    {
        if (m_callback != nullptr && m_callback->IsCurrent())
            throw std::logic_error(std::string(call) + " is not for the camera's own on_frame callback");
    }
    // A callback that stop() asked to end from inside itself: waits for its thread, then forgets it.
    void ReapStoppedCallback()
    {
        if (m_callback != nullptr && m_callback->stopping)
            stop();
    }

    [[noreturn]] void ThrowTimeout(const PellixStatistics &before) const
    {
        PellixStatistics after{};
        Pellix_getStatistics(m_handle, &after);
        if (after.u64LengthErrors > before.u64LengthErrors && after.u64Delivered == before.u64Delivered &&
            m_config.format != Format::jpeg) {
            Uint32 board = 0;
            Pellix_getBoardFrameBytes(m_handle, &board);
            throw LengthError(board, m_config.frame_bytes());
        }
        throw Error(USB_CAMERA_USB_TIMEOUT_ERROR, "waiting for a frame");
    }

    // The oldest queued frame as a Frame: its buffer taken with a spare in its place, or copied when every
    // spare is held.
    Frame Take()
    {
        const PellixOutData *queued = nullptr;
        check(Pellix_readImage(m_handle, queued), "reading a frame");
        std::uint32_t generation = 0;
        PellixFrameRef spare = m_spares->get(m_handle, generation);
        if (spare != nullptr) {
            PellixSharedFrame taken{};
            Frame frame;
            ReadSettings(*queued, frame);
            const Uint32 status = Pellix_takeFrame(m_handle, spare, &taken);
            if (status == USB_CAMERA_NO_ERROR) {
                frame.m_number = m_number++;
                frame.m_record = taken.stFrame;
                frame.m_spares = m_spares;
                frame.m_ref = taken.ref;
                frame.m_generation = generation;
                return frame;
            }
            m_spares->put(spare, generation, status == USB_CAMERA_BUFFER_ERROR);
        }
        Frame frame = Copy(*queued);
        Pellix_del(m_handle);
        ++m_copied;
        return frame;
    }

    Frame Copy(const PellixOutData &record)
    {
        Frame frame;
        const Uint32 size = record.stImagePara.u32Size;
        frame.m_copy.reset(new std::uint8_t[size > 0 ? size : 1]);
        std::memcpy(frame.m_copy.get(), record.pu8ImageData, size);
        frame.m_record = record;
        frame.m_record.pu8ImageData = frame.m_copy.get();
        frame.m_number = m_number++;
        ReadSettings(record, frame);
        return frame;
    }

    // The settings of a frame still queued, kept in the Frame that is made of it.
    void ReadSettings(const PellixOutData &queued, Frame &frame) const
    {
        PellixSetting onStack[16];
        std::vector<PellixSetting> onHeap;
        PellixSetting *settings = onStack;
        Uint32 capacity = 16;
        Uint32 count = 0;
        Uint32 status = Pellix_getFrameSettings(m_handle, queued.pu8ImageData, settings, capacity, &count);
        if (status == USB_CAMERA_NO_ERROR && count > capacity) {
            onHeap.resize(count);
            settings = onHeap.data();
            capacity = count;
            status = Pellix_getFrameSettings(m_handle, queued.pu8ImageData, settings, capacity, &count);
        }
        frame.m_settingsStatus = status;
        frame.m_settings.clear();
        for (Uint32 i = 0; status == USB_CAMERA_NO_ERROR && i < std::min(count, capacity); ++i)
            frame.m_settings[settings[i].szName] = settings[i].s64Value;
    }

    void CaptureForCallback(CallbackThread &self)
    {
        while (!self.stopping) {
            const Uint32 result = Pellix_captureImage(m_handle);
            if (result == USB_CAMERA_USB_TASK_ERROR)
                break;
            if (result != 0)
                self.Notify();
        }
        self.ended = true;
        self.Notify();
    }

    // After the callback returns with self.orphaned set, nothing of the Camera is touched: it is gone.
    void RunCallback(CallbackThread &self, const std::function<void(Frame &)> &callback)
    {
        CallbackThread::Running() = &self;
        while (!self.stopping) {
            {
                std::unique_lock<std::mutex> guard(self.lock);
                self.arrived.wait(
                    guard, [&] { return self.stopping || self.ended || Pellix_availableImage(m_handle) != 0; });
            }
            while (!self.stopping && Pellix_availableImage(m_handle) != 0) {
                Frame frame = Take();
                try {
                    callback(frame);
                } catch (...) {
                    ++self.errors;
                }
            }
            if (self.ended)
                break;  // the stream failed: what was queued has been handed out
        }
        CallbackThread::Running() = nullptr;
        if (self.orphaned)
            delete &self;
    }

    PellixHandle m_handle = nullptr;
    Config m_config;
    PellixCfg m_record{};
    std::shared_ptr<detail::Spares> m_spares;
    std::atomic<bool> m_streaming{false};  // also cleared by stop() on the callback's thread
    std::uint64_t m_number = 0;
    std::atomic<std::uint64_t> m_skipped{0};
    std::atomic<std::uint64_t> m_copied{0};
    std::uint64_t m_callbackErrors = 0;  // of the callbacks that have ended
    std::vector<Control> m_controls;
    Uint32 m_budgetMs = PELLIX_CTRL_DEFAULT_BUDGET_MS;  // what control_budget() last gave the driver
    std::unique_ptr<CallbackThread> m_callback;
};

inline FrameRange::iterator FrameRange::begin()
{
    iterator it(this, m_count);
    if (m_count != 0)
        it.m_frame = m_camera.frame(m_timeout);
    return it;
}

// m_left counts the frame at hand: 0 is the end.
inline void FrameRange::iterator::Next()
{
    m_frame = Frame();  // the previous frame's buffer is a spare again before the next is taken
    if (m_left != Camera::unlimited && --m_left == 0)
        return;
    m_frame = m_range->m_camera.frame(m_range->m_timeout);
}

} // namespace pellix

#endif // PELLIX_HPP
