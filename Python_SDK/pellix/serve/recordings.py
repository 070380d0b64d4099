"""Recordings made from the page: at most one per board at a time, each a SER file and its frames file in
the server's own folder, named by the server (the board's serial and the time), listed and downloaded by
those names only.

A recording is fed on the board's thread by a listener that copies each frame into the recorder's queue
(pellix.recorder.Recorder: its writer thread does the disk's work); stopping takes the listener off on that
same thread, so no frame is being added while the recorder closes."""
import asyncio
import datetime
import os
import re
import stat

from ..recording import FRAMES_SUFFIX

DEFAULT_FOLDER = "pellix-recordings"
QUEUE_BYTES = 128 << 20
# What a file of the folder may be called to be listed or downloaded: no separators, no leading dot.
SAFE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,200}")


class _Feed:
    """The board's listener that hands its frames to one recorder; keeps the recorder's first error."""

    def __init__(self, recorder):
        self.recorder = recorder
        self.error = None

    def __call__(self, frame):
        if self.error is None:
            try:
                self.recorder.add(frame)
            except Exception as error:  # a disk that failed: the stop reports it, the stream goes on
                self.error = error


class Recordings:
    """The recordings folder `folder` (made when the first recording starts) and the recordings running."""

    def __init__(self, folder=None):
        self.folder = os.path.abspath(folder or DEFAULT_FOLDER)
        # Board index -> (its _Feed, the recording's file name): changed only on the event loop.
        self._running = {}

    def running(self, index):
        """The file name of the board's recording in progress, or None."""
        entry = self._running.get(index)
        return entry[1] if entry else None

    async def start(self, index, worker):
        """Starts recording board `index`; returns the recording's file name."""
        if index in self._running:
            raise ValueError("board %d is already recording (into %s)" % (index, self._running[index][1]))
        os.makedirs(self.folder, mode=0o750, exist_ok=True)
        # Reserved before the board's thread is asked, so that a second start meanwhile is refused.
        self._running[index] = (None, None)
        try:
            feed, name = await asyncio.wrap_future(worker.call(lambda camera: self._begin(worker, camera)))
        except BaseException:
            del self._running[index]
            raise
        self._running[index] = (feed, name)
        return name

    def _begin(self, worker, camera):
        if not worker.streaming:
            raise ValueError("the board is not streaming: start it to record")
        name = self._new_name(camera.board.serial)
        feed = _Feed(camera.record(os.path.join(self.folder, name), queue_bytes=QUEUE_BYTES))
        worker.add_listener(feed)
        return feed, name

    def _new_name(self, serial):
        stem = "%s-%s" % (re.sub(r"[^A-Za-z0-9_-]", "_", serial) or "board",
                          datetime.datetime.now().strftime("%Y%m%d-%H%M%S"))
        for count in range(1, 1000):
            name = stem + (".ser" if count == 1 else "-%d.ser" % count)
            path = os.path.join(self.folder, name)
            if not os.path.lexists(path) and not os.path.lexists(path + FRAMES_SUFFIX):
                return name
        raise ValueError("too many recordings named %s* in %s" % (stem, self.folder))

    async def stop(self, index, worker):
        """Stops board `index`'s recording; returns its summary line."""
        feed, name = self._running.get(index, (None, None))
        if feed is None:
            raise ValueError("board %d is not recording" % index)
        try:
            await asyncio.wrap_future(worker.call(lambda camera: worker.remove_listener(feed)))
        finally:
            # The listener is off (or the board's thread has ended): the writer only drains what is queued.
            del self._running[index]
            summary = await asyncio.get_running_loop().run_in_executor(None, feed.recorder.close)
        if feed.error is not None:
            raise feed.error
        return summary.line()

    async def stop_all(self, workers):
        for index in list(self._running):
            if self._running[index][0] is not None:
                try:
                    await self.stop(index, workers[index])
                except Exception:  # the server is closing: a failed recording has said so to its recorder
                    pass

    def finished(self):
        """[{"name", "bytes", "files": [names]}] of the finished recordings, newest first."""
        busy = {name for _, name in self._running.values() if name}
        found = []
        for name in self._listing():
            if not name.endswith(".ser") or name in busy or self._regular(name) is None:
                continue
            files = [name] + ([name + FRAMES_SUFFIX] if self._regular(name + FRAMES_SUFFIX) else [])
            found.append((self._regular(name).st_mtime, {
                "name": name, "files": files, "bytes": sum(self._regular(f).st_size for f in files)}))
        return [entry for _, entry in sorted(found, key=lambda item: item[0], reverse=True)]

    def path(self, name):
        """The path of the finished recording's file `name`, or None where there is no such file."""
        if not SAFE_NAME.fullmatch(name) or name not in self._listing():
            return None
        if any(name in (busy, busy + FRAMES_SUFFIX) for _, busy in self._running.values() if busy):
            return None
        return os.path.join(self.folder, name) if self._regular(name) else None

    def _listing(self):
        try:
            return [name for name in os.listdir(self.folder) if SAFE_NAME.fullmatch(name)]
        except OSError:  # not made yet, or not a folder that can be read: no recordings in it
            return []

    def _regular(self, name):
        """The file's stat where it is a regular file of the folder itself (a symlink is not), else None."""
        try:
            info = os.lstat(os.path.join(self.folder, name))
        except OSError:
            return None
        return info if stat.S_ISREG(info.st_mode) else None
