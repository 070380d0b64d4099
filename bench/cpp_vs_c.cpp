// Processor time per frame of pellix.hpp's frame loop beside the plain C loop over the handle API
// (c_loop.c), on the same camera and stream, in alternating rounds. Each loop captures on its own thread,
// whose processor time alone is measured (the virtual board's worker, in the same process, is not), and
// touches one byte of each frame.
//
//   virtual_board/run --board usb3,width=1920,height=1080 -- build/bench/cpp_vs_c [ROUNDS [FRAMES]]
//
// Prints per round and in total: frames/s and microseconds of processor time per frame of both, the ratio
// C++ / C, and the frames dropped because the FIFO was full.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "c_loop.h"
#include "pellix.hpp"

namespace {

double Seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Tally {
    unsigned long frames = 0;
    double cpu = 0, wall = 0;
    void Add(unsigned long n, double c, double w)
    {
        frames += n;
        cpu += c;
        wall += w;
    }
    double MicrosecondsPerFrame() const { return frames > 0 ? cpu * 1e6 / static_cast<double>(frames) : 0; }
    double Fps() const { return wall > 0 ? static_cast<double>(frames) / wall : 0; }
};

template <typename Loop> void Round(Tally &tally, Loop loop)
{
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    const unsigned long frames = loop();
    tally.Add(frames, Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu, Seconds(CLOCK_MONOTONIC) - wall);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
    const unsigned long frames = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 300;
    try {
        pellix::Config config;
        config.width = 1920;
        config.height = 1080;
        config.transfer_level = 128;
        pellix::Camera cam(config);
        cam.start();
        unsigned long touched = 0;
        Tally c, cpp;
        const std::uint64_t fifoFull = cam.statistics().fifo_full;
        for (int round = 0; round < rounds; ++round) {
            Tally oneC, oneCpp;
            Round(oneC, [&] { return PellixCLoop(cam.handle(), frames, &touched); });
            Round(oneCpp, [&] {
                unsigned long n = 0;
                for (auto &frame : cam.frames(frames, std::chrono::milliseconds(5000))) {
                    touched += frame.data()[0];
                    ++n;
                }
                return n;
            });
            std::printf("round %d: C %.1f frames/s %.1f us/frame | C++ %.1f frames/s %.1f us/frame | ratio %.3f\n",
                        round, oneC.Fps(), oneC.MicrosecondsPerFrame(), oneCpp.Fps(), oneCpp.MicrosecondsPerFrame(),
                        oneCpp.MicrosecondsPerFrame() / oneC.MicrosecondsPerFrame());
            c.Add(oneC.frames, oneC.cpu, oneC.wall);
            cpp.Add(oneCpp.frames, oneCpp.cpu, oneCpp.wall);
        }
        const pellix::Statistics stats = cam.statistics();
        std::printf("total: C %.1f frames/s %.1f us/frame | C++ %.1f frames/s %.1f us/frame | FIFO full %llu, "
                    "copied %llu (touched %lu)\n",
                    c.Fps(), c.MicrosecondsPerFrame(), cpp.Fps(), cpp.MicrosecondsPerFrame(),
                    static_cast<unsigned long long>(stats.fifo_full - fifoFull),
                    static_cast<unsigned long long>(stats.copied), touched);
        std::printf("cpu ratio C++/C: %.3f\n", cpp.MicrosecondsPerFrame() / c.MicrosecondsPerFrame());
    } catch (const pellix::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
