// The program's output formats as samtools reads them: the BAM and SAM
// records hold exactly the FASTQ records' fields (name, barcode, tag, x, y,
// sequence, quality) and the cell's corrected barcode, at one thread, four
// and all, over lanes, with clean and single-error hits, whole segments
// and a FASTA read 2; plain FASTQ is the gzip FASTQ's text; the list of cells
// hit counts the records of each cell; the records a format cannot carry
// fail the run; --format and --barcodes misused are usage errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment_support.h"
#include "demux/barcode_codec.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr double kWatchdogSeconds = 120;
constexpr int kCellSide = 16;  // 16 x 16 cells of 8-base barcodes
constexpr int kPairs = 6000;   // two batches and a part

std::string randomBases(std::mt19937& random, int count, const char* alphabet = "ACGT", int letters = 4) {
  std::string s;
  for (int i = 0; i < count; ++i) s += alphabet[random() % static_cast<unsigned>(letters)];
  return s;
}

std::string randomQuality(std::mt19937& random, size_t count, char low, char high) {
  std::string q;
  for (size_t i = 0; i < count; ++i) q += static_cast<char>(low + random() % static_cast<unsigned>(high - low + 1));
  return q;
}

// What a hit's record must carry besides the FASTQ record's fields.
struct Expected {
  std::string cellBarcode;
  int errors;
  std::string read1Quality;  // of the whole read 1
};

// Read 1: a 6-base tag at 0, an 8-base barcode at 6 (--tag 0:6 --barcode
// 6:8), some further bases; qualities of every printable byte. The barcodes
// of hits are a cell's, a cell's with one base changed (one bit of its
// code), or a cell's cut to 6 bases by the read's end (cells ending in AA, so
// the cut one has the cell's code). Misses have codes that no cell's search
// reaches. Read 2: 1-60 bases of ACGTN with names of varied shape.
struct Fixture {
  std::vector<uint32_t> cells;
  std::vector<std::string> read1, read2, read2Fasta;  // one record per entry
  std::map<std::string, Expected> hits;                // by read 2's name

  Fixture() {
    std::mt19937 random(16);
    std::set<uint32_t> reached;  // the cells' codes and their one-bit variants
    std::vector<std::string> barcodes;
    while (barcodes.size() < static_cast<size_t>(kCellSide * kCellSide)) {
      std::string b = randomBases(random, 8);
      if (barcodes.size() % 16 == 0) b = b.substr(0, 6) + "AA";
      const uint32_t code = seq_to_int(b);
      bool clear = reached.count(code) == 0;
      for (int bit = 0; bit < 16 && clear; ++bit) clear = reached.count(code ^ (1u << bit)) == 0;
      if (!clear) continue;
      barcodes.push_back(b);
      reached.insert(code);
      for (int bit = 0; bit < 16; ++bit) reached.insert(code ^ (1u << bit));
    }
    for (const std::string& b : barcodes) cells.push_back(seq_to_int(b));
    for (int i = 0; i < kPairs; ++i) {
      const std::string& cell = barcodes[random() % barcodes.size()];
      const std::string tag = randomBases(random, 6);
      std::string seq1;
      Expected e{cell, 0, ""};
      const unsigned kind = random() % 20;
      if (kind < 12) {
        seq1 = tag + cell + randomBases(random, static_cast<int>(random() % 5));
      } else if (kind < 16) {
        std::string changed = cell;
        char& base = changed[random() % 8];
        const unsigned flip = random() % 2;
        // A<->C and T<->G change the low bit of the base's code, A<->T and C<->G the high one.
        if (flip == 0) base = base == 'A' ? 'C' : base == 'C' ? 'A' : base == 'T' ? 'G' : 'T';
        else base = base == 'A' ? 'T' : base == 'T' ? 'A' : base == 'C' ? 'G' : 'C';
        seq1 = tag + changed;
        e.errors = 1;
      } else if (kind < 17) {
        // A barcode cut short by the read's end fails the program's run
        // (see MateCheckTest and ProgramFaultsTest): here the cell whole,
        // the draw kept so the other pairs stay as they were.
        static_cast<void>(random() % 16);
        seq1 = tag + cell;
      } else {
        std::string miss;
        do miss = randomBases(random, 8);
        while (reached.count(seq_to_int(miss)) != 0);
        seq1 = tag + miss + "G";
        e.cellBarcode.clear();
      }
      const std::string qual1 = randomQuality(random, seq1.size(), ' ' + 1, '~');
      std::string name = "q" + std::to_string(i);
      if (i % 7 == 0) name += "/2:N:0:ACGT+" + std::to_string(i * 31);
      const std::string seq2 = randomBases(random, 1 + static_cast<int>(random() % 60), "ACGTN", 5);
      const std::string qual2 = randomQuality(random, seq2.size(), '!', '~');
      read1.push_back("@" + name + " 1:N\n" + seq1 + "\n+\n" + qual1 + "\n");
      read2.push_back("@" + name + " 2:N\n" + seq2 + "\n+\n" + qual2 + "\n");
      read2Fasta.push_back(">" + name + " 2:N\n" + seq2 + "\n");
      if (!e.cellBarcode.empty()) {
        e.read1Quality = qual1;
        hits[name] = e;
      }
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

std::string joined(const std::vector<std::string>& records, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to && i < records.size(); ++i) text += records[i];
  return text;
}

class OutputFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
    if (!haveTool("samtools")) GTEST_SKIP() << "samtools is not installed";
    const Fixture& f = fixture();
    writeMatrix(dir.file("m.h5"), {kCellSide, kCellSide, 1}, f.cells);
    // Two lanes each, cut at different pairs, gzip and plain.
    writeGzip(dir.file("a_r1.fq.gz"), joined(f.read1, 0, 2500));
    writeFile(dir.file("b_r1.fq"), joined(f.read1, 2500, kPairs));
    writeFile(dir.file("a_r2.fq"), joined(f.read2, 0, 4000));
    writeGzip(dir.file("b_r2.fq.gz"), joined(f.read2, 4000, kPairs));
    writeFile(dir.file("a_r2.fa"), joined(f.read2Fasta, 0, 4000));
    writeGzip(dir.file("b_r2.fa.gz"), joined(f.read2Fasta, 4000, kPairs));
    read1 = dir.file("a_r1.fq.gz") + "," + dir.file("b_r1.fq");
    read2 = dir.file("a_r2.fq") + "," + dir.file("b_r2.fq.gz");
  }

  std::vector<std::string> demux(const std::string& out, int threads, std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {tesselBinary(), "demux", "--read1", read1, "--read2", read2,
                                     "--matrix", dir.file("m.h5"), "--out", out, "--barcode", "6:8",
                                     "--tag", "0:6", "--threads", std::to_string(threads), "--no-progress"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  void run(const std::vector<std::string>& argv) const {
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    ASSERT_EQ(r.exitStatus, 0) << describe(r);
  }

  // The tagged FASTQ records of the run at one thread.
  std::vector<TaggedRecord> fastqRecords() {
    const std::string out = dir.file("reference.fq.gz");
    run(demux(out, 1));
    return parseTaggedFastq(readGzip(out));
  }

  // Every record of `records` (samtools view's text) carries the fields of
  // `want` in the same order, and the tags a hit gets.
  static void expectSameRecords(const std::vector<SamRecord>& records, const std::vector<TaggedRecord>& want,
                                bool read2HasQuality, const std::string& label) {
    const Fixture& f = fixture();
    ASSERT_EQ(records.size(), want.size()) << label;
    ASSERT_GT(records.size(), 4000u) << label;
    int singleErrors = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const SamRecord& r = records[i];
      const TaggedRecord& w = want[i];
      SCOPED_TRACE(label + ", record " + std::to_string(i + 1) + " (" + w.name + ")");
      ASSERT_EQ(r.columns.size(), 11u);
      EXPECT_EQ(r.columns[0], w.name);
      EXPECT_EQ(std::vector<std::string>(r.columns.begin() + 1, r.columns.begin() + 9),
                (std::vector<std::string>{"4", "*", "0", "0", "*", "*", "0", "0"}));
      EXPECT_EQ(r.columns[9], w.sequence);
      EXPECT_EQ(r.columns[10], read2HasQuality ? w.quality : "*");
      EXPECT_EQ(r.tag("CR"), w.barcode);
      EXPECT_EQ(r.tag("UR"), w.tag);
      EXPECT_EQ(r.tag("xc"), std::to_string(w.x));
      EXPECT_EQ(r.tag("yc"), std::to_string(w.y));
      const auto hit = f.hits.find(w.name);
      ASSERT_NE(hit, f.hits.end());
      EXPECT_EQ(r.tag("CB"), hit->second.cellBarcode);
      EXPECT_EQ(r.tag("xm"), std::to_string(hit->second.errors));
      EXPECT_EQ(r.tag("UY"), hit->second.read1Quality.substr(0, 6));
      EXPECT_EQ(r.tag("CY"), hit->second.read1Quality.substr(6, 8));
      // The run's read group: the lanes' sample, a_r1.fq.gz and b_r1.fq without mate and extension.
      EXPECT_EQ(r.tag("RG"), "a");
      EXPECT_EQ(r.tags.size(), 9u);
      singleErrors += hit->second.errors;
    }
    EXPECT_GT(singleErrors, 500) << label;
  }

  TempDir dir;
  std::string read1, read2;
};

TEST_F(OutputFormatsTest, RecordsCarryTheFastqRecordsFieldsAtEveryThreadCount) {
  const std::vector<TaggedRecord> want = fastqRecords();
  const std::string fastqText = readGzip(dir.file("reference.fq.gz"));
  for (const int threads : {1, 4, usableCores()}) {
    const std::string label = std::to_string(threads) + " threads";
    const std::string bam = dir.file("out.bam"), sam = dir.file("out.sam"), fq = dir.file("out.fq");
    run(demux(bam, threads));
    run(demux(sam, threads));
    run(demux(fq, threads));
    EXPECT_EQ(shell("samtools quickcheck -u " + shellQuote(bam)).exitStatus, 0) << label;
    const std::string fromBam = samtoolsView(bam);
    expectSameRecords(parseSam(fromBam), want, true, label + ", bam");
    // The SAM file is what samtools prints for the BAM, and samtools reads it.
    EXPECT_EQ(samtoolsView(sam), fromBam) << label;
    std::string samRecords;
    std::istringstream lines(readFile(sam));
    for (std::string line; std::getline(lines, line);) {
      if (line[0] != '@') samRecords += line + "\n";
    }
    EXPECT_EQ(samRecords, fromBam) << label;
    EXPECT_EQ(readFile(fq), fastqText) << label;
    if (HasFatalFailure()) return;
  }
}

TEST_F(OutputFormatsTest, HeaderSaysWhatTheRecordsHold) {
  const std::string bam = dir.file("out.bam");
  const std::vector<std::string> argv = demux(bam, 2, {"--coord-divisor", "3"});
  run(argv);
  const std::string header = samtoolsView(bam, "-H --no-PG");
  std::vector<std::string> lines;
  std::istringstream in(header);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u) << header;
  EXPECT_EQ(lines[0], "@HD\tVN:1.6\tSO:unsorted\tGO:query");
  std::string commandLine = "tessel";
  for (size_t i = 1; i < argv.size(); ++i) commandLine += " " + argv[i];
  EXPECT_EQ(lines[1], "@RG\tID:a\tSM:a\tPL:ILLUMINA");
  EXPECT_EQ(lines[2], std::string("@PG\tID:tessel\tPN:tessel\tVN:") + TESSEL_VERSION + "\tCL:" + commandLine);
  for (const char* tag : {"CR:Z", "CY:Z", "CB:Z", "UR:Z", "UY:Z", "xc:i", "yc:i", "xm:i", "xp:f"}) {
    EXPECT_NE(header.find(std::string("@CO\t") + tag), std::string::npos) << tag << "\n" << header;
  }
  EXPECT_NE(header.find("coordinate divisor 3\n"), std::string::npos) << header;
  EXPECT_EQ(lines.size(), 3u + 9u) << header;
  // The divisor reaches the records' positions.
  const std::vector<SamRecord> records = parseSam(samtoolsView(bam));
  ASSERT_FALSE(records.empty());
  for (const SamRecord& r : records) EXPECT_LT(std::stoi(r.tag("xc")), (kCellSide + 2) / 3);
}

// A FASTA read 2: records without qualities (QUAL *), where FASTQ fails.
TEST_F(OutputFormatsTest, FastaRead2GivesRecordsWithoutQualities) {
  const std::vector<TaggedRecord> want = fastqRecords();
  read2 = dir.file("a_r2.fa") + "," + dir.file("b_r2.fa.gz");
  for (const int threads : {1, 4}) {
    const std::string bam = dir.file("out.bam");
    run(demux(bam, threads));
    expectSameRecords(parseSam(samtoolsView(bam)), want, false, std::to_string(threads) + " threads");
    const ProcessResult fastq = runProcess(demux(dir.file("out.fq.gz"), threads), kWatchdogSeconds);
    EXPECT_EQ(fastq.exitStatus, 1) << describe(fastq);
    EXPECT_NE(fastq.err.find("the record has no quality line; read 2 must be FASTQ"), std::string::npos)
        << fastq.err;
  }
}

// --barcodes: a row per cell hit, its records counted, sorted by barcode,
// the same at every thread count; --stats says the format and the list.
TEST_F(OutputFormatsTest, BarcodesListCountsTheRecordsOfEachCell) {
  for (const int threads : {1, 4}) {
    const std::string bam = dir.file("out.bam"), list = dir.file("cells.tsv.gz"), stats = dir.file("s.json");
    run(demux(bam, threads, {"--barcodes", list, "--coord-divisor", "3", "--stats", stats}));
    struct Cell {
      std::string x, y;
      int reads = 0;
    };
    std::map<std::string, Cell> cells;  // std::map orders its keys byte by byte
    for (const SamRecord& r : parseSam(samtoolsView(bam))) {
      Cell& c = cells[r.tag("CB")];
      c.x = r.tag("xc");
      c.y = r.tag("yc");
      ++c.reads;
    }
    std::string want = "barcode\tx\ty\treads\n";
    for (const auto& [barcode, c] : cells) want += barcode + "\t" + c.x + "\t" + c.y + "\t" + std::to_string(c.reads) + "\n";
    EXPECT_GT(cells.size(), 200u);
    EXPECT_EQ(shell("gzip -t " + shellQuote(list)).exitStatus, 0);
    const ProcessResult text = shell("zcat " + shellQuote(list));
    EXPECT_EQ(text.out, want) << threads << " threads";
    const nlohmann::json json = nlohmann::json::parse(readFile(stats));
    EXPECT_EQ(json["format"], "bam");
    EXPECT_EQ(json["barcodes"], list);
  }
}

// The format comes from --format, else from the output's name.
TEST_F(OutputFormatsTest, FormatFromTheOptionOrTheName) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"out.bam", {}, "bam"},          {"out.SAM", {}, "sam"},
      {"out.fastq", {}, "fastq"},      {"out.fq", {}, "fastq"},
      {"out.fq.gz", {}, "fastq.gz"},   {"out.txt", {}, "fastq.gz"},
      {"out.gz", {"--format", "bam"}, "bam"}, {"out.bam", {"--format", "sam"}, "sam"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.file(c.name), stats = dir.file("s.json");
    std::vector<std::string> extra = c.extra;
    extra.insert(extra.end(), {"--stats", stats, "--max-reads", "50"});
    run(demux(out, 2, extra));
    EXPECT_EQ(nlohmann::json::parse(readFile(stats))["format"], c.format) << c.name;
    const bool readable = shell("samtools view -c " + shellQuote(out) + " >/dev/null 2>&1").exitStatus == 0;
    if (c.format == "bam" || c.format == "sam") EXPECT_TRUE(readable) << c.name;
    if (c.format == "fastq.gz") EXPECT_EQ(shell("gzip -t " + shellQuote(out)).exitStatus, 0) << c.name;
    unlink(out.c_str());
  }
}

TEST_F(OutputFormatsTest, UsageErrors) {
  struct Case {
    std::vector<std::string> extra;
    std::string barcode;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {{"--format", "cram"}, "6:8",
       "tessel demux: --format: unknown format 'cram'; give fastq.gz, fastq, bam or sam"},
      // Every run's barcode is 1 to 16 bases, so every barcode list's is.
      {{"--barcodes", dir.file("c.tsv.gz")}, "6:17",
       "tessel demux: --barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '6:17'"},
      {{"--barcodes", dir.file("c.tsv.gz")}, "6:-1",
       "tessel demux: --barcode: the length must be from 1 to 16 (the bases a barcode code holds), got '6:-1'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = demux(dir.file("out.bam"), 1, c.extra);
    argv[11] = c.barcode;
    const ProcessResult r = runProcess(argv, kWatchdogSeconds);
    EXPECT_EQ(r.exitStatus, 2) << describe(r);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    EXPECT_EQ(access(dir.file("out.bam").c_str(), F_OK), -1);
  }
}

// Hits that a BAM or SAM record cannot carry fail the run with a message
// naming the record; no output is left.
TEST_F(OutputFormatsTest, RecordsTheFormatCannotCarryFailTheRun) {
  struct Case {
    std::string name;
    std::string read2;  // the record of pair 4001 (the second lane's first)
    std::string message;
  };
  const Fixture& f = fixture();
  // Pair 4001 must be a hit for the fault to show.
  size_t k = 4000;
  while (f.hits.count(f.read2[k].substr(1, f.read2[k].find(' ') - 1)) == 0) ++k;
  const std::string longName(300, 'n');
  const std::vector<Case> cases = {
      {"name over 254 bytes", "@" + longName + "\nACGT\n+\nIIII\n",
       "cannot write read 2's record '" + longName.substr(0, 60) +
           "...' as BAM: its name has 300 bytes, more than the 254 of a query name"},
      {"quality byte outside", "@odd\nACGT\n+\nII\x7fI\n",
       "cannot write read 2's record 'odd' as BAM: its quality holds a byte outside '!'..'~'"},
      {"control byte in the name", std::string("@o\x01" "d\0e\nACGT\n+\nIIII\n", 19),
       "cannot write read 2's record 'o\\x01d\\x00e' as BAM: its name holds a byte outside '!'..'~'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> second(f.read2.begin() + 4000, f.read2.end());
    second[k - 4000] = c.read2;
    writeGzip(dir.file("b_r2.fq.gz"), joined(second, 0, second.size()));
    for (const int threads : {1, 4}) {
      // The record put in is no mate of its read 1: the names are not checked.
      const ProcessResult r =
          runProcess(demux(dir.file("out.bam"), threads, {"--no-check-names"}), kWatchdogSeconds);
      EXPECT_EQ(r.exitStatus, 1) << c.name << ": " << describe(r);
      const std::string last = "tessel: " + c.message + "\n";
      ASSERT_GE(r.err.size(), last.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << c.name;
      EXPECT_EQ(access(dir.file("out.bam").c_str(), F_OK), -1) << c.name;
    }
  }
}

}  // namespace
