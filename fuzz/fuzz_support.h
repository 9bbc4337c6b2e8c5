// Helpers shared by the fuzz targets: gzip in memory, files, byte sources over
// memory, and the failure report that turns a broken invariant into a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seqio/byte_source.h"
#include "seqio/gzip_file_source.h"
#include "test_support.h"

namespace fuzz_support {

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);
inline void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

// `bytes` compressed as gzip; with `split` below bytes.size(), as two
// concatenated members cut at `split`.
std::string gzipBytes(const std::string& bytes, size_t split = std::string::npos);

// The reader's source over `bytes` held in an anonymous in-memory file;
// `heldBack` and `inflater` as GzipFileSource takes them.
std::unique_ptr<ByteSource> openMemory(const std::string& bytes, uint32_t heldBack = 1u << 20,
                                       GzipFileSource::Inflater inflater = GzipFileSource::Inflater::IsaL);

// Whole-file writes and reads, shared with the C++ tests; both throw on failure.
using testing_support::readFile;
using testing_support::writeFile;
// The decompressed content of a gzip file; `ok` is false if it is damaged.
std::string readGzip(const std::string& path, bool* ok);

// A fresh directory for one fuzzing process, removed at exit.
const std::string& scratchDirectory();
// Sorted names of the entries of `path`.
std::vector<std::string> entries(const std::string& path);

}  // namespace fuzz_support
