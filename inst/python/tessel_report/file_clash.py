"""The report's check that no file it writes is a file it reads (or another
file it writes), as the program's commands check theirs: by path, through
symbolic links and as hard links of one file (device and inode) alike. A
page written over the run's stats, chip counts or reads would replace them."""

import os

from .errors import ReportError

MULTIQC_SECTIONS = ("outcomes", "general", "starsolo")


def multiqc_files(prefix):
    """The MultiQC files written for `prefix`, in the order they are written."""
    return [f"{prefix}_tessel_{name}_mqc.json" for name in MULTIQC_SECTIONS]


def _place(path):
    """(device, inode) of the file `path` leads to (links followed), or its
    absolute, resolved path when it names no file yet."""
    try:
        info = os.stat(path)
        return (info.st_dev, info.st_ino)
    except OSError:
        return os.path.realpath(path)


def refuse_clashing_files(inputs, outputs):
    """Raises ReportError "<what> '<path>' is the same file as the <what>
    '<path>'; ..." for the first of `outputs` (pairs of what, path) that is one
    of `inputs` or an output listed before it; a path of None or "" is none.
    /dev/null may take several outputs."""
    read = [(what, path, _place(path)) for what, path in inputs if path]
    earlier = []
    for what, path in outputs:
        if not path:
            continue
        place = _place(path)
        # An input that names no file clashes only by its resolved path: it
        # is not there to be destroyed, and its own error names it.
        for other_what, other_path, other_place in read:
            if place == other_place:
                raise ReportError(f"{what} '{path}' is the same file as the {other_what} '{other_path}'; "
                                  "it would be replaced: give another --out (or --multiqc) path")
        device = os.path.exists(path) and not os.path.isfile(path) and not os.path.isdir(path)
        for other_what, other_path, other_place in earlier:
            if place == other_place and not device:
                raise ReportError(f"{what} '{path}' is the same file as the {other_what} '{other_path}'; "
                                  "give each output its own path")
        earlier.append((what, path, place))
