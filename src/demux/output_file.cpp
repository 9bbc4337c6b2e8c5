#include "demux/output_file.h"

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

// zlib's buffer for the output stream; large writes compress in fewer calls.
constexpr unsigned kOutputBufferSize = 1u << 18;

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a newly created file gets: 0666 less the umask.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string gzReason(gzFile gz) {
  int err = Z_OK;
  const char* message = gzerror(gz, &err);
  if (err == Z_ERRNO) return std::strerror(errno);
  return message != nullptr && *message != '\0' ? message : "write failed";
}

}  // namespace

OutputFile::OutputFile(const char* path) : path_(path), target_(path) {
  auto failOpen = [&](const std::string& reason) {
    throw std::runtime_error("cannot open output file '" + path_ + "': " + reason);
  };
  struct stat info;
  const bool exists = stat(path, &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) failOpen(std::strerror(EISDIR));
  if (exists && !S_ISREG(info.st_mode)) {
    gz_ = gzopen(path, "wb");
    if (gz_ == nullptr) failOpen(errno != 0 ? std::strerror(errno) : "out of memory");
  } else {
    if (exists) {
      char resolved[PATH_MAX];
      if (realpath(path, resolved) != nullptr) target_ = resolved;
    }
    std::string pattern = directoryOf(target_) + "/." + baseNameOf(target_) + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) failOpen(std::strerror(errno));
    tempPath_ = name.data();
    const mode_t mode = exists ? (info.st_mode & 07777) : newFileMode();
    if (fchmod(fd, mode) != 0 || (gz_ = gzdopen(fd, "wb")) == nullptr) {
      const std::string reason = errno != 0 ? std::strerror(errno) : "out of memory";
      close(fd);
      unlink(tempPath_.c_str());
      tempPath_.clear();
      failOpen(reason);
    }
  }
  gzbuffer(gz_, kOutputBufferSize);
}

OutputFile::~OutputFile() {
  if (gz_ != nullptr) gzclose(gz_);
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

void OutputFile::failWrite(const std::string& reason) {
  throw std::runtime_error("cannot write output file '" + path_ + "': " + reason);
}

void OutputFile::write(const char* data, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) failWrite("record of " + std::to_string(length) + " bytes is too long");
  const int written = gzwrite(gz_, data, static_cast<unsigned>(length));
  if (written != static_cast<int>(length)) failWrite(gzReason(gz_));
}

void OutputFile::commit() {
  errno = 0;
  written_ = bytesWritten();
  const int closed = gzclose(gz_);
  gz_ = nullptr;
  if (closed != Z_OK) {
    failWrite(closed == Z_ERRNO && errno != 0 ? std::strerror(errno) : "cannot complete the gzip stream");
  }
  if (!tempPath_.empty() && std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    failWrite(std::strerror(errno));
  }
  struct stat info;
  if (!tempPath_.empty() && stat(target_.c_str(), &info) == 0) written_ = static_cast<uint64_t>(info.st_size);
  committed_ = true;
}

uint64_t OutputFile::bytesWritten() const {
  if (gz_ == nullptr) return written_;
  const z_off_t offset = gzoffset(gz_);
  return offset < 0 ? written_ : static_cast<uint64_t>(offset);
}
