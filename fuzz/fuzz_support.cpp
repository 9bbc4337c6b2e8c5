/*
 * Builds the inputs the fuzz targets feed to the readers and reads back what a run wrote. Bytes
 * are compressed in memory, placed in an anonymous file and handed out as a byte source; results
 * come back through zlib and directory listings. A failing system or zlib call here ends in the
 * same abort as a broken invariant.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "seqio/gzip_file_source.h"

namespace fuzz_support {

void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  // Aborting runs no atexit handlers, so the scratch directory stays on disk after a failure.
  std::abort();
}

namespace {

// The fastest level: the reader must see the same bytes whatever the level.
void deflateMember(const char* data, size_t size, std::string& out) {
  z_stream stream{};
  // 15 asks for the largest window, and the added 16 for a gzip header and trailer instead of
  // zlib's.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail("deflateInit2");
  }
  // Sized from deflateBound so that one Z_FINISH call can complete the member.
  std::string member(deflateBound(&stream, size) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(member.data());
  stream.avail_out = static_cast<uInt>(member.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fail("deflate");
  member.resize(stream.total_out);
  deflateEnd(&stream);
  out += member;
}

}  // namespace

std::string gzipBytes(const std::string& bytes, size_t split) {
  std::string out;
  // For 10 bytes, split 4 gives members of 4 and 6 bytes; split 10 or npos gives one, and split 0
  // an empty member first.
  if (split < bytes.size()) {
    deflateMember(bytes.data(), split, out);
    deflateMember(bytes.data() + split, bytes.size() - split, out);
  } else {
    deflateMember(bytes.data(), bytes.size(), out);
  }
  return out;
}

std::unique_ptr<ByteSource> openMemory(const std::string& bytes, uint32_t heldBack,
                                       GzipFileSource::Inflater inflater) {
  const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) fail("memfd_create");
  size_t done = 0;
  // write may take fewer bytes than asked, so it continues from what was done.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("write to memfd");
    done += static_cast<size_t>(n);
  }
  // The writes left the offset at the end.
  if (lseek(fd, 0, SEEK_SET) != 0) fail("lseek");
  std::string error;
  std::unique_ptr<GzipFileSource> source = GzipFileSource::fromDescriptor(fd, error, heldBack, inflater);
  if (source == nullptr) fail("source over memfd: " + error);
  return source;
}

std::string readGzip(const std::string& path, bool* ok) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) fail("cannot open " + path);
  std::string content;
  char chunk[16384];
  int n;
  while ((n = gzread(in, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
  int err = Z_OK;
  // Must precede gzclose, which frees the state; it reports a stream cut short, where gzread may
  // just return 0.
  gzerror(in, &err);
  gzclose(in);
  // gzread passes plain files through unchanged, so the gzip magic is checked on the raw bytes.
  const std::string raw = testing_support::readFile(path);
  *ok = n == 0 && err == Z_OK && raw.size() >= 2 && raw[0] == '\x1f' && raw[1] == '\x8b';
  return content;
}

namespace {

std::string makeScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessel-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place and needs a writable, terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) fail("mkdtemp");
  return name.data();
}

}  // namespace

const std::string& scratchDirectory() {
  static const std::string path = makeScratchDirectory();
  static const bool registered = [] {
    // Registered after path is constructed, so the handler runs before path is destroyed.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    });
    return true;
  }();
  (void)registered;
  return path;
}

std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified; callers compare with sorted lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fuzz_support
