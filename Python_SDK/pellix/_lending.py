"""Frame buffers lent to the arrays and views that outlive their Frame.

Every zero-copy frame is read with a spare frame buffer set aside for it. When the frame ends (its block,
or the loop moving on) while something still shows its bytes, Pellix_takeFrame swaps the spare into the
frame's FIFO slot and hands the slot's own buffer, bytes and address unchanged, to the objects that show it;
the stream goes on with the spare. When the last of those objects dies, the buffer becomes a spare again.
A frame that nothing shows any more goes back to its slot as usual and its spare stays idle.

At most `limit` spares exist per configuration. While every one of them is held by arrays, the frames read
meanwhile are copies (counted), so holding arrays never stalls the stream and never changes them."""
import ctypes
import threading
import weakref

from . import _native
from ._native import sdk

# Spares made per configuration unless the camera is told otherwise: as many frames can be held at once
# without a copy.
DEFAULT_SPARES = 8


_lib = _native.lib
_lib.Pellix_newFrameBuffer.restype = ctypes.c_void_p
_lib.Pellix_newFrameBuffer.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_lib.Pellix_takeFrame.restype = ctypes.c_uint32
_lib.Pellix_takeFrame.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.POINTER(_native.SharedFrameRecord)]


class _Spare:
    __slots__ = ("ref", "generation")

    def __init__(self, ref, generation):
        self.ref = ref
        self.generation = generation


class SparePool:
    """The spares of one camera. Safe from any thread: a lent buffer comes back on the thread that drops
    the last array of it."""

    def __init__(self, limit=DEFAULT_SPARES):
        self._lock = threading.Lock()
        self._idle = []
        self._made = 0
        self._generation = 0
        self.limit = limit
        self.copied = 0

    def get(self, camera):
        """An idle spare, or a new one while fewer than `limit` exist; None when all are held (the caller
        then copies the frame and counts it with count_copy)."""
        with self._lock:
            if self._idle:
                return self._idle.pop()
            if self._made >= self.limit:
                return None
            ref = _lib.Pellix_newFrameBuffer(camera, None)
            if not ref:
                return None
            self._made += 1
            return _Spare(ref, self._generation)

    def put(self, spare, refused=False):
        """A spare back: idle again when it still fits the camera's slots, freed otherwise."""
        with self._lock:
            current = spare.generation == self._generation
            if current and not refused:
                self._idle.append(spare)
                return
            if current:
                self._made -= 1
        _lib.Pellix_releaseFrame(spare.ref)

    def lend(self, camera, spare, exporter):
        """Takes the oldest queued frame, which `exporter` shows, out of the FIFO for the objects that show
        it, with `spare` in its slot's place; False (spare put back, frame still queued) when it fails."""
        taken = _native.SharedFrameRecord()
        status = _lib.Pellix_takeFrame(camera, spare.ref, ctypes.byref(taken))
        if status != sdk.USB_CAMERA_NO_ERROR:
            self.put(spare, refused=status == sdk.USB_CAMERA_BUFFER_ERROR)
            return False
        # spare.ref now owns the taken buffer, the one exporter's address lies in.
        weakref.finalize(exporter, self.put, spare)
        return True

    def count_copy(self):
        with self._lock:
            self.copied += 1

    def reset(self):
        """The camera's slots are about to change size (or go): idle spares are freed, lent ones when they
        come back."""
        with self._lock:
            idle, self._idle = self._idle, []
            self._generation += 1
            self._made = 0
        for spare in idle:
            _lib.Pellix_releaseFrame(spare.ref)
