"""The one file the binding writes itself: a bitmap field's picture as a PNG file."""

import os
import stat
from typing import IO, Callable

from ._checks import PathArg
from ._errors import FileError, QuillforgeError


def replace_file(path: PathArg, write: Callable[[IO[bytes]], object]) -> None:
    """Writes path through a unique temporary beside it, created exclusively and never
    through a link, flushed to disk and renamed over path; a failure removes the
    temporary and leaves path as it was. A path that names a link is replaced itself;
    one that names a folder, device or FIFO is refused."""
    target = os.fspath(path)
    shown = os.fsdecode(target)
    folder = os.path.dirname(os.path.abspath(target))
    mode = None
    try:
        st = os.lstat(target)
    except FileNotFoundError:
        pass
    except OSError as e:
        raise FileError(detail="cannot write %s: %s" % (shown, e.strerror)) from None
    else:
        if stat.S_ISREG(st.st_mode):
            mode = stat.S_IMODE(st.st_mode)
        elif not stat.S_ISLNK(st.st_mode):
            raise FileError(detail="cannot write %s: it is not a regular file" % shown)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
    for _ in range(100):
        temporary = os.path.join(folder, ".%s.%d.%s.qftmp" % (os.path.basename(shown), os.getpid(),
                                                               os.urandom(6).hex()))
        try:
            fd = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise FileError(detail="cannot write %s: %s" % (shown, e.strerror)) from None
    else:
        raise FileError(detail="cannot write %s: no unique temporary name beside it" % shown)
    try:
        with os.fdopen(fd, "wb") as f:
            if mode is not None and hasattr(os, "fchmod"):
                os.fchmod(f.fileno(), mode)
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, target)
    except BaseException as e:
        try:
            os.remove(temporary)
        except OSError:
            pass
        if isinstance(e, OSError) and not isinstance(e, QuillforgeError):
            raise FileError(detail="cannot write %s: %s" % (shown, e.strerror or e)) from None
        raise
    if os.name != "nt":
        try:
            fd = os.open(folder, os.O_RDONLY)
        except OSError:
            return
        try:
            os.fsync(fd)
        except OSError:
            pass
        finally:
            os.close(fd)
