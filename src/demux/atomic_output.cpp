/*
 * Writes an output through a temporary file that replaces the target only on commit(), or directly
 * for streams and devices. An empty tempPath_ marks the direct case, and both commit() and the
 * destructor branch on it. fd_ is -1 whenever this object has no descriptor to close, and
 * committed_ ends its duty to remove the temporary file.
 */
#include "demux/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A file in the root needs its own case, since the cut below would return an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a newly created file gets: 0666 less the umask.
mode_t newFileMode() {
  // umask() reports the mask only by replacing it, so the second call restores it. A mask of 022
  // gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary file's pattern beside `target`: ".<name>.tmpXXXXXX", or,
// when `fitLongNames` and that would pass the directory's longest name, the
// same with the name cut to fit.
std::string temporaryPattern(const std::string& target, bool fitLongNames) {
  const std::string directory = directoryOf(target);
  std::string name = baseNameOf(target);
  constexpr size_t kAdded = 11;  // "." and ".tmpXXXXXX"
  if (fitLongNames) {
    long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    // With a limit of 255, names over 244 bytes are cut to 244; the comparison keeps the unsigned
    // subtraction from wrapping.
    const size_t most = static_cast<size_t>(longest) > kAdded ? static_cast<size_t>(longest) - kAdded : 1;
    if (name.size() > most) name.resize(most);
  }
  return directory + "/." + name + ".tmpXXXXXX";
}

}  // namespace

AtomicOutput::AtomicOutput(const char* what, const char* path, AtomicOutputMode outputMode)
    : what_(what), subject_(std::string(what) + " '" + path + "'"), path_(path), target_(path),
      held_(outputMode.held) {
  struct stat info;
  const bool exists = stat(path, &info) == 0;
  // Refused now, because the rename would fail only after the whole output was written.
  if (exists && S_ISDIR(info.st_mode)) failOpen(std::strerror(EISDIR));
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) failOpen(std::strerror(errno));
    return;
  }
  if (exists) {
    char resolved[PATH_MAX];
    // rename() would replace a link itself, so the file behind it becomes the target.
    if (realpath(path, resolved) != nullptr) target_ = resolved;
  }
  const std::string pattern = temporaryPattern(target_, outputMode.fitLongNames);
  // mkostemp() writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) failOpen(std::strerror(errno));
  tempPath_ = name.data();
  // mkostemp() creates the file as 0600, hence the explicit mode.
  const mode_t mode = exists ? (info.st_mode & 07777) : newFileMode();
  if (fchmod(fd_, mode) != 0) {
    // The reason is saved before close() and unlink() can change errno. Cleanup is done by hand
    // because a throwing constructor never runs the destructor.
    const std::string reason = std::strerror(errno);
    close(fd_);
    fd_ = -1;
    unlink(tempPath_.c_str());
    tempPath_.clear();
    failOpen(reason);
  }
}

AtomicOutput::AtomicOutput(const char* what, StandardOutput)
    : what_(what), subject_(std::string(what) + " to standard output"), path_("-"), target_("-") {
  fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0) failOpen(std::strerror(errno));
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

int AtomicOutput::releaseDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void AtomicOutput::failWrite(const std::string& reason) const {
  throw std::runtime_error("cannot write " + subject_ + ": " + reason);
}

void AtomicOutput::failOpen(const std::string& reason) const {
  throw std::runtime_error("cannot open " + subject_ + ": " + reason);
}

void AtomicOutput::commit() {
  if (fd_ >= 0) {
    const int fd = fd_;
    // Cleared first, so that the destructor does not close the descriptor again if failWrite()
    // throws.
    fd_ = -1;
    if (close(fd) != 0) failWrite(std::strerror(errno));
  }
  if (tempPath_.empty()) {
    committed_ = true;
    return;
  }
  if (held_) {
    committed_ = true;
    struct stat info;
    if (stat(tempPath_.c_str(), &info) == 0) committedSize_ = static_cast<uint64_t>(info.st_size);
    return;
  }
  // On failure committed_ is still false, so the destructor removes the temporary file.
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) failWrite(std::strerror(errno));
  committed_ = true;
  struct stat info;
  if (stat(target_.c_str(), &info) == 0) committedSize_ = static_cast<uint64_t>(info.st_size);
}
