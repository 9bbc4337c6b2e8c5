"""Files written through a hidden temporary file renamed into place, so that a
report that fails leaves no file that looks complete (and an earlier one
unchanged)."""

import os
import tempfile


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    handle, name = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
            out.flush()
            os.fsync(out.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(name, 0o666 & ~umask)
        os.replace(name, path)
    except BaseException:
        if os.path.exists(name):
            os.unlink(name)
        raise
