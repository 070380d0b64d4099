"""How much of its USB link a stream needs, and whether the streams of several boards fit the buses they
share, before anything streams.

A stream needs its frame's bytes (the configuration's largest frame) times its frame rate. Boards on one
bus number share that bus: a USB 3 controller runs its SuperSpeed ports as one bus and its USB 2 ports as
another. What a bus carries of bulk data in practice, by the speed the boards negotiated, is
USABLE_BYTES_PER_SECOND (a high-speed bus about 40 MB/s of its 480 Mb/s, a SuperSpeed bus about 400 MB/s
of its 5 Gb/s). Where a board's frame rate is not known its need is not either: the plan then says so
rather than guess.
"""
import dataclasses

from . import cli_usb
from .boards import list_boards
from .errors import PellixError

# Negotiated speed in Mb/s -> bulk bytes per second a bus of that speed carries in practice.
USABLE_BYTES_PER_SECOND = {1.5: 0.1e6, 12: 1.0e6, 480: 40e6, 5000: 400e6, 10000: 800e6, 20000: 1600e6}


class BandwidthError(PellixError):
    """The streams asked for cannot fit the USB buses they share."""

    def __init__(self, message):
        super().__init__(None, message)


def capacity(speed_mbps):
    """Bulk bytes per second a bus of `speed_mbps` carries (0 for an unknown speed)."""
    return USABLE_BYTES_PER_SECOND.get(speed_mbps, 0)


@dataclasses.dataclass(frozen=True)
class StreamNeed:
    """One board's stream: its bus and negotiated speed, its frame bytes and rate, and what it needs of the
    link in bytes per second (None when the rate is not known)."""

    serial: str
    bus: int
    speed_mbps: float
    frame_bytes: int
    fps: float = None

    @property
    def bytes_per_second(self):
        return None if self.fps is None else self.frame_bytes * self.fps

    @property
    def share(self):
        """The part of the link the stream needs (1.0 is all of it), or None."""
        link = capacity(self.speed_mbps)
        return None if self.fps is None or not link else self.bytes_per_second / link

    def describe(self):
        link = capacity(self.speed_mbps)
        text = "%s: %d bytes a frame on bus %03d at %g Mb/s (about %.0f MB/s)" % (
            self.serial, self.frame_bytes, self.bus, self.speed_mbps, link / 1e6)
        if self.fps is None:
            return text + ", frame rate not known"
        return text + ", %.1f MB/s at %g frames/s: %.0f %% of the link" % (
            self.bytes_per_second / 1e6, self.fps, 100 * self.share)


@dataclasses.dataclass(frozen=True)
class Plan:
    """The streams of a group by bus: whether they fit, and a line for each bus that does not."""

    needs: tuple

    def buses(self):
        """The needs by (bus number, speed): boards of one speed on one bus share it."""
        by_bus = {}
        for need in self.needs:
            by_bus.setdefault((need.bus, need.speed_mbps), []).append(need)
        return by_bus

    @property
    def unknown(self):
        """Serials of the boards whose frame rate is not known."""
        return tuple(need.serial for need in self.needs if need.fps is None)

    def overloads(self):
        """One line per bus whose known streams need more than it carries, saying what would fit."""
        lines = []
        for (bus, speed), needs in sorted(self.buses().items()):
            known = [need for need in needs if need.fps is not None]
            total = sum(need.bytes_per_second for need in known)
            link = capacity(speed)
            if not known or total <= link:
                continue
            scale = link / total
            fitting = _boards_that_fit(known, link)
            lines.append("the streams of %s need %.1f MB/s but bus %03d (%g Mb/s) carries about %.0f MB/s: it "
                         "fits %d of the %d boards at these rates, or every board at %.0f %% of its rate (%s)"
                         % (", ".join(need.serial for need in known), total / 1e6, bus, speed, link / 1e6,
                            fitting, len(known), 100 * scale,
                            ", ".join("%s %.1f frames/s" % (need.serial, need.fps * scale) for need in known)))
        return lines

    def check(self):
        """Raises BandwidthError with the first overloaded bus's line."""
        lines = self.overloads()
        if lines:
            raise BandwidthError(lines[0])


def _boards_that_fit(needs, link):
    """How many of the streams fit the link together, the smallest first."""
    total = fitting = 0
    for need in sorted(needs, key=lambda need: need.bytes_per_second):
        total += need.bytes_per_second
        if total > link:
            break
        fitting += 1
    return fitting


def plan(entries):
    """The Plan of (serial, bus, speed_mbps, config, fps or None) entries."""
    return Plan(tuple(StreamNeed(serial, bus, speed, config.largest_frame(), fps)
                      for serial, bus, speed, config, fps in entries))


def links():
    """{serial: (bus number, negotiated speed in Mb/s)} of the attached boards."""
    usb = cli_usb.boards()
    return {board.serial: (usb[board.index].bus, usb[board.index].speed_mbps) if board.index < len(usb) else (0, 0)
            for board in list_boards()}


def plan_for(serials, configs, rates):
    """The Plan of the attached boards `serials`, with their configurations and frame rates (None: unknown),
    each a sequence in the order of `serials`."""
    attached = links()
    return plan([(serial,) + attached.get(serial, (0, 0)) + (config, fps)
                 for serial, config, fps in zip(serials, configs, rates)])
