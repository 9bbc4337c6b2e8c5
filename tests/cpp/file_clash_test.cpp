// The clash check of every command and of the library's run, on one table:
// the same file by path, symbolic link or hard link clashes in both scopes;
// paths naming no file yet, "-" and character devices are where the scopes
// differ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demux/file_clash.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// One row of the table. List order matters: when two outputs name one file, the later one is
// reported as clashing with the earlier.
struct Case {
  const char* label;
  std::vector<NamedFile> inputs, outputs;
  std::string existing, planned;  // the message thrown in each scope, "" for none
};

// Puts each row through refuseClashingFiles once per scope. The rows only name paths and the loop
// creates no files, so one directory serves them all and no row affects the next.
TEST(FileClash, TableOfCases) {
  TempDir dir;
  // `fresh` is only a name and must stay uncreated: its rows expect no clash among existing files
  // but one among planned files. Creating it would make both scopes refuse.
  const std::string in = dir.file("in.fq"), out = dir.file("out.fq"), fresh = dir.file("new.fq");
  writeFile(in, "@r\nA\n+\nI\n");
  writeFile(out, "earlier");
  // `in` has to be written before this point, because link() needs an existing file to link to.
  ASSERT_EQ(symlink(in.c_str(), dir.file("soft").c_str()), 0);
  ASSERT_EQ(link(in.c_str(), dir.file("hard").c_str()), 0);
  const std::string soft = dir.file("soft"), hard = dir.file("hard");
  // Names the same place as `fresh` in a different spelling, so comparing the path strings alone
  // would not find the clash.
  const std::string dotted = dir.path() + "/./new.fq";
  // Builds the expected message with the refused output first, then the file it clashes with.
  // Paths keep the caller's spelling: the hard link row expects the path of `hard`, not of `in`.
  auto clash = [](const std::string& o, const std::string& op, const std::string& i, const std::string& ip) {
    return o + " '" + op + "' is the same file as the " + i + " '" + ip + "'";
  };
  // In "first input named", input a is `out` and input b is `in`; the output is a hard link to
  // `in`, so the message must name b although a comes first in the list.
  const std::vector<Case> cases = {
      {"apart", {{"input", in}}, {{"output", out}}, "", ""},
      {"same path", {{"input", in}}, {{"output", in}}, clash("output", in, "input", in),
       clash("output", in, "input", in)},
      {"symbolic link", {{"input", in}}, {{"output", soft}}, clash("output", soft, "input", in),
       clash("output", soft, "input", in)},
      {"hard link", {{"input", in}}, {{"output", hard}}, clash("output", hard, "input", in),
       clash("output", hard, "input", in)},
      {"first input named", {{"a", out}, {"b", in}}, {{"output", hard}}, clash("output", hard, "b", in),
       clash("output", hard, "b", in)},
      {"empty paths are none", {{"input", ""}}, {{"output", ""}, {"other", in}}, "", ""},
      {"two outputs, one file", {}, {{"first", out}, {"second", out}}, clash("second", out, "first", out),
       clash("second", out, "first", out)},
      {"two new outputs, one place", {}, {{"first", fresh}, {"second", dotted}}, "",
       clash("second", dotted, "first", fresh)},
      {"a new input and output, one place", {{"input", fresh}}, {{"output", fresh}}, "",
       clash("output", fresh, "input", fresh)},
      {"standard output twice", {}, {{"first", "-"}, {"second", "-"}}, "", ""},
      {"/dev/null twice", {}, {{"first", "/dev/null"}, {"second", "/dev/null"}}, "", ""},
      {"/dev/null read and written", {{"input", "/dev/null"}}, {{"output", "/dev/null"}},
       clash("output", "/dev/null", "input", "/dev/null"), clash("output", "/dev/null", "input", "/dev/null")},
  };
  for (const Case& c : cases) {
    for (const ClashScope scope : {ClashScope::ExistingFiles, ClashScope::PlannedFiles}) {
      const CaughtError caught = catchError([&] { refuseClashingFiles(c.inputs, c.outputs, scope); });
      const std::string& expected = scope == ClashScope::ExistingFiles ? c.existing : c.planned;
      // The kind is compared as well as the text, so the right message in another exception type
      // still fails. A row expecting "" requires both to be empty.
      EXPECT_EQ(caught.kind, expected.empty() ? "" : "runtime_error") << c.label;
      EXPECT_EQ(caught.message, expected) << c.label << (scope == ClashScope::ExistingFiles ? ", existing" : ", planned");
    }
  }
}

// Inputs given twice (read files listed twice, read 1 as read 2): the
// same file by path or link refused; paths naming no file and character
// devices left alone.
TEST(FileClash, RepeatedInputs) {
  TempDir dir;
  const std::string a = dir.file("a.fq"), b = dir.file("b.fq"), soft = dir.file("soft"), hard = dir.file("hard");
  writeFile(a, "@r\nA\n+\nI\n");
  // Same bytes as a.fq on purpose: the "two files" row passes only if files are told apart by
  // identity, not content.
  writeFile(b, "@r\nA\n+\nI\n");
  ASSERT_EQ(symlink(a.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  // The later input comes first in the message, the earlier one it repeats second.
  auto twice = [](const std::string& w, const std::string& p, const std::string& ew, const std::string& ep) {
    return w + " '" + p + "' is the same file as the " + ew + " '" + ep +
           "'; a file given twice would be read twice: give each file once";
  };
  // In the "hard link" row, `hard` links to `a`, so the check must pass over `b` and name `a`,
  // even though the two have different roles.
  const struct {
    const char* label;
    std::vector<NamedFile> inputs;
    std::string message;
  } cases[] = {
      {"two files", {{"read 1 file", a}, {"read 1 file", b}}, ""},
      {"same path", {{"read 1 file", a}, {"read 1 file", a}}, twice("read 1 file", a, "read 1 file", a)},
      {"symbolic link", {{"read 1 file", a}, {"read 1 file", soft}}, twice("read 1 file", soft, "read 1 file", a)},
      {"hard link", {{"read 1 file", b}, {"read 1 file", a}, {"read 2 file", hard}},
       twice("read 2 file", hard, "read 1 file", a)},
      {"missing twice: the reader's to report", {{"read 1 file", dir.file("no")}, {"read 1 file", dir.file("no")}}, ""},
      {"/dev/null twice", {{"read 1 file", "/dev/null"}, {"read 2 file", "/dev/null"}}, ""},
      {"empty paths are none", {{"index file", ""}, {"cell-counts file", ""}}, ""},
  };
  for (const auto& c : cases) {
    // There is no scope here, so each row is run once.
    const CaughtError caught = catchError([&] { refuseRepeatedInputs(c.inputs); });
    EXPECT_EQ(caught.kind, c.message.empty() ? "" : "runtime_error") << c.label;
    EXPECT_EQ(caught.message, c.message) << c.label;
  }
}

}  // namespace
