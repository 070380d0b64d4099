// What a change of the virtual sensor's exposure or gain costs the board: the time to paint a frame when the
// brightness stays, beside the time when it changes with every frame (the chart's background drawn, for JPEG
// boards coded, again). Milliseconds a frame, the mean of 40 frames after 40 to warm up.
//
//     build/vboard_brightness
#include <chrono>
#include <cstdio>
#include <vector>

#include "pattern.h"

namespace {

double MsPerFrame(vboard::FramePainter& painter, const vboard::BoardConfig& cfg, bool changing) {
  constexpr int kFrames = 40;
  std::vector<uint8_t> bytes(cfg.frameBytes());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    vboard::FrameShape frame;
    frame.number = static_cast<uint32_t>(i);
    frame.length = cfg.frameBytes();
    frame.jpeg = cfg.format == vboard::FORMAT_JPG;
    frame.brightness = changing && i % 2 ? 2 * vboard::Sensor::kUnity : vboard::Sensor::kUnity;
    painter.begin(frame);
    painter.fill(bytes.data(), frame, 0, frame.length);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kFrames;
}

}  // namespace

int main() {
  for (const char* description : {"usb2", "usb2,format=yuv", "usb2,format=jpg", "usb3,width=1920,height=1080,pixel-bytes=2",
                                  "usb3,width=1920,height=1080,format=jpg"}) {
    vboard::BoardConfig cfg;
    if (!vboard::BoardConfig::parse(description, cfg)) return 1;
    vboard::FramePainter painter(cfg);
    MsPerFrame(painter, cfg, false);
    const double steady = MsPerFrame(painter, cfg, false), changing = MsPerFrame(painter, cfg, true);
    std::printf("%-42s %6.2f ms a frame, %6.2f ms with the brightness changed every frame\n", description, steady,
                changing);
  }
  return 0;
}
