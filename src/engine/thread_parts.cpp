/*
 * Hands out part numbers from a shared counter, so a thread that finishes early takes the next
 * part instead of waiting. The helpers use the call's local variables by reference, so they must
 * be joined before it returns.
 */
#include "engine/thread_parts.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

PartRunner threadedPartRunner(int threads) {
  if (threads <= 1) return runPartsInOrder;
  return [threads](size_t parts, const std::function<void(size_t)>& work) {
    if (parts <= 1) return runPartsInOrder(parts, work);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    auto drain = [&]() {
      for (size_t part; !failed.load(std::memory_order_relaxed) && (part = next.fetch_add(1)) < parts;) {
        try {
          work(part);
        } catch (...) {
          const std::lock_guard<std::mutex> hold(errorLock);
          if (!error) error = std::current_exception();
          failed = true;
        }
      }
    };
    // With 8 threads and 3 parts this gives 2 helpers, the caller being the third; parts is at
    // least 2 here, so the subtraction cannot wrap.
    const size_t helpers = std::min<size_t>(static_cast<size_t>(threads), parts) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    try {
      for (size_t i = 0; i < helpers; ++i) pool.emplace_back(drain);
    } catch (...) {
      // Fewer threads than asked for: the ones started and this one finish the work.
    }
    drain();
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
  };
}
