// STARsolo counts genes per barcode from the program's unaligned BAM: a
// genome of a few kilobases with three genes, written here; read pairs whose
// read 2 comes from a gene and whose read 1 carries a cell's barcode (clean
// or with one error) and a UMI; STAR reads the BAM through samtools
// (--readFilesType SAM SE) and takes the barcode and the UMI from its tags.
// The gene x barcode matrix must hold exactly the UMIs put there: by the
// barcode as read (CR) and by the cell's corrected barcode (CB).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "alignment_support.h"
#include "demux/barcode_codec.h"
#include "process_support.h"
#include "run_test_support.h"

using namespace testing_support;

namespace {

constexpr int kGenomeLength = 6000;
constexpr int kReadLength = 50;

struct Gene {
  std::string id;
  int start, end;  // 1-based, inclusive
};
const Gene kGenes[] = {{"g1", 301, 1700}, {"g2", 2301, 3700}, {"g3", 4301, 5700}};

std::string randomBases(std::mt19937& random, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "ACGT"[random() % 4];
  return s;
}

// Counts (UMIs) by barcode and gene.
using Counts = std::map<std::pair<std::string, std::string>, int>;

// The matrix of Solo.out/Gene/raw, by barcode and gene id.
Counts readSoloMatrix(const std::string& raw) {
  std::vector<std::string> genes, barcodes;
  std::ifstream features(raw + "/features.tsv"), cells(raw + "/barcodes.tsv"), matrix(raw + "/matrix.mtx");
  for (std::string line; std::getline(features, line);) genes.push_back(line.substr(0, line.find('\t')));
  for (std::string line; std::getline(cells, line);) barcodes.push_back(line);
  Counts counts;
  std::string line;
  bool sizes = false;
  while (std::getline(matrix, line)) {
    if (line.empty() || line[0] == '%') continue;
    if (!sizes) {
      sizes = true;
      continue;
    }
    std::istringstream fields(line);
    size_t gene = 0, cell = 0;
    int count = 0;
    fields >> gene >> cell >> count;
    if (gene >= 1 && gene <= genes.size() && cell >= 1 && cell <= barcodes.size() && count != 0) {
      counts[{barcodes[cell - 1], genes[gene - 1]}] += count;
    }
  }
  return counts;
}

TEST(StarSoloTest, GeneByBarcodeMatrixHoldsTheUmisOfTheReads) {
  if (tesselBinary().empty()) GTEST_SKIP() << "the tessel binary is not built";
  if (!haveTool("STAR") || !haveTool("samtools")) GTEST_SKIP() << "STAR (rna-star) or samtools is not installed";
  TempDir dir;
  std::mt19937 random(17);

  // The genome and its genes.
  const std::string genome = randomBases(random, kGenomeLength);
  std::string fasta = ">chr1\n";
  for (int i = 0; i < kGenomeLength; i += 60) fasta += genome.substr(i, 60) + "\n";
  writeFile(dir.file("chr1.fa"), fasta);
  std::string gtf;
  for (const Gene& g : kGenes) {
    gtf += "chr1\ttest\texon\t" + std::to_string(g.start) + "\t" + std::to_string(g.end) +
           "\t.\t+\t.\tgene_id \"" + g.id + "\"; transcript_id \"t" + g.id + "\"; gene_name \"" + g.id + "\";\n";
  }
  writeFile(dir.file("genes.gtf"), gtf);

  // A 4 x 4 chip of 8-base barcodes.
  std::vector<std::string> cells;
  std::set<uint32_t> codes;
  while (cells.size() < 16) {
    const std::string b = randomBases(random, 8);
    if (codes.insert(seq_to_int(b)).second) cells.push_back(b);
  }
  std::vector<uint32_t> matrix;
  for (const std::string& b : cells) matrix.push_back(seq_to_int(b));
  writeMatrix(dir.file("m.h5"), {4, 4, 1}, matrix);

  // Per cell and gene a few UMIs, each read one to three times from places
  // of the gene; a quarter of the reads with one base of the barcode changed
  // (A<->C, G<->T: one bit of the code). The UMIs of a cell and gene differ
  // in two bases at least, so no counter would merge them.
  std::map<std::tuple<std::string, std::string>, std::set<std::string>> byRead, byCell;
  std::string read1, read2;
  int pair = 0;
  for (const std::string& cell : cells) {
    for (const Gene& g : kGenes) {
      if (random() % 4 == 0) continue;  // some cells without some genes
      std::vector<std::string> umis;
      for (unsigned n = 1 + random() % 4; umis.size() < n;) {
        const std::string u = randomBases(random, 6);
        bool apart = true;
        for (const std::string& v : umis) {
          int differ = 0;
          for (int k = 0; k < 6; ++k) differ += u[k] != v[k];
          apart = apart && differ >= 2;
        }
        if (apart) umis.push_back(u);
      }
      for (const std::string& umi : umis) {
        for (unsigned copies = 1 + random() % 3; copies > 0; --copies) {
          std::string barcode = cell;
          if (random() % 4 == 0) {
            char& base = barcode[random() % 8];
            base = base == 'A' ? 'C' : base == 'C' ? 'A' : base == 'G' ? 'T' : 'G';
          }
          const int at = g.start - 1 + static_cast<int>(random() % static_cast<unsigned>(g.end - g.start + 1 - kReadLength));
          const std::string name = "p" + std::to_string(++pair);
          read1 += "@" + name + "\n" + barcode + umi + "\n+\n" + std::string(14, 'F') + "\n";
          read2 += "@" + name + "\n" + genome.substr(at, kReadLength) + "\n+\n" + std::string(kReadLength, 'F') + "\n";
          byRead[{barcode, g.id}].insert(umi);
          byCell[{cell, g.id}].insert(umi);
        }
      }
    }
  }
  writeGzip(dir.file("r1.fq.gz"), read1);
  writeGzip(dir.file("r2.fq.gz"), read2);

  const ProcessResult demux =
      runProcess({tesselBinary(), "demux", "--read1", dir.file("r1.fq.gz"), "--read2", dir.file("r2.fq.gz"),
                  "--matrix", dir.file("m.h5"), "--out", dir.file("reads.bam"), "--barcode", "0:8", "--tag",
                  "8:6", "--threads", "2"},
                 120);
  ASSERT_EQ(demux.exitStatus, 0) << describe(demux);

  const ProcessResult index = shell(
      "cd " + shellQuote(dir.path()) +
      " && mkdir genome && STAR --runMode genomeGenerate --runThreadN 2 --genomeDir genome "
      "--genomeFastaFiles chr1.fa --sjdbGTFfile genes.gtf --sjdbOverhang 49 --genomeSAindexNbases 4 "
      "--outFileNamePrefix index_ > index.log 2>&1");
  ASSERT_EQ(index.exitStatus, 0) << describe(index) << readFile(dir.file("index.log"));

  for (const std::string tags : {"CR UR", "CB UR"}) {
    SCOPED_TRACE(tags);
    const std::string prefix = tags == "CR UR" ? "cr_" : "cb_";
    const ProcessResult solo = shell(
        "cd " + shellQuote(dir.path()) +
        " && STAR --runThreadN 2 --genomeDir genome --readFilesIn reads.bam --readFilesType SAM SE "
        "--readFilesCommand samtools view --soloType CB_UMI_Simple --soloCBwhitelist None "
        "--soloInputSAMattrBarcodeSeq " + tags + " --soloInputSAMattrBarcodeQual CY UY --soloCBstart 1 --soloCBlen 8 --soloUMIstart 9 "
        "--soloUMIlen 6 --soloBarcodeReadLength 0 --soloUMIdedup Exact --soloCellFilter None "
        "--outSAMtype None --outFileNamePrefix " + prefix + " > " + prefix + "star.log 2>&1");
    ASSERT_EQ(solo.exitStatus, 0) << describe(solo) << readFile(dir.file(prefix + "star.log"));
    Counts want;
    for (const auto& [key, umis] : tags == "CR UR" ? byRead : byCell) {
      want[{std::get<0>(key), std::get<1>(key)}] = static_cast<int>(umis.size());
    }
    ASSERT_GT(want.size(), 20u);
    EXPECT_EQ(readSoloMatrix(dir.file(prefix + "Solo.out/Gene/raw")), want);
  }
}

}  // namespace
