// The worker pool: every task runs once, on a worker index in range, and
// Wait returns only after all of them.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/WorkPool.h"

namespace sv {
namespace {

TEST(WorkPool, RunsEveryTaskOnceAndWaitsForAll) {
  for (int threads : {1, 2, 8}) {
    TWorkPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    std::vector<std::atomic<int>> runs(1000);
    std::atomic<bool> badWorker{false};
    for (int round = 0; round < 3; ++round) {
      for (auto& r : runs) r = 0;
      for (std::size_t i = 0; i < runs.size(); ++i)
        pool.Submit([&, i](int worker) {
          if (worker < 0 || worker >= threads) badWorker = true;
          ++runs[i];
        });
      pool.Wait();
      for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
    EXPECT_FALSE(badWorker);
  }
}

TEST(WorkPool, DestructionRunsWhatIsQueued) {
  std::atomic<int> done{0};
  {
    TWorkPool pool(2);
    for (int i = 0; i < 100; ++i) pool.Submit([&](int) { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
}

}  // namespace
}  // namespace sv
