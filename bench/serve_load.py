#!/usr/bin/python3
"""What viewers cost a served board: the frames/s the board delivers and the processor time the server's
process takes while VIEWERS clients watch the live view, against the same board with nobody looking, run
after run (ratios within one run). Each viewer reads the page's MJPEG stream (view.mjpg), or with --poll
asks for frame.jpg every 50 ms as other programs do; the viewers run in a process of their own, outside
the server's cores, and time each picture from the frame's start (X-Frame-Time) to its arrival.

    virtual_board/run --board usb3,width=1920,height=1080,pixel-bytes=2 -- \\
        /usr/bin/python3 bench/serve_load.py --width 1920 --height 1080 --pixel-bytes 2 --cores 4

Prints per round the capture's frames/s and the server's cores alone, with one viewer and with VIEWERS, then
the capture's ratio watched / alone, the cores per viewer (beyond the first, which also pays for the
encoding, and in all), pictures a second per viewer, and the latency from capture to arrival (median, 99 %).
"""
import argparse
import asyncio
import json
import os
import statistics
import subprocess
import sys
import time

import pellix
from pellix.serve import BoardWorker, Server

CHILD_ENV = {key: value for key, value in os.environ.items() if key not in ("UMOCKDEV_DIR", "LD_PRELOAD")}


def viewers_main(host, port, count, seconds, poll):
    """The viewers' process: `count` clients for `seconds`; prints {"latencies": [...], "pictures": n}."""
    os.sched_setaffinity(0, range(os.cpu_count()))
    latencies, pictures = [], [0]

    async def request(path):
        reader, writer = await asyncio.open_connection(host, port)
        # HTTP/1.0 for the stream, whose body then comes as it is (not in chunks); 1.1 keeps a poller's connection.
        writer.write(("GET %s HTTP/1.%d\r\nHost: %s:%d\r\n\r\n" % (path, poll, host, port)).encode())
        return reader, writer

    def arrived(head):
        fields = dict(line.split(": ", 1) for line in head.decode("latin-1").split("\r\n")[1:] if ": " in line)
        if "X-Frame-Time" in fields:  # (a server before the shared view did not say)
            latencies.append(time.time() - float(fields["X-Frame-Time"]))
        pictures[0] += 1
        return int(fields["Content-Length"])

    async def stream(deadline):
        reader, writer = await request("/api/boards/0/view.mjpg")
        await reader.readuntil(b"\r\n\r\n")  # the response's own head
        while time.monotonic() < deadline:
            head = await reader.readuntil(b"\r\n\r\n")
            await reader.readexactly(arrived(head[head.index(b"--"):]) + 2)
        writer.close()

    async def polling(deadline):
        reader, writer = await request("/api/boards/0/frame.jpg")
        while True:
            started = time.monotonic()
            head = await reader.readuntil(b"\r\n\r\n")
            await reader.readexactly(arrived(head))
            if started >= deadline:
                break
            await asyncio.sleep(max(0.0, 0.05 - (time.monotonic() - started)))
            writer.write(("GET /api/boards/0/frame.jpg HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (host, port)).encode())
        writer.close()

    async def run():
        deadline = time.monotonic() + seconds
        await asyncio.gather(*[(polling if poll else stream)(deadline) for _ in range(count)])
    asyncio.run(run())
    print(json.dumps({"latencies": latencies, "pictures": pictures[0]}))


def measure(worker, seconds):
    """(frames/s the board delivered, cores the server's process took) over `seconds`."""
    def counters():
        return worker.call(lambda camera: camera.statistics()).result()
    before, start, cpu = counters(), time.monotonic(), os.times()
    time.sleep(seconds)
    after, elapsed, cpu_after = counters(), time.monotonic() - start, os.times()
    used = (cpu_after.user - cpu.user) + (cpu_after.system - cpu.system)
    return (after - before).delivered / elapsed, used / elapsed


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--viewers", type=int, default=16)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--pixel-bytes", type=int, default=1)
    parser.add_argument("--cores", type=int, help="pin the server to this many cores (the viewers are not)")
    parser.add_argument("--poll", action="store_true", help="viewers poll frame.jpg every 50 ms")
    parser.add_argument("--viewers-process", nargs=2, metavar=("HOST", "PORT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.viewers_process:
        return viewers_main(args.viewers_process[0], int(args.viewers_process[1]), args.viewers, args.seconds,
                            args.poll)
    if args.cores:
        os.sched_setaffinity(0, range(args.cores))
    config = pellix.CameraConfig(width=args.width, height=args.height, pixel_bytes=args.pixel_bytes,
                                 pixel_bits=8 * args.pixel_bytes, transfer_level=128 if args.width > 640 else 64)
    worker = BoardWorker(config)
    server = Server([worker], port=0).start()
    alone, one, watched, latencies, pictures = [], [], [], [], 0
    try:
        measure(worker, 1.0)  # the stream settles
        for round_ in range(args.rounds):
            alone.append(measure(worker, args.seconds))
            one.append(watch(server, worker, args, 1)[0])
            time.sleep(3.0)  # nobody looks: the view stops making pictures
            run, result = watch(server, worker, args, args.viewers)
            watched.append(run)
            latencies += result["latencies"]
            pictures += result["pictures"]
            print("round %d: alone %.1f frames/s, %.3f cores; 1 viewer %.1f frames/s, %.3f cores; %d viewers %.1f "
                  "frames/s, %.3f cores" % ((round_ + 1,) + alone[-1] + one[-1] + (args.viewers,) + watched[-1]),
                  flush=True)
            time.sleep(3.0)
    finally:
        server.close()
    mean = lambda runs, i: sum(run[i] for run in runs) / len(runs)  # noqa: E731
    print("%dx%d %d-byte, %d %s viewers: capture watched / alone = %.3f (%.1f / %.1f frames/s); cores: alone %.3f, "
          "1 viewer %.3f, %d viewers %.3f, so %.4f per viewer beyond the first and %.4f per viewer in all; "
          "%.1f pictures/s per viewer; capture to arrival median %.1f ms, 99 %% %.1f ms"
          % (args.width, args.height, args.pixel_bytes, args.viewers, "frame.jpg" if args.poll else "stream",
             mean(watched, 0) / mean(alone, 0), mean(watched, 0), mean(alone, 0), mean(alone, 1), mean(one, 1),
             args.viewers, mean(watched, 1), (mean(watched, 1) - mean(one, 1)) / max(1, args.viewers - 1),
             (mean(watched, 1) - mean(alone, 1)) / args.viewers,
             pictures / args.rounds / (args.seconds + 2.0) / args.viewers,
             1000 * statistics.median(latencies or [0]), 1000 * percentile(latencies or [0], 0.99)))


def watch(server, worker, args, count):
    """((frames/s, cores) of the board watched by `count` viewers, what the viewers' process found)."""
    viewers = subprocess.Popen(
        [sys.executable, __file__, "--viewers-process", server.host, str(server.port), "--viewers", str(count),
         "--seconds", str(args.seconds + 2.0)] + (["--poll"] if args.poll else []),
        env=CHILD_ENV, stdout=subprocess.PIPE, text=True)
    time.sleep(1.0)  # the viewers connect
    run = measure(worker, args.seconds)
    return run, json.loads(viewers.communicate(timeout=args.seconds + 60)[0])

if __name__ == "__main__":
    main()
