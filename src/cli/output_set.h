// All the files of one run, put in place together or not at all: each is
// written and completed at its hidden temporary path first, and only when
// every one is complete are they renamed onto their paths. A failure before
// (a full disk under any of them) removes every temporary file, so every
// earlier file at every path stays as it was. The temporary files are
// watched by the InterruptGuard until renamed or removed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/interrupt_guard.h"
#include "demux/atomic_output.h"

// How the program's files are written: held for the set's commit, and with
// a temporary name that fits beside every valid name.
inline AtomicOutputMode programOutputMode() {
  AtomicOutputMode mode;
  mode.held = true;
  mode.fitLongNames = true;
  return mode;
}

class OutputSet {
 public:
  explicit OutputSet(InterruptGuard& guard) : guard_(guard) {}
  // Removes every temporary file not renamed into place; stops watching them.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A file of the set at `path`, created now (so a path that cannot be
  // written fails before any work) and owned by the set. Write it and call
  // its commit(), which completes it; publish() renames it. Throws as
  // AtomicOutput's constructor.
  AtomicOutput& open(const char* what, const std::string& path);

  // Takes over `file`, opened elsewhere in programOutputMode() and
  // committed (completed): from now on the set renames or removes its
  // temporary file. A file written directly (no temporary file) is ignored.
  void adopt(const AtomicOutput& file);

  // Renames every completed file onto its path, the adopted ones last; a
  // signal arriving meanwhile ends the process only after the last rename.
  // Throws std::runtime_error "cannot write <what> '<path>': <reason>" for a
  // file opened here but not committed, or a rename that fails.
  void publish();

 private:
  struct Completed {
    std::string what, path, temporary, target;
  };

  void add(const AtomicOutput& file);

  InterruptGuard& guard_;
  std::vector<std::unique_ptr<AtomicOutput>> opened_;
  std::vector<Completed> adopted_;
  std::vector<std::string> watched_;  // temporary files not yet renamed or removed
};
