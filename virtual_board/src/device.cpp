#include "device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "descriptors.h"

namespace vboard {

namespace {

constexpr uint8_t BULK_IN = 0x82;
constexpr int64_t ZERO_LENGTH_NS = 20000;  // a zero-length completion still takes the link briefly
constexpr int REAP_RUN = 8;                // bulk URBs reaped in one go at most (see Reap)
constexpr uint32_t CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof b, "%02x", x);
    out += b;
  }
  return out;
}

struct LinkSource {
  GSource base;
  Device* device;
};

}  // namespace

Device::Device(const BoardConfig& cfg, uint8_t busNumber, uint8_t address, SharedLink* link)
    : m_model(cfg),
      m_busNumber(busNumber),
      m_address(address),
      m_bytesPerSecond(cfg.linkBytesPerSecond != 0 ? cfg.linkBytesPerSecond
                       : cfg.speedMbps >= 5000   ? 400000000u
                                                 : 40000000u),
      m_sharedLink(link) {
  char node[64], sys[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", busNumber, address);
  std::snprintf(sys, sizeof sys, "/sys/devices/usb%u/%u-%u", busNumber, busNumber, address - 1u);
  m_devNode = node;
  m_sysfsPath = sys;
}

Device::~Device() {
  shutDown();
  for (UMockdevIoctlClient* client : m_clients) g_object_unref(client);
  if (m_handler != nullptr) g_object_unref(m_handler);
  if (m_fifo >= 0) close(m_fifo);
}

bool Device::install(UMockdevTestbed* testbed, std::string& error) {
  // umockdev serves the node's ioctls on a Unix socket at ROOT/ioctl/dev/bus/usb/BBB/DDD; a longer path
  // than a socket address holds makes every client's connect fail, so say why here rather than there.
  gchar* socketRoot = umockdev_testbed_get_root_dir(testbed);
  const std::string socketPath = std::string(socketRoot) + "/ioctl" + m_devNode;
  g_free(socketRoot);
  if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "the emulated tree is too deep for its ioctl socket (" + std::to_string(socketPath.size()) +
            " bytes, at most " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + "): " + socketPath +
            "; set TMPDIR to a shorter folder";
    return false;
  }
  GError* err = nullptr;
  m_handler = umockdev_ioctl_base_new();
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  if (!umockdev_testbed_attach_ioctl(testbed, m_devNode.c_str(), m_handler, &err)) {
    error = err->message;
    g_error_free(err);
    return false;
  }
  const BoardConfig& cfg = m_model.config();
  std::vector<uint8_t> descriptors = DeviceDescriptor(cfg);
  const std::vector<uint8_t> config = ConfigDescriptor(cfg);
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  char text[512];
  std::snprintf(text, sizeof text,
                "P: %s\nN: %s\nE: SUBSYSTEM=usb\nE: DEVNAME=%s\nE: DEVTYPE=usb_device\nE: BUSNUM=%03u\n"
                "E: DEVNUM=%03u\nA: busnum=%u\\n\nA: devnum=%u\\n\nA: speed=%u\\n\nA: bConfigurationValue=1\\n\n"
                "H: descriptors=",
                m_sysfsPath.c_str() + 4, m_devNode.c_str() + 5, m_devNode.c_str(), m_busNumber, m_address,
                m_busNumber, m_address, cfg.speedMbps);
  const std::string record = std::string(text) + Hex(descriptors) + "\n";
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &err)) {
    error = err->message;
    g_error_free(err);
    return false;
  }
  // The node becomes a FIFO whose fill level libusb's poll sees (see the class comment).
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  const std::string path = std::string(root) + m_devNode;
  g_free(root);
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0666) != 0 || (m_fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
    error = "cannot make the device node a FIFO: " + path;
    return false;
  }
  fcntl(m_fifo, F_SETPIPE_SZ, 4096);
  UpdatePipe();
  return true;
}

void Device::shutDown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_source == nullptr) return;
  g_source_destroy(m_source);
  g_source_unref(m_source);
  m_source = nullptr;
}

void Device::unplug(UMockdevTestbed* testbed) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged) return;
    m_plugged = false;
    for (const Held& h : m_bulk) Complete(h.urb, h.client, -ENODEV, 0);
    for (const Held& h : m_control) Complete(h.urb, h.client, -ENODEV, 0);
    m_bulk.clear();
    m_control.clear();
    m_headDueNs = 0;
    m_claimer = nullptr;
    Reschedule();
    UpdatePipe();
  }
  if (testbed == nullptr) return;
  umockdev_testbed_uevent(testbed, m_sysfsPath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed, m_sysfsPath.c_str());
}

gboolean Device::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<Device*>(self);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // The client is this process: the argument is an address we may use directly.
  void* pointer = *reinterpret_cast<void**>(arg->data);
  int err = 0;
  long result;
  {
    std::lock_guard<std::mutex> lock(device->m_mutex);
    device->EnsureSource();
    device->Track(client);
    device->DropClosedClients();
    result = device->Ioctl(client, umockdev_ioctl_client_get_request(client), pointer, err);
  }
  umockdev_ioctl_client_complete(client, result, err);
  return TRUE;
}

int Device::Ioctl(UMockdevIoctlClient* client, unsigned long request, void* arg, int& err) {
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY)
    return Reap(client, static_cast<void**>(arg), err);
  if (!m_plugged) {
    err = ENODEV;
    return -1;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      *static_cast<uint32_t*>(arg) = CAPABILITIES;
      return 0;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:  // both begin with the interface number
      if (*static_cast<unsigned int*>(arg) != 0) {
        err = ENOENT;
        return -1;
      }
      if (m_claimer != nullptr && m_claimer != client) {
        err = EBUSY;
        return -1;
      }
      m_claimer = client;
      return 0;
    case USBDEVFS_RELEASEINTERFACE:
      if (*static_cast<unsigned int*>(arg) != 0 || m_claimer != client) {
        err = EINVAL;
        return -1;
      }
      m_claimer = nullptr;
      return 0;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
      return 0;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      err = ENODATA;  // no kernel driver is bound
      return -1;
    case USBDEVFS_SUBMITURB:
      return Submit(client, static_cast<usbdevfs_urb*>(arg), err);
    case USBDEVFS_DISCARDURB:
      return Discard(client, static_cast<usbdevfs_urb*>(arg), err);
    default:
      err = ENOTTY;
      return -1;
  }
}

int Device::Submit(UMockdevIoctlClient* client, usbdevfs_urb* urb, int& err) {
  urb->actual_length = 0;
  urb->status = 0;
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8) {
    auto* setup = static_cast<uint8_t*>(urb->buffer);
    const ControlOutcome out = m_model.control(setup, setup + 8, urb->buffer_length - 8);
    if (out.kind == ControlOutcome::NoAnswer) m_control.push_back(Held{urb, client, MonotonicNs()});
    else Complete(urb, client, out.kind == ControlOutcome::Stalled ? -EPIPE : 0, out.length);
    Reschedule();  // a request may have started, stopped or triggered the stream
    UpdatePipe();
    return 0;
  }
  if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == BULK_IN && urb->buffer_length > 0) {
    m_bulk.push_back(Held{urb, client, MonotonicNs()});
    Reschedule();
    return 0;
  }
  err = ENOENT;  // no such endpoint
  return -1;
}

int Device::Reap(UMockdevIoctlClient* client, void** out, int& err) {
  // Control completions go first: each endpoint keeps its order, and a control request made beside a
  // running stream is not queued behind the bulk completions that libusb is still reaping.
  const auto mine = [client](const Done& d) { return d.client == client; };
  auto it = std::find_if(m_done.begin(), m_done.end(),
                         [&](const Done& d) { return mine(d) && d.urb->type == USBDEVFS_URB_TYPE_CONTROL; });
  if (it == m_done.end()) it = std::find_if(m_done.begin(), m_done.end(), mine);
  // libusb reaps until it is told "nothing more"; when the link outruns the host that would never happen,
  // and a control request waiting for that event loop would wait as long. So a run of bulk reaps is cut
  // after a ring's worth; the FIFO stays empty and libusb comes straight back.
  if (it != m_done.end() && it->urb->type != USBDEVFS_URB_TYPE_CONTROL && ++m_reapRun > REAP_RUN) it = m_done.end();
  if (it == m_done.end()) {
    m_reapRun = 0;
    err = m_plugged ? EAGAIN : ENODEV;
    return -1;
  }
  *out = it->urb;
  m_done.erase(it);
  UpdatePipe();
  return 0;
}

int Device::Discard(UMockdevIoctlClient* client, usbdevfs_urb* urb, int& err) {
  for (std::deque<Held>* queue : {&m_bulk, &m_control}) {
    const auto it = std::find_if(queue->begin(), queue->end(),
                                 [&](const Held& h) { return h.urb == urb && h.client == client; });
    if (it == queue->end()) continue;
    if (queue == &m_bulk && it == m_bulk.begin()) m_headDueNs = 0;  // the link lets go of it
    queue->erase(it);
    Complete(urb, client, -ENOENT, 0);
    Reschedule();
    UpdatePipe();
    return 0;
  }
  err = EINVAL;
  return -1;
}

void Device::Track(UMockdevIoctlClient* client) {
  if (std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end()) return;
  g_object_ref(client);
  m_clients.push_back(client);
}

// umockdev does not report a closed device node as it happens, but the client object knows it once the
// connection is gone: everything that client left with the board goes with it.
void Device::DropClosedClients() {
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    if (umockdev_ioctl_client_get_connected(*it)) {
      ++it;
      continue;
    }
    DropClient(*it);
    g_object_unref(*it);
    it = m_clients.erase(it);
  }
}

void Device::DropClient(UMockdevIoctlClient* client) {
  const auto mine = [client](const auto& entry) { return entry.client == client; };
  if (!m_bulk.empty() && m_bulk.front().client == client) m_headDueNs = 0;
  m_bulk.erase(std::remove_if(m_bulk.begin(), m_bulk.end(), mine), m_bulk.end());
  m_control.erase(std::remove_if(m_control.begin(), m_control.end(), mine), m_control.end());
  m_done.erase(std::remove_if(m_done.begin(), m_done.end(), mine), m_done.end());
  if (m_claimer == client) m_claimer = nullptr;
  Reschedule();
  UpdatePipe();
}

void Device::Complete(usbdevfs_urb* urb, UMockdevIoctlClient* client, int status, int length) {
  urb->status = status;
  urb->actual_length = length;
  m_done.push_back(Done{urb, client});
}

void Device::EnsureSource() {
  if (m_source != nullptr) return;
  static GSourceFuncs funcs = {nullptr, nullptr, OnLinkDue, nullptr, nullptr, nullptr};
  m_source = g_source_new(&funcs, sizeof(LinkSource));
  reinterpret_cast<LinkSource*>(m_source)->device = this;
  g_source_set_ready_time(m_source, -1);
  g_source_attach(m_source, g_main_context_get_thread_default());
}

gboolean Device::OnLinkDue(GSource* source, GSourceFunc, gpointer) {
  Device* device = reinterpret_cast<LinkSource*>(source)->device;
  std::lock_guard<std::mutex> lock(device->m_mutex);
  if (device->m_source == source) {
    device->DropClosedClients();  // never fill the URBs of a handle that was closed with them in flight
    device->ProcessDue(MonotonicNs());
    device->Reschedule();
    device->UpdatePipe();
  }
  return G_SOURCE_CONTINUE;
}

void Device::ProcessDue(int64_t now) {
  while (m_headDueNs != 0 && m_headDueNs <= now) {
    const Held head = m_bulk.front();
    if (m_silent || !m_plugged) {
      m_headDueNs = 0;
      return;
    }
    int length = 0;
    if (m_zeroLength > 0) {
      --m_zeroLength;
    } else {
      auto* buffer = static_cast<uint8_t*>(head.urb->buffer);
      length = static_cast<int>(m_model.stream().fill(buffer, static_cast<size_t>(head.urb->buffer_length), m_model,
                                                      LinkTiming{m_headStartNs, m_bytesPerSecond}));
      if (length == 0) {  // the stream stopped while the URB was on the link
        m_headDueNs = 0;
        return;
      }
    }
    m_bulk.pop_front();
    Complete(head.urb, head.client, 0, length);
    m_linkFreeNs = m_headDueNs;
    m_headDueNs = 0;
    // The next URB follows on the link without a gap if it was already waiting.
    ScheduleHead(m_linkFreeNs);
  }
}

void Device::ScheduleHead(int64_t earliest) {
  m_wakeNs = 0;
  if (m_headDueNs != 0 || m_bulk.empty() || m_silent || !m_plugged) return;
  const Held& head = m_bulk.front();
  const int64_t start = std::max({earliest, m_linkFreeNs, head.submitNs});
  if (m_zeroLength > 0) {
    m_headDueNs = start + ZERO_LENGTH_NS;
    return;
  }
  const size_t bytes = m_model.stream().expected(static_cast<size_t>(head.urb->buffer_length), m_model);
  if (bytes == 0) {  // idle until the stream has data, or a replay's next frame is due
    m_wakeNs = m_model.resumeNs();
    return;
  }
  const auto durationNs = static_cast<int64_t>(bytes * 1000000000ull / m_bytesPerSecond);
  int64_t begin = start;
  if (m_sharedLink != nullptr) {
    // Reserve the shared link from when it is free: another board's URB may be on it until then.
    int64_t free = m_sharedLink->freeNs.load();
    do begin = std::max(start, free);
    while (!m_sharedLink->freeNs.compare_exchange_weak(free, begin + durationNs));
  }
  m_headStartNs = begin;
  m_headDueNs = begin + durationNs;
}

void Device::Reschedule() {
  ScheduleHead(MonotonicNs());
  const int64_t due = m_headDueNs != 0 ? m_headDueNs : m_wakeNs;
  if (m_source != nullptr) g_source_set_ready_time(m_source, due != 0 ? (due + 999) / 1000 : -1);
}

void Device::kickLocked() {
  Reschedule();
  UpdatePipe();
}

void Device::UpdatePipe() {
  const bool wantFull = m_done.empty();
  if (m_fifo < 0 || wantFull == m_pipeFull) return;
  char buf[4096] = {};
  if (wantFull) {
    while (write(m_fifo, buf, sizeof buf) > 0) {
    }
  } else {
    while (read(m_fifo, buf, sizeof buf) > 0) {
    }
  }
  m_pipeFull = wantFull;
}

}  // namespace vboard
