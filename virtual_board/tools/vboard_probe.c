/* A plain libusb program for measuring a board under virtual_board/run: it opens the first camera board,
 * keeps N bulk IN transfers in flight on 0x82 (resubmitted in their callback), starts the board's stream
 * (request 0xA1 on USB 3 products, CPLD register 3 written 0xC0, 0x40, 0x00) unless --idle is given, and
 * after the given time prints the bytes received and the rate. With --idle the stream is never started,
 * so the transfers just wait: the CPU the process uses then is the cost of waiting.
 *
 * With --control a second thread sends request 0x80 every 10 ms meanwhile and reports how long the
 * answers took.
 *
 *   vboard_probe [--seconds S] [--transfers N] [--kib K] [--idle] [--control] */
#include <libusb.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long g_bytes;
static int g_completions;
static int g_stop;
static int g_live;

static void LIBUSB_CALL on_done(struct libusb_transfer* t) {
  if (t->status == LIBUSB_TRANSFER_COMPLETED) {
    g_bytes += t->actual_length;
    g_completions++;
  }
  if (g_stop || (t->status != LIBUSB_TRANSFER_COMPLETED && t->status != LIBUSB_TRANSFER_TIMED_OUT) ||
      libusb_submit_transfer(t) != 0)
    g_live--;
}

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct control_probe {
  libusb_device_handle* handle;
  double seconds;
  int count, failed;
  double total_ms, max_ms;
};

static void* control_thread(void* arg) {
  struct control_probe* p = arg;
  const double start = now_s();
  unsigned char fw[2];
  while (now_s() - start < p->seconds) {
    const double t0 = now_s();
    const int r = libusb_control_transfer(p->handle, 0xC0, 0x80, 0, 0, fw, 2, 1000);
    const double ms = (now_s() - t0) * 1e3;
    if (r != 2) p->failed++;
    p->count++;
    p->total_ms += ms;
    if (ms > p->max_ms) p->max_ms = ms;
    const struct timespec pause = {0, 10000000};
    nanosleep(&pause, NULL);
  }
  return NULL;
}

static int write_cpld3(libusb_device_handle* h, unsigned char v) {
  return libusb_control_transfer(h, 0x40, 0xD7, 0x4600, 0x0300, &v, 1, 1000);
}

int main(int argc, char** argv) {
  double seconds = 2.0;
  int count = 32, kib = 128, idle = 0, control = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--transfers") && i + 1 < argc) count = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--kib") && i + 1 < argc) kib = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--idle")) idle = 1;
    else if (!strcmp(argv[i], "--control")) control = 1;
    else {
      fprintf(stderr, "usage: vboard_probe [--seconds S] [--transfers N] [--kib K] [--idle] [--control]\n");
      return 2;
    }
  }
  if (count < 1 || count > 256 || kib < 1) return 2;
  if (libusb_init(NULL) != 0) return 1;
  libusb_device** list = NULL;
  libusb_device_handle* h = NULL;
  int usb3 = 0;
  ssize_t n = libusb_get_device_list(NULL, &list);
  for (ssize_t i = 0; i < n && h == NULL; ++i) {
    struct libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if ((d.idVendor == 0x3E1D || d.idVendor == 0x04B4) && libusb_open(list[i], &h) == 0)
      usb3 = d.idProduct == 0x0D51 || d.idProduct == 0x0D52;
  }
  if (list != NULL) libusb_free_device_list(list, 1);
  if (h == NULL) {
    fprintf(stderr, "vboard_probe: no board\n");
    libusb_exit(NULL);
    return 1;
  }
  libusb_claim_interface(h, 0);
  struct libusb_transfer** t = calloc((size_t)count, sizeof *t);
  for (int i = 0; i < count; ++i) {
    t[i] = libusb_alloc_transfer(0);
    unsigned char* buf = malloc((size_t)kib * 1024);
    libusb_fill_bulk_transfer(t[i], h, 0x82, buf, kib * 1024, on_done, NULL, 0);
    if (libusb_submit_transfer(t[i]) == 0) g_live++;
  }
  if (!idle) {
    if (usb3) libusb_control_transfer(h, 0x40, 0xA1, 0, 0, NULL, 0, 1000);
    write_cpld3(h, 0xC0);
    write_cpld3(h, 0x40);
    write_cpld3(h, 0x00);
  }
  struct control_probe probe = {h, seconds, 0, 0, 0.0, 0.0};
  pthread_t prober;
  if (control && pthread_create(&prober, NULL, control_thread, &probe) != 0) control = 0;
  const double start = now_s();
  struct timeval tv = {0, 100000};
  while (now_s() - start < seconds) libusb_handle_events_timeout_completed(NULL, &tv, NULL);
  if (control) {
    while (probe.count == 0 || now_s() - start < seconds + 0.05) libusb_handle_events_timeout_completed(NULL, &tv, NULL);
    pthread_join(prober, NULL);
  }
  const double elapsed = now_s() - start;
  const long long bytes = g_bytes;
  g_stop = 1;
  if (usb3) libusb_control_transfer(h, 0x40, 0xA2, 0, 0, NULL, 0, 1000);
  for (int i = 0; i < count; ++i) libusb_cancel_transfer(t[i]);
  while (g_live > 0) libusb_handle_events(NULL);
  printf("%s: %lld bytes in %d transfers over %.2f s: %.1f MB/s\n", idle ? "idle" : "stream", bytes, g_completions,
         elapsed, bytes / elapsed / 1e6);
  if (control)
    printf("control: %d requests (%d failed), %.2f ms on average, %.2f ms at most\n", probe.count, probe.failed,
           probe.total_ms / probe.count, probe.max_ms);
  for (int i = 0; i < count; ++i) {
    free(t[i]->buffer);
    libusb_free_transfer(t[i]);
  }
  free(t);
  libusb_release_interface(h, 0);
  libusb_close(h);
  libusb_exit(NULL);
  return 0;
}
