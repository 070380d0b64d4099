/* The virtual board as a plain C API (for ctypes and C programs). Same model as virtual_board.h:
 *
 *   vb_bus* bus = vb_bus_new();                 // NULL when not running under umockdev-wrapper
 *   vb_board_config cfg;
 *   vb_board_config_init(&cfg, "usb2");         // or "usb3", "usb3-marker", with ",width=..,format=.." items
 *   vb_board* b = vb_bus_attach(bus, &cfg);
 *   ... libusb ...
 *   size_t n = vb_board_log_count(b);  vb_control_record r;  vb_board_log_get(b, 0, &r, buf, sizeof buf);
 *   vb_bus_free(bus);                           // after libusb_exit(); frees every board of the bus
 *
 * Boards belong to their bus and stay valid until vb_bus_free, also after vb_board_unplug; every vb_board*
 * argument must be such a board. Setters and getters returning int give 0 on success and -1 on a bad
 * argument; the state queries (streaming, frame_ready, interface_claimed, plugged) give 1 or 0. */
#ifndef VIRTUAL_BOARD_C_H
#define VIRTUAL_BOARD_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vb_bus vb_bus;
typedef struct vb_board vb_board;

#define VB_MAX_SENSORS 8

typedef struct vb_board_config {
  uint16_t vid, pid, bcd_device;
  uint32_t speed_mbps;
  uint8_t fw_major, fw_minor;
  uint8_t has_cpld, cpld_version, cpld_year, cpld_month, cpld_day;
  uint8_t sensor_count;
  uint8_t sensors[VB_MAX_SENSORS];
  char serial[17]; /* 16 bytes and a NUL */
  uint32_t width, height;
  uint8_t pixel_bytes;
  uint32_t format;  /* 0..6, 8 */
  uint8_t stream;   /* 0 auto, 1 marker, 2 UVC-style */
  uint64_t link_bytes_per_second;
  uint32_t jpeg_bytes, jpeg_lead_bytes, stats_every, stats_bytes;
  int64_t clock_offset_ticks; /* the board clock: 100 s plus this (100 ns units) when the board appears, */
  double clock_ppm;           /* then running this many parts per million fast (|ppm| < 100000) */
  uint8_t shared_link;        /* 1: takes turns on the bus's one shared link with the other such boards */
} vb_board_config;

typedef struct vb_control_record {
  uint8_t bm_request_type, b_request;
  uint16_t w_value, w_index, w_length;
  uint32_t data_length; /* bytes of the data stage */
  int64_t time_ns;
  int32_t result;
} vb_control_record;

enum { VB_FAULT_NONE = 0, VB_FAULT_STALL = 1, VB_FAULT_TIMEOUT = 2, VB_FAULT_SHORT = 3 };
enum { VB_W8_8 = 0, VB_W8_16 = 1, VB_W16_8 = 2, VB_W16_16 = 3, VB_W16_32 = 4 };

/* Fills cfg for a board description ("usb2", "usb3", "usb3-marker", optional ",key=value" items). 0 or -1
 * (also for a replay, a pattern or pixel-bits, which the record cannot carry). */
int vb_board_config_init(vb_board_config* cfg, const char* description);

vb_bus* vb_bus_new(void);
void vb_bus_free(vb_bus* bus);
vb_board* vb_bus_attach(vb_bus* bus, const vb_board_config* cfg); /* NULL on a bad configuration */
size_t vb_bus_board_count(const vb_bus* bus);
vb_board* vb_bus_board(vb_bus* bus, size_t index); /* attach order, removed boards included */
void vb_board_unplug(vb_board* board);

uint8_t vb_board_bus_number(const vb_board* board);
uint8_t vb_board_device_address(const vb_board* board);

/* Request log: index 0 is the oldest. Copies at most data_capacity bytes of the data stage into data. */
size_t vb_board_log_count(const vb_board* board);
int vb_board_log_get(const vb_board* board, size_t index, vb_control_record* out, uint8_t* data,
                     size_t data_capacity);
void vb_board_log_clear(vb_board* board);
size_t vb_board_sync_count(const vb_board* board);
int vb_board_sync_get(const vb_board* board, size_t index, int64_t* board_clock, int64_t* host_utc);
int64_t vb_board_clock(const vb_board* board);

/* Faults */
void vb_board_set_request_fault(vb_board* board, uint8_t b_request, int fault, int count,
                                uint16_t short_length);
void vb_board_set_i2c_status(vb_board* board, uint8_t address, uint8_t status);
void vb_board_inject_counter_gap(vb_board* board, uint16_t skipped);
void vb_board_inject_frame_length_error(vb_board* board, int32_t delta_bytes, uint32_t frames);
void vb_board_inject_zero_length(vb_board* board, uint32_t count);
void vb_board_set_bulk_silent(vb_board* board, int silent);
void vb_board_external_trigger(vb_board* board);

/* State */
int vb_board_user_area(const vb_board* board, uint8_t* out, size_t length); /* copies min(length, 1024) */
int vb_board_set_user_area(vb_board* board, size_t offset, const uint8_t* bytes, size_t length);
uint32_t vb_board_sensor_register(const vb_board* board, uint8_t address, int width, uint16_t reg);
int vb_board_set_sensor_register(vb_board* board, uint8_t address, int width, uint16_t reg, uint32_t value);
uint8_t vb_board_cpld_register(const vb_board* board, uint8_t reg);
uint64_t vb_board_frames_sent(const vb_board* board);
uint32_t vb_board_next_frame_number(const vb_board* board);
int vb_board_streaming(const vb_board* board);
int vb_board_frame_ready(const vb_board* board);
size_t vb_board_pending_bulk_urbs(const vb_board* board);
int vb_board_interface_claimed(const vb_board* board);
int vb_board_plugged(const vb_board* board);

/* The pattern: byte of image frame `frame` at `offset` for this configuration, and the plain pattern. */
uint8_t vb_frame_byte(const vb_board_config* cfg, uint32_t frame, uint32_t offset);
uint8_t vb_pixel_byte(uint32_t frame, uint32_t offset);
uint8_t vb_stats_byte(uint32_t frame, uint32_t offset);
uint32_t vb_frame_bytes(const vb_board_config* cfg);
/* Writes the valid bytes of image frame `frame` as the board sends them for cfg (at most capacity bytes);
 * returns the frame's length. */
size_t vb_expected_frame(const vb_board_config* cfg, uint32_t frame, uint8_t* dst, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
