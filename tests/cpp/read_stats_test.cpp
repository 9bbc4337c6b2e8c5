/*
 * Sets the ReadStats counters directly and checks the derived accuracy and report.
 */
#include "demux/read_stats.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(ReadStats, ReportOrderAndHitAccuracy) {
  ReadStats stats;
  EXPECT_EQ(stats.getHitAcc(), 0.0);  // no pair processed
  stats.totalReads = 12;
  stats.cleanHits = 7;
  stats.singleErrorHits = 2;
  stats.misses = 3;
  EXPECT_DOUBLE_EQ(stats.getHitAcc(), 0.75);
  std::ostringstream a, b;
  stats.reportStats(a);
  stats.reportStatsR(b);
  EXPECT_EQ(a.str(),
            "Total number of reads: 12\nClean hits: 7\nSingle Error hits: 2\nMisses: 3\nTotal hits: 9\n");
  EXPECT_EQ(b.str(), a.str());
  // Accuracy is not hits over totalReads: 9 / 12 would still be 0.75 here.
  stats.misses = 0;
  EXPECT_EQ(stats.getHitAcc(), 1.0);
}
