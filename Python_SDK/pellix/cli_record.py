"""`pellix record`: a stream into a recording (a SER file and its frames file) until -n frames, --seconds or
Ctrl-C, then one summary line; with --pre S --on-trigger, the last S seconds before a trigger (SIGUSR1) and
what follows; and `pellix info FILE`, which describes a recording."""
import os
import signal
from pellix.encoder import EncodedRecorder
from pellix.errors import PellixError
from pellix.pretrigger import DEFAULT_RING_BYTES, PreTrigger
from pellix.recorder import DEFAULT_QUEUE_BYTES, Recorder
from pellix.recording import RecordingError, open_recording

HELP = "record a stream into a SER file (+ FILE.frames: per-frame metadata) until -n, --seconds or Ctrl-C"


def add_arguments(sub):
    sub.add_argument("-o", "--output", metavar="PATH", required=True, help="the SER file to write")
    sub.add_argument("-n", "--count", type=int, help="frames to record")
    sub.add_argument("--seconds", type=float, help="how long to record")
    sub.add_argument("--queue-mb", type=int, default=DEFAULT_QUEUE_BYTES >> 20,
                     help="memory for frames waiting for the disk (default %d)" % (DEFAULT_QUEUE_BYTES >> 20))
    sub.add_argument("--sync", type=float, metavar="SECONDS",
                     help="flush to the disk at this interval: a power loss then keeps every frame recorded "
                          "until the last flush")
    sub.add_argument("--pre", type=float, metavar="SECONDS",
                     help="with --on-trigger: keep the last SECONDS in memory and record them at the trigger")
    sub.add_argument("--on-trigger", action="store_true",
                     help="record when the process receives SIGUSR1 (-n and --seconds count from then on)")
    sub.add_argument("--pre-mb", type=int, default=DEFAULT_RING_BYTES >> 20,
                     help="memory of the --pre ring (default %d)" % (DEFAULT_RING_BYTES >> 20))
    sub.add_argument("--encode", choices=("h264", "vp8", "mjpeg", "jpeg"),
                     help="encode through GStreamer into a Matroska file instead (jpeg: a JPEG stream as it comes)")


def run(args, open_camera, usage_error, print_line):
    if args.count is not None and args.count < 1:
        raise usage_error("pellix record: -n must be at least 1")
    if args.seconds is not None and args.seconds <= 0:
        raise usage_error("pellix record: --seconds must be more than 0")
    if args.queue_mb < 1:
        raise usage_error("pellix record: --queue-mb must be at least 1")
    if args.on_trigger != (args.pre is not None) or (args.pre is not None and args.pre <= 0):
        raise usage_error("pellix record: --pre SECONDS (more than 0) and --on-trigger go together")
    if args.encode and (args.on_trigger or args.sync is not None):
        raise usage_error("pellix record: --encode goes without --pre and --sync")
    options = dict(queue_bytes=args.queue_mb << 20, sync_seconds=args.sync)
    try:
        with open_camera(args) as cam:
            if args.encode:
                try:
                    recorder = closing = EncodedRecorder(cam, args.output, args.encode,
                                                         queue_bytes=args.queue_mb << 20)
                except ValueError as error:
                    raise usage_error("pellix record: %s" % error) from None
            elif args.on_trigger:
                recorder = PreTrigger(cam, args.output, args.pre, memory_bytes=args.pre_mb << 20, **options)
                signal.signal(signal.SIGUSR1, lambda *_: recorder.trigger())
                print_line("keeping the last %g s: trigger with kill -USR1 %d" % (args.pre, os.getpid()))
                closing = recorder.recorder
            else:
                recorder = closing = Recorder(cam, args.output, **options)
            try:
                summary = recorder.run(count=args.count, seconds=args.seconds)
            except KeyboardInterrupt:
                summary = closing.close()
            except PellixError:
                # The stream ended early (the board gone, or it sent no more): the file is complete; say
                # what it holds, then why it ended.
                print_line(closing.close().line())
                raise
    except RecordingError as error:
        raise PellixError(None, str(error)) from None
    if args.on_trigger:
        print_line("trigger: %s" % ("none came" if recorder.kept_seconds is None else
                                    "at %.6f s (CLOCK_MONOTONIC), %.3f s before it recorded%s"
                                    % (recorder.trigger_ns / 1e9, recorder.kept_seconds,
                                    ", %d frames pushed out of the full ring" % recorder.pushed_out
                                    if recorder.pushed_out else "")))
    print_line(summary.line())
    return 0


def info(path, print_line):
    try:
        with open_recording(path) as recording:
            for line in recording.summary():
                print_line(line)
    except RecordingError as error:
        raise PellixError(None, str(error)) from None
    return 0
