/*
 * Gives the C++ tests scratch directories, plain, gzip and HDF5 input files, and ways to inspect
 * what a run left behind. Helpers that cannot do their job throw std::runtime_error, so a broken
 * fixture stops a test early; openDescriptorCount returns -1 instead, and gzipReadersThatDisagree
 * names the readers that failed. Tests normally create a TempDir first, build paths with file(),
 * write inputs there, then read the results back. The gzip helpers call zlib directly, while
 * gzipReadersThatDisagree starts external programs.
 */
#include "test_support.h"

#include "demux/run_hooks.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessel-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // For an empty file this sets only the string stream's fail bit, and str() still returns "".
  content << in.rdbuf();
  return content.str();
}

std::string gzipBytes(const std::string& bytes, int level) {
  z_stream stream{};
  // 15 asks for the largest window, and adding 16 selects a gzip wrapper instead of a zlib one.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The input is compressed in one call, so the buffer must hold the whole result: anything but
  // Z_STREAM_END means it did not finish.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void writeGzip(const std::string& path, const std::string& bytes) { writeFile(path, gzipBytes(bytes)); }

std::string readGzip(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open " + path);
  std::string content;
  char chunk[65536];
  int n;
  while ((n = gzread(in, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
  // A truncated file can end with n == 0 and show its error only through gzerror, which must be
  // asked before gzclose frees the handle.
  int err = Z_OK;
  gzerror(in, &err);
  gzclose(in);
  if (n < 0 || err != Z_OK) throw std::runtime_error("corrupt gzip " + path);
  return content;
}

void writeMatrix(const std::string& path, const std::vector<hsize_t>& dims,
                 const std::vector<uint32_t>& cells, const std::string& name,
                 const H5::PredType& type) {
  H5::H5File file(path, H5F_ACC_TRUNC);
  H5::DataSpace space(static_cast<int>(dims.size()), dims.data());
  H5::DataSet dataset = file.createDataSet(name, type, space);
  // HDF5 converts from 32-bit cells to the dataset's type. `cells` must hold the product of `dims`
  // values, such as 6 for {2, 3}; when empty, the dataset is created but not written.
  if (!cells.empty()) dataset.write(cells.data(), H5::PredType::NATIVE_UINT32);
}

std::unique_ptr<GzipFileSource> openSource(const std::string& path) {
  std::string error;
  std::unique_ptr<GzipFileSource> source = GzipFileSource::open(path, error);
  if (source == nullptr) throw std::runtime_error("cannot open " + path + ": " + error);
  return source;
}

int openDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..". With descriptors 0, 1 and 2 open, the listing also shows the directory's
    // own, so 4 are counted and 3 returned.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory stream itself
}

// The first matching handler wins, so specific types stand before std::runtime_error and
// std::exception. The message is copied before the exception object goes away.
CaughtError catchError(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::out_of_range& e) {
    return {"out_of_range", e.what()};
  } catch (const std::invalid_argument& e) {
    return {"invalid_argument", e.what()};
  } catch (const RunInterrupted& e) {
    return {"interrupted", e.what()};
  } catch (const std::runtime_error& e) {
    return {"runtime_error", e.what()};
  } catch (const std::exception& e) {
    return {"other", e.what()};
  } catch (...) {
    return {"other", "?"};
  }
  return {};
}

std::vector<std::string> gzipReadersThatDisagree(const std::vector<GzipAndPlain>& files) {
  std::string shell, pairs;
  for (const GzipAndPlain& f : files) {
    // A pipeline's status is that of cmp, so gzip -t checks integrity separately. Paths are
    // single-quoted and must not contain a single quote.
    shell += "gzip -t '" + f.gzip + "' && zcat '" + f.gzip + "' | cmp -s - '" + f.plain + "' && ";
    pairs += " '" + f.gzip + "' '" + f.plain + "'";
  }
  std::string bgzf;
  for (const GzipAndPlain& f : files) {
    if (f.bgzf) bgzf += "bgzip -t '" + f.gzip + "' && ";
  }
  std::vector<std::string> failed;
  // The closing "true" completes the trailing && and makes an empty list succeed.
  if (std::system((shell + "true").c_str()) != 0) failed.push_back("gzip -t or zcat");
  if (std::system((bgzf + "true").c_str()) != 0) failed.push_back("bgzip -t");
  // any() stops at the first differing pair and gives exit status 1; an exception in Python also
  // gives a nonzero status.
  if (std::system(("python3 -c 'import gzip, sys; a = sys.argv[1:]; "
                   "sys.exit(any(gzip.open(a[i]).read() != open(a[i + 1], \"rb\").read() "
                   "for i in range(0, len(a), 2)))'" + pairs).c_str()) != 0) {
    failed.push_back("Python's gzip");
  }
  // Asking for n + 1 bytes, one more than the plain file has, exposes a reader that returns extra
  // data.
  if (std::system(("Rscript -e 'a <- commandArgs(TRUE); ok <- TRUE; "
                   "for (i in seq(1, length(a), 2)) { n <- file.size(a[i + 1]); c <- gzfile(a[i], \"rb\"); "
                   "x <- readBin(c, \"raw\", n + 1); close(c); "
                   "ok <- ok && identical(x, readBin(a[i + 1], \"raw\", n + 1)) }; "
                   "quit(status = if (ok) 0 else 1)'" + pairs + " > /dev/null 2>&1").c_str()) != 0) {
    failed.push_back("R's gzfile");
  }
  return failed;
}

}  // namespace testing_support
