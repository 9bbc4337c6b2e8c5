// An input file mapped whole and read-only, as the readers of the program's
// own binary files (index files, cell-counts files) take them: opened,
// checked to be a regular file that is not empty, mapped shared, and its
// descriptor closed at once. The mapping lasts as long as the object.
#pragma once

#include <cstdint>
#include <string>

class MappedFile {
 public:
  // Nothing mapped.
  MappedFile() = default;

  // Maps the file at `path`. Throws std::runtime_error "cannot use <what>
  // '<path>': <reason>", the reason the system's when the file cannot be
  // opened or examined, "Is a directory" (the system's text for EISDIR),
  // "not a regular file", "the file is empty", or "cannot map it: <the
  // system's reason>".
  static MappedFile open(const std::string& path, const std::string& what);

  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* data() const { return static_cast<const unsigned char*>(mapping_); }
  uint64_t size() const { return size_; }

  // Tells the system how the pages will be read next: each once, in order,
  // soon (as a checksum reads them), or at random (as lookups do).
  void expectReadWhole() const;
  void expectRandomReads() const;

 private:
  void* mapping_ = nullptr;
  uint64_t size_ = 0;
};
