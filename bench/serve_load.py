#!/usr/bin/python3
"""What serving costs the capture: the frames/s a board delivers while `pellix serve` has its page open in a
headless chromium and two RTSP clients decoding its stream, against the same board served with nobody
looking. Runs alternately, prints each run's frames/s, lost and dropped, and the ratio of the means.

    virtual_board/run --board usb2 -- /usr/bin/python3 bench/serve_load.py [seconds] [rounds]
    virtual_board/run --board usb3,width=1280,height=720 -- /usr/bin/python3 bench/serve_load.py 5 3 1280 720
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pellix
from pellix.serve import BoardWorker, Server
from pellix.serve.rtsp import RtspServer

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
WIDTH, HEIGHT = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (640, 480)
CHILD_ENV = {key: value for key, value in os.environ.items() if key not in ("UMOCKDEV_DIR", "LD_PRELOAD")}


def browser(url):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    profile = tempfile.mkdtemp(prefix="pellix-bench-chromium.")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver"), env=CHILD_ENV), options=options)
    driver.get(url)
    return driver, profile


def rtsp_client(url):
    return subprocess.Popen(["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "latency=0", "!", "rtph264depay",
                             "!", "avdec_h264", "!", "fakesink"], env=CHILD_ENV, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def measure(worker):
    """(frames/s, lost, dropped) of the board over SECONDS."""
    def counters():
        return worker.call(lambda camera: camera.statistics()).result()
    before, start = counters(), time.monotonic()
    time.sleep(SECONDS)
    after, seconds = counters(), time.monotonic() - start
    delta = after - before
    return delta.delivered / seconds, delta.lost, delta.fifo_full


def main():
    config = pellix.CameraConfig(width=WIDTH, height=HEIGHT, transfer_level=128 if WIDTH > 640 else 64)
    worker = BoardWorker(config)
    server = Server([worker], port=0).start()
    rtsp = RtspServer([worker], port=0).start()
    alone, loaded = [], []
    try:
        measure(worker)  # the stream settles
        for round_ in range(ROUNDS):
            alone.append(measure(worker))
            driver, profile = browser(server.url)
            clients = [rtsp_client(rtsp.urls()[1]) for _ in range(2)]
            try:
                time.sleep(2.0)  # the page loads, the clients connect and start decoding
                loaded.append(measure(worker))
                running = sum(client.poll() is None for client in clients)
            finally:
                for client in clients:
                    client.terminate()
                    client.wait()
                driver.quit()
                shutil.rmtree(profile, ignore_errors=True)
            print("round %d: alone %.1f frames/s (lost %d, dropped %d); page + %d RTSP clients %.1f frames/s "
                  "(lost %d, dropped %d)" % ((round_ + 1,) + alone[-1] + (running,) + loaded[-1]), flush=True)
    finally:
        rtsp.close()
        server.close()
    mean = lambda runs: sum(run[0] for run in runs) / len(runs)  # noqa: E731
    print("%dx%d: served with page and 2 RTSP clients / alone = %.3f (%.1f / %.1f frames/s)"
          % (WIDTH, HEIGHT, mean(loaded) / mean(alone), mean(loaded), mean(alone)))


if __name__ == "__main__":
    main()
