/*
 * Submit queues a task and counts it; a worker in Run takes it, runs it and counts it down, and
 * Wait sleeps until the count is zero. The queue and the counts change only under FMutex. A batch
 * must outlive its last task, because Run still counts it down after the task returns.
 */
#include "platform/WorkPool.h"

#include <algorithm>

namespace sv {

TWorkPool::TWorkPool(int threads) {
  threads = std::max(1, threads);
  FWorkers.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) FWorkers.emplace_back([this, i](std::stop_token stop) { Run(stop, i); });
}

TWorkPool::~TWorkPool() {
  Wait();
  for (auto& w : FWorkers) w.request_stop();
  FWork.notify_all();
  FWorkers.clear();  // joins
}

int TWorkPool::DefaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

void TWorkPool::Submit(Task task, TBatch* batch) {
  {
    std::lock_guard lock(FMutex);
    FQueue.emplace_back(std::move(task), batch);
    ++FPending;
    if (batch != nullptr) ++batch->pending;
  }
  FWork.notify_one();
}

void TWorkPool::Wait() {
  std::unique_lock lock(FMutex);
  FIdle.wait(lock, [this] { return FPending == 0; });
}

void TWorkPool::Wait(TBatch& batch) {
  std::unique_lock lock(FMutex);
  FIdle.wait(lock, [&batch] { return batch.pending == 0; });
}

void TWorkPool::Run(std::stop_token stop, int worker) {
  for (;;) {
    Task task;
    TBatch* batch = nullptr;
    {
      std::unique_lock lock(FMutex);
      // A stop request ends the worker only once the queue is empty.
      if (!FWork.wait(lock, stop, [this] { return !FQueue.empty(); })) return;
      task = std::move(FQueue.front().first);
      batch = FQueue.front().second;
      FQueue.pop_front();
    }
    // Runs unlocked, so a task may Submit; one that called Wait() would wait for its own count.
    task(worker);  // tasks catch their own failures
    {
      std::lock_guard lock(FMutex);
      --FPending;
      const bool batchDone = batch != nullptr && --batch->pending == 0;
      if (FPending == 0 || batchDone) FIdle.notify_all();
    }
  }
}

}  // namespace sv
