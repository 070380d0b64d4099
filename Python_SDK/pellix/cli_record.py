"""`pellix record`: a stream into a recording (a SER file and its frames file, or a Matroska file, as the
output's extension says) until -n frames, --seconds or Ctrl-C, then one summary line; with --pre S
--on-trigger, the last S seconds before a trigger (SIGUSR1) and what follows; and `pellix info FILE`, which
describes a recording."""
import os
import signal
import sys

from pellix.config import Format
from pellix.encoder import EncodedRecorder
from pellix.errors import PellixError
from pellix.pretrigger import DEFAULT_RING_BYTES, PreTrigger
from pellix.recorder import DEFAULT_QUEUE_BYTES, Recorder
from pellix.recording import CHOICES, RecordingError, RecordingExists, container_for, create_files, open_recording

HELP = ("record a stream into a SER file (+ FILE.frames: per-frame metadata) or a Matroska file, as -o's "
        "extension says, until -n, --seconds or Ctrl-C")


def add_arguments(sub):
    sub.add_argument("-o", "--output", metavar="PATH", required=True,
                     help="the file to write; its extension chooses what it is: " + CHOICES)
    sub.add_argument("--overwrite", action="store_true",
                     help="replace an existing output (without it an existing file is refused); the new file "
                          "takes the name's place, a symlink there is removed, never written through")
    sub.add_argument("-n", "--count", type=int, help="frames to record")
    sub.add_argument("--seconds", type=float, help="how long to record")
    sub.add_argument("--queue-mb", type=int, default=DEFAULT_QUEUE_BYTES >> 20,
                     help="memory for frames waiting for the disk (default %d)" % (DEFAULT_QUEUE_BYTES >> 20))
    sub.add_argument("--sync", type=float, metavar="SECONDS",
                     help=".ser: flush to the disk at this interval: a power loss then keeps every frame recorded "
                          "until the last flush")
    sub.add_argument("--pre", type=float, metavar="SECONDS",
                     help=".ser, with --on-trigger: keep the last SECONDS in memory and record them at the trigger")
    sub.add_argument("--on-trigger", action="store_true",
                     help="record when the process receives SIGUSR1 (-n and --seconds count from then on)")
    sub.add_argument("--pre-mb", type=int, default=DEFAULT_RING_BYTES >> 20,
                     help="memory of the --pre ring (default %d)" % (DEFAULT_RING_BYTES >> 20))
    sub.add_argument("--encode", choices=("h264", "vp8", "mjpeg", "jpeg"),
                     help=".mkv: the encoder (default h264; a JPEG board's pictures go in as they came, which "
                          "jpeg and mjpeg both mean for it)")


def check(args, usage_error):
    """Refuses what does not go together before any board is opened; returns the output's container."""
    if args.count is not None and args.count < 1:
        raise usage_error("pellix record: -n must be at least 1")
    if args.seconds is not None and args.seconds <= 0:
        raise usage_error("pellix record: --seconds must be more than 0")
    if args.queue_mb < 1:
        raise usage_error("pellix record: --queue-mb must be at least 1")
    if args.on_trigger != (args.pre is not None) or (args.pre is not None and args.pre <= 0):
        raise usage_error("pellix record: --pre SECONDS (more than 0) and --on-trigger go together")
    try:
        container = container_for(args.output)
    except RecordingError as error:
        raise usage_error("pellix record: -o %s" % error) from None
    if container == "SER" and args.encode:
        raise usage_error("pellix record: --encode writes Matroska: name the output .mkv, not %s" % args.output)
    if container == "Matroska" and (args.on_trigger or args.sync is not None):
        raise usage_error("pellix record: --pre and --sync are for .ser recordings, not %s" % args.output)
    return container


def run(args, open_camera, usage_error, print_line):
    container = check(args, usage_error)
    options = dict(queue_bytes=args.queue_mb << 20, sync_seconds=args.sync, overwrite=args.overwrite,
                   on_slow_disk=lambda text: print("pellix record: " + text, file=sys.stderr, flush=True))
    try:
        with open_camera(args) as cam:
            jpeg = cam.config.format == Format.JPG
            if container == "Matroska":
                encoder = "jpeg" if jpeg and args.encode in (None, "mjpeg") else args.encode or "h264"
                return _record_matroska(args, cam, encoder, usage_error, print_line)
            if jpeg:
                raise usage_error("pellix record: JPEG frames vary in size and do not fit a SER file: record them "
                                  "into Matroska (-o %s.mkv)" % os.path.splitext(args.output)[0])
            if args.on_trigger:
                recorder = PreTrigger(cam, args.output, args.pre, memory_bytes=args.pre_mb << 20, **options)
                signal.signal(signal.SIGUSR1, lambda *_: recorder.trigger())
                print_line("keeping the last %g s: trigger with kill -USR1 %d" % (args.pre, os.getpid()))
                closing = recorder.recorder
            else:
                recorder = closing = Recorder(cam, args.output, **options)
            summary = _run(recorder, closing, args, print_line)
    except RecordingExists as error:
        raise PellixError(None, "%s: give --overwrite to replace it" % error) from None
    if args.on_trigger:
        print_line("trigger: %s" % ("none came" if recorder.kept_seconds is None else
                                    "at %.6f s (CLOCK_MONOTONIC), %.3f s before it recorded%s"
                                    % (recorder.trigger_ns / 1e9, recorder.kept_seconds,
                                    ", %d frames pushed out of the full ring" % recorder.pushed_out
                                    if recorder.pushed_out else "")))
    print_line(summary.line())
    return 0


def _run(recorder, closing, args, print_line):
    try:
        return recorder.run(count=args.count, seconds=args.seconds)
    except KeyboardInterrupt:
        return closing.close()
    except PellixError:
        # The stream ended early (the board gone, or it sent no more): the file is complete; say what it
        # holds, then why it ended.
        print_line(closing.close().line())
        raise


def _record_matroska(args, cam, encoder, usage_error, print_line):
    """Records into Matroska through GStreamer. The file is made here, new like a SER file, and the sink
    writes it through this process's descriptor of it (/proc/self/fd/N), so that no name is resolved again
    after it was made: nothing can put a symlink in its way."""
    fd = create_files([args.output], args.overwrite)[0]
    try:
        try:
            recorder = EncodedRecorder(cam, "/proc/self/fd/%d" % fd, encoder, queue_bytes=args.queue_mb << 20)
        except ValueError as error:
            raise usage_error("pellix record: %s" % error) from None
        recorder.path = args.output
        print_line(_run(recorder, recorder, args, print_line).line())
        return 0
    except BaseException:
        _discard_unreadable(args.output, fd)
        raise
    finally:
        os.close(fd)


def _discard_unreadable(path, fd):
    """After a failed recording: removes the Matroska file when it holds no frame a reader finds (a disk full
    from the start, an encoder that never wrote), if the name still is the file made for it."""
    try:
        if os.stat(path, follow_symlinks=False).st_ino != os.fstat(fd).st_ino:
            return
    except FileNotFoundError:
        return
    if os.fstat(fd).st_size:
        try:
            with open_recording(path) as recording:
                if len(recording):
                    return
        except PellixError:
            pass
    os.unlink(path)


def info(path, print_line):
    with open_recording(path) as recording:
        for line in recording.summary():
            print_line(line)
    return 0
