/*
 * Parses one record per next() call, moving a shared cursor through marker, name, comment,
 * sequence and quality. The marker that ends a sequence is consumed with it, so lastHeaderChar_
 * carries it into the following call. Zero there makes next() scan for a marker first.
 */
#include "reference_reader.h"

namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int64_t ReferenceReader::readUntil(bool lineMode, std::string& target, int* delimiter,
                                   bool append) {
  if (delimiter != nullptr) *delimiter = 0;
  if (!append) target.clear();
  if (pos_ >= input_.size()) return -1;
  size_t i = pos_;
  while (i < input_.size() && !(lineMode ? input_[i] == '\n' : isSpace(static_cast<unsigned char>(input_[i])))) {
    ++i;
  }
  target.append(input_, pos_, i - pos_);
  if (i < input_.size()) {
    if (delimiter != nullptr) *delimiter = static_cast<unsigned char>(input_[i]);
    pos_ = i + 1;
  } else {
    pos_ = i;
  }
  // Tests the whole target, so "A" plus an appended "\r" becomes "A", while a lone "\r" stays.
  if (lineMode && target.size() > 1 && target.back() == '\r') target.pop_back();
  return static_cast<int64_t>(target.size());
}

ReferenceRecord ReferenceReader::next() {
  ReferenceRecord& r = record_;
  auto finish = [&](int32_t result) {
    r.result = result;
    r.lastHeaderChar = lastHeaderChar_;
    return r;
  };
  if (lastHeaderChar_ == 0) {
    int c;
    do {
      c = nextByte();
      if (c < 0) return finish(c);
    } while (c != '>' && c != '@');
    lastHeaderChar_ = c;
  }
  r.comment.clear();
  r.seq.clear();
  r.qual.clear();
  r.hasQualityLine = false;
  int delimiter = 0;
  if (readUntil(false, r.name, &delimiter, false) < 0) return finish(-1);
  // After a newline the comment stays empty; reading here would swallow the first sequence line.
  if (delimiter != '\n') readUntil(true, r.comment, nullptr, false);

  int c;
  for (;;) {
    c = nextByte();
    if (c < 0) break;
    if (c == '>' || c == '@') {
      lastHeaderChar_ = c;
      break;
    }
    if (c == '+') break;
    if (c == '\n') continue;
    r.seq.push_back(static_cast<char>(c));
    readUntil(true, r.seq, nullptr, true);
  }
  if (c != '+') return finish(static_cast<int32_t>(r.seq.size()));

  r.hasQualityLine = true;
  for (;;) {
    const int b = nextByte();
    if (b == '\n') break;
    if (b < 0) return finish(-2);
  }
  // Length, not a marker, ends the quality, so '@' may start its lines. For 4 bases, lines of 2
  // and 2 stop at 4; 2 and 3 give 5, hence -2.
  while (readUntil(true, r.qual, nullptr, true) >= 0 && r.qual.size() < r.seq.size()) {
  }
  lastHeaderChar_ = 0;
  return finish(r.qual.size() == r.seq.size() ? static_cast<int32_t>(r.seq.size()) : -2);
}
