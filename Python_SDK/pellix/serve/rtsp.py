"""Each served board as an RTSP stream, rtsp://HOST:PORT/SERIAL and rtsp://HOST:PORT/INDEX, through
GStreamer's RTSP server library (Debian: gir1.2-gst-rtsp-server-1.0).

The board is the server's BoardWorker's: one handle owns a board, so the stream's pipeline starts with an
appsrc that the worker's thread feeds (at most `fps` frames a second, paced by time, never waiting: a full
appsrc drops the oldest). The feeder stamps each buffer itself with the pipeline's running time, one RTP
tick or more after the one before, so that a client's timestamps only ever go forward. A JPEG board's pictures
are sent as RTP/JPEG as they came where that carries them (baseline 4:2:0 or 4:2:2 within its size limits,
see rtp_jpeg), else decoded; every other stream is converted as encoder.VideoFrames lays it out (Bayer
demosaicked, samples scaled to 8 bits), made 4:2:0 on several threads and encoded as H.264 by x264enc
(Debian: gstreamer1.0-plugins-ugly), tuned for latency and without B-frames. All clients of one address share
one pipeline; a client that goes away leaves it to the others. With a token, clients give it as the password
of the user "pellix" (rtsp://pellix:TOKEN@HOST:PORT/SERIAL).
"""
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

from ..config import Format  # noqa: E402
from ..encoder import I420_CONVERSION, VideoFrames  # noqa: E402
from . import rtp_jpeg  # noqa: E402
from .defaults import DEFAULT_RTSP_FPS, DEFAULT_RTSP_PORT  # noqa: E402

# Two buffers never share a timestamp: at least this far apart (a little over one tick of RTP's 90 kHz clock).
_MIN_STEP_NS = 20_000
USER = "pellix"
# Clients served each on a thread of its own (more share them): a client waiting for a board that sends
# nothing it can show holds only its own thread, never the others'.
_CLIENT_THREADS = 16
# How long a JPEG board's first client waits for a frame that shows which form the stream takes.
_SAMPLE_WAIT_S = 1.0
_ENCODE = ("x264enc tune=zerolatency speed-preset=ultrafast bframes=0 key-int-max=30 ! "
           "rtph264pay name=pay0 pt=96 config-interval=1")
_APPSRC = ("appsrc name=src is-live=true do-timestamp=false format=time block=false max-buffers=2 "
           "leaky-type=downstream caps=%s,framerate=0/1")


def jpeg_passes(config, sample):
    """Whether a JPEG board's pictures go out as RTP/JPEG as they came, judged by `sample` (one of its
    pictures' bytes, or None when none came yet): a picture of the configured size that RTP/JPEG carries."""
    found = rtp_jpeg.header(sample) if sample is not None else None
    return found is not None and found.fits_rtp() and (found.width, found.height) == (config.width, config.height)


def launch_line(config, passes=False):
    """The media's pipeline for frames of `config`: RTP/JPEG of a JPEG board's own pictures where they pass
    (jpeg_passes), else the frames (a JPEG board's decoded) converted and encoded as H.264."""
    source = _APPSRC % VideoFrames(config).caps
    if config.format != Format.JPG:
        return "( %s ! %s ! %s )" % (source, I420_CONVERSION, _ENCODE)
    if passes:
        return "( %s ! rtpjpegpay name=pay0 pt=26 )" % source
    return "( %s ! jpegdec ! %s ! %s )" % (source, I420_CONVERSION, _ENCODE)


class Pace:
    """Lets through at most `fps` frames a second of a faster stream, on average exactly `fps`: each frame
    taken is the first at or after its due time, and the next is due one period after that due time (not
    after the frame), so the capture's own spacing does not stretch the period. A stream that paused for
    longer than a period starts afresh."""

    def __init__(self, fps):
        self.period = 1.0 / fps
        self._due = None

    def take(self, now):
        if self._due is not None and now < self._due:
            return False
        late = self._due is None or now - self._due >= self.period
        self._due = (now if late else self._due) + self.period
        return True


class _Feeder:
    """Pushes a worker's frames into one media's appsrc while that media lives, paced to `fps`. The board's
    thread only stamps and copies each frame taken; a thread of the feeder's own converts it (a demosaic of
    a large frame takes many milliseconds) and pushes it, always the newest: one it had no time for is left."""

    def __init__(self, worker, appsrc, config, fps, passes):
        self._worker = worker
        self._appsrc = appsrc
        self._config = config
        self._frames = VideoFrames(config)
        # JPEG boards: whether the pictures go out as they came (each must then fit RTP/JPEG).
        self._passes = passes
        # The pace and the last timestamp are the board's thread's only.
        self._pace = Pace(fps)
        self._duration = int(Gst.SECOND / fps)
        self._last_pts = None
        # A live appsrc first asks for data once it plays; a buffer pushed before would be stamped without a
        # clock, and the stream can then stay empty. Set once by GStreamer's thread, read by the board's.
        self._playing = False
        # The newest (timestamp, FrameCopy) not pushed yet, and whether the feeder stopped: guarded by _ready.
        self._pending = None
        self._stopped = False
        self._ready = threading.Condition()
        self._thread = threading.Thread(target=self._push_frames, name="pellix-rtsp-feed", daemon=True)
        self._thread.start()
        appsrc.connect("need-data", self._need_data)
        worker.add_listener(self)

    def _need_data(self, *_):
        self._playing = True

    def __call__(self, frame):
        if not self._playing or not self._pace.take(time.monotonic()):
            return
        pts = self._running_time()
        if pts is None:
            return
        copy = frame.copy()
        with self._ready:
            self._pending = (pts, copy)
            self._ready.notify()

    def _push_frames(self):
        while True:
            with self._ready:
                self._ready.wait_for(lambda: self._pending is not None or self._stopped)
                if self._stopped:
                    return
                (pts, frame), self._pending = self._pending, None
            data = self._frames.buffer(frame)
            if frame.format == Format.JPG and not self._shows(data):
                continue
            buffer = Gst.Buffer.new_wrapped(data)
            buffer.pts = buffer.dts = pts
            buffer.duration = self._duration
            self._appsrc.emit("push-buffer", buffer)

    def _shows(self, data):
        """Whether a JPEG frame's bytes can go on: a picture of the configured size, one that RTP/JPEG carries
        where the pictures go out as they came. Anything else would stop the stream or garble it."""
        if self._passes:
            return jpeg_passes(self._config, data)
        found = rtp_jpeg.header(data)
        return found is not None and (found.width, found.height) == (self._config.width, self._config.height)

    def _running_time(self):
        """The pipeline's running time now, never less than one step after the last buffer's."""
        clock = self._appsrc.get_clock()
        if clock is None:
            return None
        now = clock.get_time() - self._appsrc.get_base_time()
        if self._last_pts is not None:
            now = max(now, self._last_pts + _MIN_STEP_NS)
        self._last_pts = now
        return now

    def stop(self, *_):
        self._worker.remove_listener(self)
        with self._ready:
            self._stopped = True
            self._ready.notify()
        self._thread.join()


class _BoardFactory(GstRtspServer.RTSPMediaFactory):
    """The shared media of one BoardWorker's board, made when a client first asks for it: a JPEG board's
    form is chosen then, by the newest picture the board sent (waiting up to _SAMPLE_WAIT_S for one)."""

    def __init__(self, worker, fps):
        super().__init__()
        self._worker = worker
        self._fps = fps
        self.set_shared(True)
        self.connect("media-configure", self._configure)

    def do_create_element(self, _url):
        config = self._worker.camera.config
        passes = False
        if config.format == Format.JPG:
            frame = self._worker.next_latest(None, _SAMPLE_WAIT_S)
            passes = frame is not None and jpeg_passes(config, frame.tobytes())
        return Gst.parse_launch(launch_line(config, passes))

    def _configure(self, _factory, media):
        element = media.get_element()
        # The media's own pipeline says whether it passes the board's JPEG on (clients of the board's two
        # addresses make theirs on threads of their own).
        passes = element.get_by_name("pay0").get_factory().get_name() == "rtpjpegpay"
        feeder = _Feeder(self._worker, element.get_by_name("src"), self._worker.camera.config, self._fps, passes)
        media.connect("unprepared", feeder.stop)


class RtspServer:
    """Serves the BoardWorkers `workers` over RTSP on HOST:PORT at up to `fps` frames a second each, on a GLib
    main loop of its own thread."""

    def __init__(self, workers, host="127.0.0.1", port=DEFAULT_RTSP_PORT, token=None, fps=DEFAULT_RTSP_FPS):
        if not fps > 0:
            raise ValueError("the RTSP rate is a number of frames a second above 0, not %r" % (fps,))
        Gst.init(None)
        self.host, self.port, self.token, self.fps = host, port, token, fps
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._server = GstRtspServer.RTSPServer()
        self._server.set_address(host)
        self._server.set_service(str(port))
        self._server.get_thread_pool().set_max_threads(_CLIENT_THREADS)
        self.board_paths = []
        mounts = self._server.get_mount_points()
        for index, worker in enumerate(workers):
            factory = self._factory(worker)
            self.board_paths.append(("/%s" % worker.camera.board.serial, "/%d" % index))
            for path in self.board_paths[-1]:
                mounts.add_factory(path, factory)
        self.paths = [path for paths in self.board_paths for path in paths]
        if token is not None:
            self._server.set_auth(self._auth(token))
        self._thread = None
        self._source = None

    def _factory(self, worker):
        factory = _BoardFactory(worker, self.fps)
        if self.token is not None:
            factory.add_role_from_structure(Gst.Structure.new_from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        return factory

    @staticmethod
    def _auth(token):
        auth = GstRtspServer.RTSPAuth()
        user = GstRtspServer.RTSPToken()
        user.set_string("media.factory.role", "user")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(USER, token), user)
        return auth

    def start(self):
        self._source = self._server.attach(self._context)
        if self._source == 0:
            raise OSError("the RTSP server could not listen on %s:%d" % (self.host, self.port))
        self.port = self._server.get_bound_port()
        self._thread = threading.Thread(target=self._loop.run, name="pellix-rtsp", daemon=True)
        self._thread.start()
        return self

    def urls(self, paths=None):
        credentials = "%s:%s@" % (USER, self.token) if self.token else ""
        host = "[%s]" % self.host if ":" in self.host else self.host
        return ["rtsp://%s%s:%d%s" % (credentials, host, self.port, path) for path in paths or self.paths]

    def board_urls(self):
        """{board index: its addresses (by serial, by index)}."""
        return {index: self.urls(paths) for index, paths in enumerate(self.board_paths)}

    def describe(self):
        return ["RTSP at %s" % url for url in self.urls()]

    def close(self):
        if self._thread is None:
            return
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._shut_down)
        self._thread.join()
        self._thread = None

    def _shut_down(self):
        self._server.client_filter(lambda _server, client: GstRtspServer.RTSPFilterResult.REMOVE)
        self._context.find_source_by_id(self._source).destroy()
        self._loop.quit()
        return False
