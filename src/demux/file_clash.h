// The one check that no file a command writes is a file it reads, or another
// file it writes, and (for the program's commands) that no file is read
// twice: by path, through symbolic links, and as hard links of one file
// (device and inode) alike. An output named over an input would destroy it
// while it is read, two outputs at one place would leave only one, and a
// read file given twice would be counted twice.
//
// Every command of the program and the library's run call it before opening
// anything. Plain C++17 and POSIX; no state.
#pragma once

#include <string>
#include <vector>

// A file a command reads or writes: `what` names it in messages ("stats
// file", "read 1 file"), `path` as the user gave it. An empty path is none.
struct NamedFile {
  std::string what;
  std::string path;
};

// The path that stands for standard output, which is no file to guard (in
// the scope that knows it: see ClashScope::PlannedFiles).
inline bool isStandardOutput(const std::string& path) { return path == "-"; }

// Which paths can clash.
enum class ClashScope {
  // Files that exist only: a path that names no file yet clashes with
  // nothing, and "-" is a file of that name like any other. The scope of the
  // commands that write one file and of the library's run.
  ExistingFiles,
  // Also the files about to be made: a path that names no file yet stands
  // for the place a new file there would take (its directory resolved, its
  // name kept), so two new outputs "d/s.json" and "d/./s.json" clash; and
  // an output "-" (standard output) is skipped. The scope of `tessel demux`.
  PlannedFiles,
};

// Throws std::runtime_error
//   "<what> '<path>' is the same file as the <what> '<path>'"
// for the first of `outputs` that is one of `inputs` (taken in their order)
// or an output listed before it; returns when none is. In both scopes a
// character device (/dev/null) may take several outputs: nothing is kept
// there.
void refuseClashingFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                         ClashScope scope);

// Throws std::runtime_error
//   "<what> '<path>' is the same file as the <what> '<path>'; <advice>"
// for the first of `inputs` that is an existing file listed before it (by
// path, symbolic link or hard link; a pipe such as /dev/stdin too), with
// "give each file once" as the advice; returns when none is. Paths that name
// no file are left to the reader to report, and a character device
// (/dev/null) may be read several times.
void refuseRepeatedInputs(const std::vector<NamedFile>& inputs);
