// A file written atomically: the bytes go to a hidden temporary file beside
// the target (".<name>.tmpXXXXXX"), which is renamed onto the target only by
// commit(). Until then an existing target keeps its content, and an output
// destroyed without commit() leaves no file behind. A target that is a
// symbolic link is followed (the file it names is replaced, the link stays);
// the new file gets the mode of the file it replaces, or 0666 less the umask.
// A target that exists and is not a regular file (/dev/null, a FIFO, a
// terminal) is written directly.
#pragma once

#include <cstdint>
#include <string>

// How the program writes its files; RunDemultiplex leaves both off.
struct AtomicOutputMode {
  // commit() completes the file but leaves it at its temporary path; the
  // caller renames it onto target() (with the run's other files) or
  // removes it.
  bool held = false;
  // A name too long for ".<name>.tmpXXXXXX" gets a temporary file named
  // from its first bytes, so that every valid name can be written.
  bool fitLongNames = false;
};

class AtomicOutput {
 public:
  // Creates the temporary file (or opens a non-regular target for writing).
  // `what` names the file in messages, e.g. "output file". Throws
  // std::runtime_error "cannot open <what> '<path>': <reason>".
  AtomicOutput(const char* what, const char* path, AtomicOutputMode mode = AtomicOutputMode());
  // Writes to the process's standard output itself (through a duplicate of
  // its descriptor): nothing to rename; messages say "<what> to standard
  // output", e.g. "cannot write output to standard output: Broken pipe".
  struct StandardOutput {};
  AtomicOutput(const char* what, StandardOutput);
  // Closes the descriptor if still held and, unless committed, removes the
  // temporary file.
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // The descriptor to write to; -1 once released.
  int descriptor() const { return fd_; }
  // Hands the descriptor to a writer that closes it itself (gzdopen,
  // bgzf_dopen). Returns it; descriptor() is -1 afterwards.
  int releaseDescriptor();

  // Puts the written file in place (renames the temporary file onto the
  // target). The descriptor must have been closed: by the releasing writer,
  // or here if still held. Throws std::runtime_error
  // "cannot write <what> '<path>': <reason>". In held mode the file is
  // completed (closed) only: its temporary file stays, and is no longer
  // this object's to remove.
  void commit();

  // Throws std::runtime_error "cannot write <what> '<path>': <reason>".
  [[noreturn]] void failWrite(const std::string& reason) const;
  // Throws std::runtime_error "cannot open <what> '<path>': <reason>".
  [[noreturn]] void failOpen(const std::string& reason) const;

  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }
  bool committed() const { return committed_; }
  // Where the temporary file goes: the path, a symbolic link resolved.
  const std::string& target() const { return target_; }
  // The temporary file, empty when the target is written directly (a
  // stream: standard output, a FIFO, a device).
  const std::string& temporaryPath() const { return tempPath_; }
  // Size of the committed file in bytes (of the completed temporary file in
  // held mode); 0 before commit() or when the target is not a regular file.
  uint64_t committedSize() const { return committedSize_; }

 private:
  std::string what_;
  std::string subject_;   // "<what> '<path>'", for messages
  std::string path_;      // as given
  std::string target_;    // where the file ends up (a symbolic link resolved)
  std::string tempPath_;  // empty when writing directly
  int fd_ = -1;
  bool held_ = false;
  bool committed_ = false;
  uint64_t committedSize_ = 0;
};
