"""The one database the library holds for the whole process: what a build and a loaded
database share, claimed under the lock when one opens and released when it closes."""

from typing import Optional

from ._errors import DatabaseBusyError, ModeError
from ._library import LOCK, Library

_current: Optional["Held"] = None


class ClosedError(ModeError, ValueError):
    """A build or loaded database used after it was closed."""


class Held:
    """A build or a loaded database: released by close() or on leaving the with block."""

    _what = "%s"  # how one is named in errors
    path: str
    _lib: Library
    _open = False

    def _claim(self, export: str, what: str) -> None:
        """Takes the library for this database (under the lock)."""
        global _current
        if _current is not None:
            raise DatabaseBusyError(export, 20, "cannot open %s: the library holds one database at a time for the "
                                    "whole process, and %s is still open (close it, or leave its with block, first)"
                                    % (what, _current._describe()))
        _current = self

    def _release(self) -> None:
        global _current
        if _current is self:
            _current = None

    def close(self) -> None:
        """Releases the build or the loaded database (and its file)."""
        with LOCK:
            if self._open:
                self._open = False
                self._lib.PDBclose()
                self._release()

    def _check_open(self) -> None:
        if not self._open:
            raise ClosedError(detail=(self._what % self.path) + " is closed")

    def _describe(self) -> str:
        return self._what % self.path

    def __enter__(self) -> "Held":
        return self

    def __exit__(self, kind: Optional[type], value: Optional[BaseException], traceback: object) -> bool:
        self.close()
        return False
