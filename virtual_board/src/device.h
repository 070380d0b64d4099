// The host side of one board: the usbfs ioctls libusb sends to its device node, answered on the testbed's
// worker thread. URBs wait in queues here; bulk IN URBs on 0x82 are filled from the board's stream in
// submission order, each when the modelled link has carried its bytes (a GSource on the worker context
// with a ready time, so nothing runs while nothing is due). The device node is a FIFO that this class keeps
// full while no URB is reapable and empty while one is: libusb polls for POLLOUT, which then means "reap".
#pragma once

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

#include "board_model.h"

namespace vboard {

// One bulk link that several boards take turns on: when it is next free, on the monotonic clock in ns.
struct SharedLink {
  std::atomic<int64_t> freeNs{0};
};

class Device {
 public:
  Device(const BoardConfig& cfg, uint8_t busNumber, uint8_t address, SharedLink* link = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Registers the ioctl handler and the sysfs entry with the testbed and turns the node into the FIFO.
  bool install(UMockdevTestbed* testbed, std::string& error);
  // Ends the worker-side timer; called before the testbed goes away.
  void shutDown();
  // Unplug: every held URB completes with -ENODEV, later ioctls fail with ENODEV; the sysfs entry goes.
  void unplug(UMockdevTestbed* testbed);

  // The lock that guards everything of this board, taken by every Board accessor.
  std::mutex& mutex() const { return m_mutex; }
  BoardModel& model() { return m_model; }
  const BoardModel& model() const { return m_model; }
  // After a change of the model from outside (trigger, registers, faults): schedule the link anew.
  void kickLocked();

  void setSilentLocked(bool silent) { m_silent = silent; }
  void injectZeroLengthLocked(uint32_t count) { m_zeroLength += count; }
  // These two first forget what handles closed since the last ioctl left behind.
  size_t pendingBulkLocked() {
    DropClosedClients();
    return m_bulk.size();
  }
  bool claimedLocked() {
    DropClosedClients();
    return m_claimer != nullptr;
  }
  bool pluggedLocked() const { return m_plugged; }

  uint8_t busNumber() const { return m_busNumber; }
  uint8_t address() const { return m_address; }
  const std::string& sysfsPath() const { return m_sysfsPath; }  // /sys/devices/...

 private:
  struct Held {
    usbdevfs_urb* urb;
    UMockdevIoctlClient* client;
    int64_t submitNs;
  };
  struct Done {
    usbdevfs_urb* urb;
    UMockdevIoctlClient* client;
  };

  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  static gboolean OnLinkDue(GSource* source, GSourceFunc callback, gpointer data);

  int Ioctl(UMockdevIoctlClient* client, unsigned long request, void* arg, int& err);
  int Submit(UMockdevIoctlClient* client, usbdevfs_urb* urb, int& err);
  int Reap(UMockdevIoctlClient* client, void** out, int& err);
  int Discard(UMockdevIoctlClient* client, usbdevfs_urb* urb, int& err);
  void Track(UMockdevIoctlClient* client);
  void DropClosedClients();
  void DropClient(UMockdevIoctlClient* client);
  void Complete(usbdevfs_urb* urb, UMockdevIoctlClient* client, int status, int length);
  void EnsureSource();
  void ProcessDue(int64_t now);
  void ScheduleHead(int64_t earliest);
  void Reschedule();
  void UpdatePipe();

  mutable std::mutex m_mutex;
  BoardModel m_model;
  uint8_t m_busNumber, m_address;
  std::string m_sysfsPath, m_devNode;  // /sys/devices/..., /dev/bus/usb/BBB/DDD
  UMockdevIoctlBase* m_handler = nullptr;
  GSource* m_source = nullptr;
  int m_fifo = -1;        // our end of the device node
  bool m_pipeFull = false;
  uint64_t m_bytesPerSecond;

  std::deque<Held> m_bulk;     // bulk IN URBs in submission order; the head is on the link
  std::deque<Held> m_control;  // control URBs the board does not answer
  std::deque<Done> m_done;     // reapable, in completion order
  int64_t m_headDueNs = 0;     // when the head URB completes; 0: not on the link
  int64_t m_headStartNs = 0;   // when the head URB's first byte went onto the link
  SharedLink* m_sharedLink;    // the link this board takes turns on with others, or null: a link of its own
  int64_t m_wakeNs = 0;        // when a waiting replay's next frame is due; 0: nothing to wake for
  int64_t m_linkFreeNs = 0;    // when the link finished the last URB
  int m_reapRun = 0;           // bulk URBs reaped since the last "nothing more"
  std::vector<UMockdevIoctlClient*> m_clients;  // every open of the node so far (a reference each)
  UMockdevIoctlClient* m_claimer = nullptr;
  bool m_plugged = true;
  bool m_silent = false;
  uint32_t m_zeroLength = 0;
};

}  // namespace vboard
