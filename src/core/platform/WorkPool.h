#pragma once
// A fixed set of worker threads taking tasks from one queue. A task gets the
// index of the worker that runs it (0 .. Threads() - 1), so that it can use
// that worker's own scratch objects without locking.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sv {

class TWorkPool {
 public:
  using Task = std::function<void(int worker)>;
  // Tasks that can be waited for apart from the others (guarded by the
  // pool; give the same batch to Submit and Wait).
  struct TBatch {
    std::int64_t pending = 0;
  };

  explicit TWorkPool(int threads);
  // Runs what is queued, then stops the workers.
  ~TWorkPool();
  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

  int Threads() const { return static_cast<int>(FWorkers.size()); }
  void Submit(Task task, TBatch* batch = nullptr);
  // Returns once every task submitted so far has finished.
  void Wait();
  // Returns once every task of the batch has finished.
  void Wait(TBatch& batch);

  // The number of cores, at least 1.
  static int DefaultThreads();

 private:
  void Run(std::stop_token stop, int worker);

  std::mutex FMutex;
  std::condition_variable_any FWork;
  std::condition_variable FIdle;
  std::deque<std::pair<Task, TBatch*>> FQueue;
  std::int64_t FPending = 0;  // queued or running
  std::vector<std::jthread> FWorkers;
};

}  // namespace sv
