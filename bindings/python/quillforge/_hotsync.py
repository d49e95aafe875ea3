"""HotSync: the users Palm Desktop knows, and installing a file for a user's next HotSync
(PDBinstallFile: the library copies the file the safe way and raises the flag, and puts
back an earlier waiting file of the same name when the flag cannot be raised)."""

import ctypes
from typing import List, Tuple, Union

from . import _checks
from ._checks import PathArg
from ._errors import ArgumentError, HotSyncError, fail
from ._library import LOCK, Buffer, Library, decode, fs_text, library, with_buffer


class User:
    """A HotSync user: index, name, install folder, backup folder."""

    def __init__(self, index: int, name: str, install_folder: str, backup_folder: str) -> None:
        self.index, self.name, self.install_folder, self.backup_folder = index, name, install_folder, backup_folder

    def __repr__(self) -> str:
        return "User(%d, %r)" % (self.index, self.name)


def _user_info(lib: Library, index: int) -> Tuple[int, List[bytes]]:
    """(code, [name, install folder, backup folder]) of user index, read into the three
    thirds of one buffer."""
    def ask(b: Buffer) -> Tuple[int, int]:
        part, base = b.size // 3, ctypes.addressof(b.raw)
        code = lib.PDBgetUserInfoEx(index, b.raw, part, ctypes.c_void_p(base + part), part,
                                    ctypes.c_void_p(base + 2 * part), part)
        # The export names no length: a text that did not fit asks for a far larger buffer.
        return code, 16 * b.size

    buffer = Buffer(3 * 4096)
    code = with_buffer(ask, buffer)
    part = buffer.size // 3
    return code, [ctypes.string_at(ctypes.addressof(buffer.raw) + i * part) for i in range(3)]


def users() -> List[User]:
    """The HotSync users that Palm Desktop knows, as the library read them when it was
    loaded. Raises HotSyncError (codes 28, 30 or 31) when Palm Desktop or its users are
    not found."""
    lib = library()
    with LOCK:
        count = lib.PDBgetUserCount()
        if count <= 0:
            code, _ = _user_info(lib, 0)
            raise fail(lib, "PDBgetUserInfoEx", code or 31, "no HotSync user", HotSyncError)
        out = []
        for index in range(count):
            code, (name, install, backup) = _user_info(lib, index)
            if code != 0:
                raise fail(lib, "PDBgetUserInfoEx", code, "user %d" % index)
            out.append(User(index, decode(name), fs_text(install), fs_text(backup)))
    return out


def install(path: PathArg, user: Union[User, str, int]) -> str:
    """Installs the .pdb file for the next HotSync of a user (a User, a name or an index):
    the library copies it into the user's install folder and raises the user's install
    flag; when the flag cannot be raised, a file of the same name that was waiting there
    is put back as it was. Answers the installed copy's path."""
    raw = _checks.path(path, "the file to install")
    if isinstance(user, User):
        index = user.index
    elif isinstance(user, str):
        match = [u for u in users() if u.name == user]
        if not match:
            raise ArgumentError(detail="no HotSync user is named %r" % (user,))
        index = match[0].index
    elif isinstance(user, int) and not isinstance(user, bool):
        index = _checks.integer(user, "the user index")
    else:
        raise TypeError("user is a quillforge.User, a user's name (str) or index (int), not %s"
                        % type(user).__name__)
    lib = library()
    length = ctypes.c_int()
    ref = ctypes.byref(length)
    buffer = Buffer(1024)
    with LOCK:
        code = with_buffer(lambda b: (lib.PDBinstallFile(index, raw, b.raw, b.size, ref), length.value), buffer)
        if code != 0:
            raise fail(lib, "PDBinstallFile", code, "cannot install %s for user %d" % (fs_text(raw), index), path=raw)
    return fs_text(buffer.raw[:length.value])
