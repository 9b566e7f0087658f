#pragma once
// The picture view's worker: decodes the picture asked for and reads its
// macroblocks off the caller's thread. The newest request wins (a request
// still being decoded when a newer one comes is cancelled between two
// pictures fed to the decoder), and results of superseded requests are
// never delivered.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document/PictureTable.h"
#include "picture/PictureDecoder.h"
#include "viewer/MacroblockRecorder.h"

namespace sv {

struct TPictureResult {
  std::uint64_t request = 0;
  std::int64_t coded = -1;
  std::shared_ptr<const TDecodedPicture> picture;  // null on failure
  std::vector<TMacroblockInfo> macroblocks;        // of the coded picture (the first field of a pair)
  std::int32_t widthInMacroblocks = 0;
  std::string error;  // why there is no picture, or what was wrong with it
};

class TPictureLoader {
 public:
  // done runs on the worker thread, for the newest request only.
  using Done = std::function<void(TPictureResult&&)>;
  TPictureLoader(std::string path, Done done);
  ~TPictureLoader();
  TPictureLoader(const TPictureLoader&) = delete;
  TPictureLoader& operator=(const TPictureLoader&) = delete;

  // The stream's table in coded order; requests before it are answered with
  // an error.
  void SetPictures(std::vector<TPictureEntry> pictures);
  void SetCacheBudget(std::int64_t bytes);
  // Asks for the picture at coded index; gives the request's number.
  std::uint64_t Request(std::int64_t coded);
  // Drops what is asked and stops a decode in progress.
  void Cancel();

 private:
  void Run();

  std::string FPath;
  Done FDone;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  bool FTablePending = false;
  std::vector<TPictureEntry> FNewTable;
  std::int64_t FBudget = TPictureDecoder::kDefaultCacheBudget;
  std::uint64_t FLatest = 0;  // the newest request's number
  std::int64_t FWanted = -1;  // its picture; -1: nothing to do
  std::atomic<bool> FCancel{false};
  std::thread FThread;
};

}  // namespace sv
