// Fixtures shared by the C++ tests: temporary directories, plain and gzip
// files, HDF5 barcode-position matrices and captured runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <H5Cpp.h>

#include "seqio/gzip_file_source.h"

namespace testing_support {

// A fresh directory, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// The bytes compressed as one gzip member.
// `level` as zlib takes it (-1: its default).
std::string gzipBytes(const std::string& bytes, int level = -1);
void writeGzip(const std::string& path, const std::string& bytes);
// The decompressed content of a gzip (or plain) file.
std::string readGzip(const std::string& path);

// Writes `cells` (in HDF5 delivery order) as the rank-`dims.size()` dataset
// `name` of type `type`.
void writeMatrix(const std::string& path, const std::vector<hsize_t>& dims,
                 const std::vector<uint32_t>& cells, const std::string& name = "bpMatrix_1",
                 const H5::PredType& type = H5::PredType::NATIVE_UINT32);

// The file at `path` as a byte source (plain or gzip); throws
// std::runtime_error when it cannot be opened.
std::unique_ptr<GzipFileSource> openSource(const std::string& path);

// A gzip file and the plain file of what it must decompress to.
struct GzipAndPlain {
  std::string gzip, plain;
  bool bgzf = false;  // also checked by bgzip -t
};
// The gzip readers a user has (gzip -t, zcat, bgzip -t for BGZF files,
// Python's gzip, R's gzfile), each over every file of `files`: the names of
// those that fail or read other bytes, empty when all agree.
std::vector<std::string> gzipReadersThatDisagree(const std::vector<GzipAndPlain>& files);

// Open file descriptors of this process.
int openDescriptorCount();

// What a call threw: its kind ("out_of_range", "invalid_argument",
// "interrupted" for RunInterrupted, "runtime_error", or "other" for anything else) and message ("?" for what is
// no std::exception); both empty when it returned.
struct CaughtError {
  std::string kind;
  std::string message;
};
CaughtError catchError(const std::function<void()>& body);

}  // namespace testing_support
