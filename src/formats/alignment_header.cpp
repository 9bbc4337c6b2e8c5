/*
 * Builds the header text through htslib and wraps a given text in BAM's binary header layout.
 * alignmentHeaderText() adds the lines to a header object in their final order and copies the
 * result out; bamHeaderBytes() needs only that text and no htslib object.
 */
#include "formats/alignment_header.h"

#include <htslib/sam.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "formats/alignment_fields.h"

namespace {

struct HeaderDeleter {
  void operator()(sam_hdr_t* h) const { sam_hdr_destroy(h); }
};

}  // namespace

std::string alignmentHeaderText(const std::string& version, const std::vector<std::string>& arguments,
                                int32_t coordDivisor, const ReadGroup* readGroup) {
  std::unique_ptr<sam_hdr_t, HeaderDeleter> header(sam_hdr_init());
  if (header == nullptr) throw std::runtime_error("cannot build the BAM header: out of memory");
  std::vector<char*> argv;
  // htslib's signature wants non-const pointers; they point into `arguments`, which must stay
  // unchanged until the command line is joined.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  std::unique_ptr<char, decltype(&std::free)> commandLine(
      stringify_argv(static_cast<int>(argv.size()), argv.data()), &std::free);
  const std::string comments = alignmentTagComments(coordDivisor);
  const std::string group = readGroup == nullptr ? std::string() : readGroupLine(*readGroup) + "\n";
  // The chain stops at the first failure, so a null command line is caught before sam_hdr_add_pg
  // would receive it. The calls also fix the order: @HD, @RG if there is one, @PG, @CO.
  if (commandLine == nullptr ||
      sam_hdr_add_line(header.get(), "HD", "VN", "1.6", "SO", "unsorted", "GO", "query", nullptr) != 0 ||
      (!group.empty() && sam_hdr_add_lines(header.get(), group.c_str(), group.size()) != 0) ||
      sam_hdr_add_pg(header.get(), "tessel", "PN", "tessel", "VN", version.c_str(), "CL",
                     commandLine.get(), nullptr) != 0 ||
      sam_hdr_add_lines(header.get(), comments.c_str(), comments.size()) != 0) {
    throw std::runtime_error("cannot build the BAM header");
  }
  const char* text = sam_hdr_str(header.get());
  if (text == nullptr) throw std::runtime_error("cannot build the BAM header");
  // The text belongs to the header object, which is destroyed on return, so it is copied.
  return std::string(text, sam_hdr_length(header.get()));
}

std::string bamHeaderBytes(const std::string& text) {
  std::string bytes = "BAM\1";
  auto put32 = [&](uint32_t v) {
    // Lowest byte first whatever the host's byte order: a length of 300 (0x12C) becomes 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(static_cast<uint32_t>(text.size()));
  bytes += text;
  put32(0);  // no reference sequences
  return bytes;
}
