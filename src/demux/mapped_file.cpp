/*
 * Turns a path into a read-only mapping owned by one move-only object. Until the mapping exists no
 * object holds anything, so each failure after the descriptor is opened closes it before throwing.
 * A null mapping_ means nothing is owned, and the destructor, move assignment and paging hints all
 * test for it.
 */
#include "demux/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

MappedFile MappedFile::open(const std::string& path, const std::string& what) {
  auto fail = [&](const std::string& reason) {
    throw std::runtime_error("cannot use " + what + " '" + path + "': " + reason);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  struct stat info;
  if (fstat(fd, &info) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    close(fd);
    fail(std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    fail(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // mmap refuses a length of zero, so this case gets its own message.
  if (size == 0) {
    close(fd);
    fail("the file is empty");
  }
  void* mapping = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  const int error = errno;
  // The mapping outlives its descriptor, so one close serves both success and failure.
  close(fd);
  if (mapping == MAP_FAILED) fail(std::string("cannot map it: ") + std::strerror(error));
  MappedFile file;
  file.mapping_ = mapping;
  file.size_ = size;
  return file;
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) munmap(mapping_, static_cast<size_t>(size_));
}

// Emptying the source keeps its destructor from unmapping the pages taken here.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, self-assignment would unmap the pages and keep their address.
  if (this != &other) {
    if (mapping_ != nullptr) munmap(mapping_, static_cast<size_t>(size_));
    mapping_ = std::exchange(other.mapping_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// Only a hint, so madvise's result is ignored.
void MappedFile::expectReadWhole() const {
  if (mapping_ != nullptr) madvise(mapping_, static_cast<size_t>(size_), MADV_WILLNEED);
}

void MappedFile::expectRandomReads() const {
  if (mapping_ != nullptr) madvise(mapping_, static_cast<size_t>(size_), MADV_RANDOM);
}
