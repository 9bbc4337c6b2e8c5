"""Results written through a hidden temporary file (or folder) beside them and
renamed into place when complete, so that a report or a workflow step that
fails or is killed leaves no result that looks complete (and an earlier one
unchanged). The one place the report and the workflow's steps write results:
every result gets the mode a file (0666) or folder (0777) created plainly
gets, less the umask, whoever wrote its temporary first."""

import contextlib
import os
import shutil
import stat
import tempfile


def _umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask


def _is_stream(path):
    """Whether `path` is an existing target that is not a regular file or a
    folder (a device such as /dev/null, a FIFO): written into as it is, never
    renamed over, which would put a regular file in the device's place."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _hidden_beside(path):
    return os.path.dirname(os.path.abspath(path)), "." + os.path.basename(path) + "."


@contextlib.contextmanager
def _published(name, path, mode):
    """Renames `name` to `path` (with `mode` less the umask) when the block
    ends without an error; removes `name` when it ends with one."""
    try:
        yield name
        os.chmod(name, mode & ~_umask())
        os.replace(name, path)
    except BaseException:
        if os.path.isdir(name) and not os.path.islink(name):
            shutil.rmtree(name, ignore_errors=True)
        elif os.path.lexists(name):
            os.unlink(name)
        raise


def commit(path, write):
    """Calls write(file) on a new binary file beside `path`, syncs it to disk
    and renames it to `path`; a device or FIFO is written into directly."""
    if _is_stream(path):
        with open(path, "wb") as out:
            write(out)
        return
    directory, prefix = _hidden_beside(path)
    handle, name = tempfile.mkstemp(dir=directory, prefix=prefix)
    with _published(name, path, 0o666):
        with os.fdopen(handle, "wb") as out:
            write(out)
            out.flush()
            os.fsync(out.fileno())


def write_atomically(path, data):
    """Writes `data` (bytes, or text as UTF-8) to `path`."""
    commit(path, lambda out: out.write(data if isinstance(data, bytes) else data.encode("utf-8")))


def write_by_name(path, write, suffix=""):
    """Calls write(name) with the name of a new empty file beside `path`
    (ending in `suffix`, for writers that go by it), for a writer that opens
    the file itself (a library, another program), and renames it to `path`;
    a device or FIFO is given to write() as it is."""
    if _is_stream(path):
        write(path)
        return
    directory, prefix = _hidden_beside(path)
    handle, name = tempfile.mkstemp(dir=directory, prefix=prefix, suffix=suffix)
    os.close(handle)
    with _published(name, path, 0o666):
        write(name)


def write_folder(path, fill):
    """Calls fill(folder) with a new empty folder beside `path` and puts it
    in the place of `path` (an earlier folder there removed)."""
    directory, prefix = _hidden_beside(path)
    replace_folder(tempfile.mkdtemp(dir=directory, prefix=prefix), path, fill)


def replace_folder(work, path, fill=None):
    """Puts the folder `work` (on the file system of `path`), after
    fill(work) when given, in the place of `path` (an earlier folder there
    removed)."""
    with _published(work, path, 0o777):
        if fill is not None:
            fill(work)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
