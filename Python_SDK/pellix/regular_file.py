"""Reading the files a command is given (--config, --controls): only a regular file is read. A FIFO, a
device or a socket under that name is refused at once, without waiting for a writer or reading for ever."""
import errno
import os
import stat


def read_regular(path, limit=-1):
    """The bytes of the regular file at `path` (its first `limit` bytes when limit >= 0). OSError otherwise;
    its strerror says "not a regular file" for anything else under that name."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        with os.fdopen(fd, "rb", closefd=False) as source:
            return source.read(limit)
    finally:
        os.close(fd)
