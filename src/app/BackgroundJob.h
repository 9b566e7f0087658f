#pragma once
// The one way the window runs work off its thread (the session's scan, the
// container map, a comparison, Find, a transrate): the work gets a
// std::stop_token and a post function; what it posts runs on the owner's
// thread, in order, unless the job was stopped or started again since, so
// an old run never reaches a new file. Nothing waits in a nested event
// loop: the work posts its result, and the window goes on.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace sv {

class TBackgroundJob {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Work = std::function<void(std::stop_token stop, const Post& post)>;

  explicit TBackgroundJob(QObject* owner) : FOwner(owner) {}
  ~TBackgroundJob() {
    Stop();
    *FAlive = false;
  }
  TBackgroundJob(const TBackgroundJob&) = delete;
  TBackgroundJob& operator=(const TBackgroundJob&) = delete;

  // Stops a run still going, then runs work on a thread of its own.
  void Start(Work work) {
    Stop();
    FRunning = true;
    const std::uint64_t generation = FGeneration;
    auto alive = FAlive;
    QPointer<QObject> owner(FOwner);
    Post post = [this, owner, alive, generation](std::function<void()> fn) {
      if (!owner) return;
      QMetaObject::invokeMethod(
          owner.data(),
          [this, alive, generation, fn = std::move(fn)] {
            if (*alive && generation == FGeneration) fn();
          },
          Qt::QueuedConnection);
    };
    FThread = std::jthread([work = std::move(work), post = std::move(post)](std::stop_token stop) {
      work(stop, post);
    });
  }

  // Asks the run to stop, waits for its thread and drops what it posted
  // that has not run yet. Call on the owner's thread.
  void Stop() {
    if (FThread.joinable()) {
      FThread.request_stop();
      FThread.join();
    }
    ++FGeneration;
    FRunning = false;
  }

  // Asks the run to stop without waiting: it posts what it has as usual.
  void RequestStop() {
    if (FThread.joinable()) FThread.request_stop();
  }

  // A run was started and neither stopped nor marked finished.
  bool Running() const { return FRunning; }
  // For the work's last post: the run is over (its thread may still be
  // leaving).
  void Finished() { FRunning = false; }

 private:
  QObject* FOwner;
  std::jthread FThread;
  std::uint64_t FGeneration = 0;  // read and written on the owner's thread only
  bool FRunning = false;
  // The posted calls check it first: a job destroyed before they run does
  // nothing.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace sv
