// The threaded part runner: every part run once, a build on threads equal to
// the build in order (run under ThreadSanitizer by make tsan), and a part's
// exception rethrown after every thread ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "demux/index_file.h"
#include "demux/position_index.h"
#include "engine/thread_parts.h"

namespace {

TEST(ThreadParts, EveryPartRunsOnce) {
  // Seven threads cannot share 1000 parts evenly: 142 each leaves 6 over.
  for (int threads : {1, 2, 7}) {
    // Atomic counters, so that a part handed to two threads shows as 2 and not as a lost update.
    std::vector<std::atomic<int>> runs(1000);
    threadedPartRunner(threads)(runs.size(), [&](size_t part) { ++runs[part]; });
    for (size_t p = 0; p < runs.size(); ++p) ASSERT_EQ(runs[p].load(), 1) << threads << " threads, part " << p;
  }
}

TEST(ThreadParts, ABuildOnThreadsIsTheBuildInOrder) {
  std::mt19937 rng(3);
  std::vector<uint32_t> cells(2300000);
  for (auto& c : cells) c = rng() % 8 == 0 ? 0 : static_cast<uint32_t>(rng());
  // Plants repeated codes: cell 3 takes the value of cell 0, cell 44 that of cell 6. The source
  // index is always the smaller one.
  for (size_t k = 3; k < cells.size(); k += 41) cells[k] = cells[k / 7];
  auto build = [&](const PartRunner& runParts) {
    PositionIndex::CellBuffer buffer(cells.size());
    // fromCells takes the buffer over, so each build gets its own copy of the cells.
    std::memcpy(buffer.data(), cells.data(), cells.size() * sizeof(uint32_t));
    return PositionIndex::fromCells(std::move(buffer), 4000, runParts);
  };
  const PositionIndex serial = build(runPartsInOrder);
  const PositionIndex threaded = build(threadedPartRunner(6));
  const PositionIndex::Table a = serial.table(), b = threaded.table();
  ASSERT_EQ(a.slotCount, b.slotCount);
  EXPECT_EQ(a.keys, b.keys);
  // Stricter than equal lookups: the place of a key in the table must not depend on which thread
  // came first.
  EXPECT_EQ(std::memcmp(a.slots, b.slots, a.slotCount * PositionIndex::kSlotBytes), 0);
  const uint64_t bytes = a.slotCount * PositionIndex::kSlotBytes;
  EXPECT_EQ(checksumInParts(b.slots, bytes, threadedPartRunner(6)), checksumInParts(a.slots, bytes, runPartsInOrder));
}

TEST(ThreadParts, APartsExceptionIsRethrownAfterTheOthersEnded) {
  std::atomic<int> running{0}, ended{0};
  EXPECT_THROW(threadedPartRunner(4)(64, [&](size_t part) {
                 ++running;
                 if (part == 5) {
                   // The throw skips the decrement below, so this part takes itself off the count
                   // first; otherwise running would end at 1.
                   --running;
                   throw std::runtime_error("part 5");
                 }
                 --running;
                 ++ended;
               }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  // Part 5 never reaches the increment, so 63 is the most possible. Fewer is accepted too, as
  // parts not yet started may be dropped after the failure.
  EXPECT_LE(ended.load(), 63);
}

}  // namespace
