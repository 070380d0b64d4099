// Plain-libusb helpers for the virtual board's own tests: a bus fixture, opening a board by its position on
// the bus, control requests, a ring of asynchronous bulk IN transfers, and parsers of the two stream formats.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "virtual_board.h"

namespace vboard_test {

// A bus with boards and libusb's default context around it; the context goes before the bus.
class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_bus.valid()) << "run under umockdev-wrapper"; }
  void TearDown() override {
    for (libusb_device_handle* h : m_handles) libusb_close(h);
    if (m_usbUp) libusb_exit(nullptr);
  }

  vboard::Board& Attach(const vboard::BoardConfig& cfg) { return m_bus.attach(cfg); }

  // Call after attaching: libusb lists what is on the bus when it starts.
  void StartUsb() {
    ASSERT_EQ(libusb_init(nullptr), 0);
    m_usbUp = true;
  }

  // Opens the device of `board` (found by bus number and address); the fixture closes it.
  libusb_device_handle* Open(const vboard::Board& board) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_bus_number(list[i]) == board.busNumber() &&
          libusb_get_device_address(list[i]) == board.deviceAddress()) {
        EXPECT_EQ(libusb_open(list[i], &handle), 0);
      }
    }
    libusb_free_device_list(list, 1);
    if (handle != nullptr) m_handles.push_back(handle);
    return handle;
  }

  void Close(libusb_device_handle* handle) {
    for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
      if (*it == handle) {
        m_handles.erase(it);
        libusb_close(handle);
        return;
      }
    }
  }

  vboard::Bus m_bus;

 private:
  std::vector<libusb_device_handle*> m_handles;
  bool m_usbUp = false;
};

inline int VendorOut(libusb_device_handle* h, uint8_t request, uint16_t value, uint16_t index,
                     std::vector<uint8_t> data, unsigned timeoutMs = 1000) {
  return libusb_control_transfer(h, 0x40, request, value, index, data.data(), static_cast<uint16_t>(data.size()),
                                 timeoutMs);
}

inline int VendorIn(libusb_device_handle* h, uint8_t request, uint16_t value, uint16_t index,
                    std::vector<uint8_t>& reply, unsigned timeoutMs = 1000) {
  return libusb_control_transfer(h, 0xC0, request, value, index, reply.data(), static_cast<uint16_t>(reply.size()),
                                 timeoutMs);
}

// The CPLD's register 3 sequences of stream start and stop, and a USB 3 board's start and stop requests.
inline void WriteCpld(libusb_device_handle* h, uint8_t reg, std::initializer_list<uint8_t> values) {
  for (uint8_t v : values) {
    ASSERT_EQ(VendorOut(h, 0xD7, 0x4600, static_cast<uint16_t>(reg << 8), {v}), 1);
  }
}
inline void StartStream(libusb_device_handle* h, bool usb3) {
  if (usb3) {
    ASSERT_EQ(VendorOut(h, 0xA1, 0, 0, {}), 0);
  }
  WriteCpld(h, 3, {0xC0, 0x40, 0x00});
}
inline void StopStream(libusb_device_handle* h, bool usb3) {
  if (usb3) {
    ASSERT_EQ(VendorOut(h, 0xA2, 0, 0, {}), 0);
  }
  WriteCpld(h, 3, {0xC0, 0x40});
}

// One completed bulk transfer.
struct Completion {
  int slot;  // which of the ring's transfers
  libusb_transfer_status status;
  std::vector<uint8_t> data;
};

// `count` bulk IN transfers of `size` bytes on 0x82, resubmitted from their callback while the ring runs.
class BulkRing {
 public:
  BulkRing(libusb_device_handle* h, int count, int size, unsigned timeoutMs = 0) {
    for (int i = 0; i < count; ++i) {
      auto slot = std::make_unique<Slot>();
      slot->ring = this;
      slot->index = i;
      slot->buffer.resize(static_cast<size_t>(size));
      slot->transfer = libusb_alloc_transfer(0);
      libusb_fill_bulk_transfer(slot->transfer, h, 0x82, slot->buffer.data(), size, OnDone, slot.get(), timeoutMs);
      m_slots.push_back(std::move(slot));
    }
  }
  ~BulkRing() {
    cancel();
    for (auto& s : m_slots) libusb_free_transfer(s->transfer);
  }

  void submit() {
    m_running = true;
    for (auto& s : m_slots) {
      ASSERT_EQ(libusb_submit_transfer(s->transfer), 0);
      s->live = true;
    }
  }
  // Handles events until `done` holds or `maxEvents` rounds of event handling have passed.
  bool pumpUntil(const std::function<bool()>& done, int maxEvents = 20000) {
    timeval tv{0, 100000};
    for (int i = 0; i < maxEvents && !done(); ++i) libusb_handle_events_timeout_completed(nullptr, &tv, nullptr);
    return done();
  }
  // Cancels every live transfer and waits for each one's last callback.
  void cancel() {
    m_running = false;
    for (auto& s : m_slots)
      if (s->live) libusb_cancel_transfer(s->transfer);
    pumpUntil([this] { return live() == 0; });
  }
  int live() const {
    int n = 0;
    for (const auto& s : m_slots) n += s->live ? 1 : 0;
    return n;
  }
  void setResubmit(bool on) { m_running = on; }

  std::vector<Completion> completions;

 private:
  struct Slot {
    BulkRing* ring;
    int index;
    std::vector<uint8_t> buffer;
    libusb_transfer* transfer;
    bool live = false;
  };
  static void LIBUSB_CALL OnDone(libusb_transfer* t) {
    auto* slot = static_cast<Slot*>(t->user_data);
    slot->ring->completions.push_back(
        Completion{slot->index, t->status, std::vector<uint8_t>(t->buffer, t->buffer + t->actual_length)});
    const bool again = slot->ring->m_running &&
                       (t->status == LIBUSB_TRANSFER_COMPLETED || t->status == LIBUSB_TRANSFER_TIMED_OUT);
    slot->live = again && libusb_submit_transfer(t) == 0;
  }
  std::vector<std::unique_ptr<Slot>> m_slots;
  bool m_running = false;
};

// A frame as a stream parser found it.
struct ParsedFrame {
  uint32_t number = 0;  // marker counter, or the UVC-style header's frame number
  bool stats = false;
  uint64_t timestamp = 0;
  uint8_t fid = 0;
  std::vector<uint8_t> bytes;  // valid bytes only
};

// Marker stream: 512-byte units from each transfer's start; a marker unit closes the frame before it.
inline std::vector<ParsedFrame> ParseMarker(const std::vector<Completion>& completions) {
  static const uint8_t kTail[6] = {5, 6, 7, 8, 9, 0xAA};
  std::vector<ParsedFrame> frames;
  std::vector<uint8_t> pending;
  for (const Completion& c : completions) {
    for (size_t p = 0; p < c.data.size(); p += 512) {
      const uint8_t* u = c.data.data() + p;
      const size_t n = std::min<size_t>(512, c.data.size() - p);
      if (n == 512 && std::memcmp(u + 4, kTail, 6) == 0) {
        ParsedFrame f;
        f.stats = u[11] != 0;
        f.number = static_cast<uint32_t>(u[14] << 8 | u[15]);
        for (int i = 7; i >= 0; --i) f.timestamp = f.timestamp << 8 | u[16 + i];
        const size_t last = static_cast<size_t>(u[510] << 8 | u[511]);
        size_t valid = pending.size();
        if (last != 0 && valid >= 512) valid = valid - 512 + last;
        f.bytes.assign(pending.begin(), pending.begin() + static_cast<long>(valid));
        frames.push_back(std::move(f));
        pending.clear();
      } else {
        pending.insert(pending.end(), u, u + n);
      }
    }
  }
  return frames;
}

// UVC-style stream: 16384-byte sub-packets from each transfer's start, FID/EOF in header byte 1.
inline std::vector<ParsedFrame> ParseUvc(const std::vector<Completion>& completions) {
  std::vector<ParsedFrame> frames;
  ParsedFrame current;
  bool open = false;
  for (const Completion& c : completions) {
    for (size_t p = 0; p + 16 < c.data.size() && c.data[p] == 0x0C; p += 16384) {
      const uint8_t* h = c.data.data() + p;
      const size_t n = std::min<size_t>(16384, c.data.size() - p);
      if (!open) {
        current = ParsedFrame{};
        current.fid = h[1] & 1;
        current.number = static_cast<uint32_t>(h[2] | h[3] << 8 | h[4] << 16 | h[5] << 24);
        open = true;
      }
      current.bytes.insert(current.bytes.end(), h + 16, h + n);
      if (h[1] & 2) {
        frames.push_back(std::move(current));
        open = false;
      }
    }
  }
  return frames;
}

// Every byte of `frame` is the one the board's pattern gives for its number.
inline ::testing::AssertionResult FrameMatches(const vboard::BoardConfig& cfg, const ParsedFrame& frame) {
  if (frame.bytes.size() != cfg.frameBytes())
    return ::testing::AssertionFailure() << "frame " << frame.number << " has " << frame.bytes.size()
                                         << " bytes, expected " << cfg.frameBytes();
  for (uint32_t i = 0; i < frame.bytes.size(); ++i) {
    if (frame.bytes[i] != vboard::frameByte(cfg, frame.number, i))
      return ::testing::AssertionFailure() << "frame " << frame.number << " byte " << i << " is "
                                           << int(frame.bytes[i]);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vboard_test
