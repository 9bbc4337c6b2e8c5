/*
 * Tracks the temporary files of a run and renames them onto their targets in one pass. Files come
 * in through open(), which owns the AtomicOutput, or adopt(), which keeps only the names; each
 * must be committed before publish(). The guard watches every temporary path from its entry until
 * publish() or the destructor has dealt with it.
 */
#include "cli/output_set.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

OutputSet::~OutputSet() {
  // Files opened here and not committed remove their own temporary files;
  // the others are removed here.
  for (const auto& file : opened_) {
    if (file->committed() && !file->temporaryPath().empty()) unlink(file->temporaryPath().c_str());
  }
  // Destroying the uncommitted files removes their temporaries, so this must come before the guard
  // forgets the paths.
  opened_.clear();
  for (const Completed& file : adopted_) unlink(file.temporary.c_str());
  for (const std::string& path : watched_) guard_.forgetFile(path);
}

AtomicOutput& OutputSet::open(const char* what, const std::string& path) {
  // Held by pointer, so the returned reference survives growth of the vector; it ends when
  // publish() clears the set.
  opened_.push_back(std::make_unique<AtomicOutput>(what, path.c_str(), programOutputMode()));
  AtomicOutput& file = *opened_.back();
  if (!file.temporaryPath().empty()) {
    guard_.watchFile(file.temporaryPath());
    watched_.push_back(file.temporaryPath());
  }
  return file;
}

void OutputSet::adopt(const AtomicOutput& file) {
  if (file.temporaryPath().empty()) return;
  guard_.watchFile(file.temporaryPath());
  watched_.push_back(file.temporaryPath());
  adopted_.push_back({file.what(), file.path(), file.temporaryPath(), file.target()});
}

void OutputSet::publish() {
  std::vector<Completed> files;
  // Completeness is checked for all files before the first rename, so an unfinished one leaves
  // every target untouched.
  for (const auto& file : opened_) {
    if (!file->committed()) file->failWrite("not completed");
    if (!file->temporaryPath().empty()) {
      files.push_back({file->what(), file->path(), file->temporaryPath(), file->target()});
    }
  }
  files.insert(files.end(), adopted_.begin(), adopted_.end());
  {
    const auto hold = guard_.holdInterruption();
    for (const Completed& file : files) {
      if (std::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
        // Throwing skips the clearing below, which leaves the destructor to remove the remaining
        // temporaries.
        throw std::runtime_error("cannot write " + file.what + " '" + file.path + "': " +
                                 std::strerror(errno));
      }
    }
  }
  // Renamed: nothing is left to remove (a committed file removes nothing).
  opened_.clear();
  adopted_.clear();
  for (const std::string& path : watched_) guard_.forgetFile(path);
  watched_.clear();
}
