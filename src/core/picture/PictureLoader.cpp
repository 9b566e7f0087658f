#include "picture/PictureLoader.h"

#include "document/PacketIndex.h"
#include "container/StreamSource.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"
#include "viewer/SliceDetails.h"

namespace sv {

TPictureLoader::TPictureLoader(std::string path, Done done) : FPath(std::move(path)), FDone(std::move(done)) {
  FThread = std::thread([this] { Run(); });
}

TPictureLoader::~TPictureLoader() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
    FCancel = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TPictureLoader::SetPictures(std::vector<TPictureEntry> pictures) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FNewTable = std::move(pictures);
    FTablePending = true;
  }
  FWake.notify_all();
}

void TPictureLoader::SetCacheBudget(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(FMutex);
  FBudget = bytes;
}

std::uint64_t TPictureLoader::Request(std::int64_t coded) {
  std::uint64_t n;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    n = ++FLatest;
    FWanted = coded;
    FCancel = true;  // the decode in progress, if any, gives way
  }
  FWake.notify_all();
  return n;
}

void TPictureLoader::Cancel() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FLatest;
    FWanted = -1;
    FCancel = true;
  }
  FWake.notify_all();
}

void TPictureLoader::Run() {
  // Its own handle (in a container, on the map the window's opened).
  TStreamSource file;
  std::string openError;
  const bool opened = file.Open(FPath, {}, openError);
  const TPacketIndex index(file);
  std::unique_ptr<TPictureDecoder> decoder;
  for (;;) {
    std::uint64_t request;
    std::int64_t coded;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FWake.wait(lock, [&] { return FStop || FTablePending || FWanted >= 0; });
      if (FStop) return;
      if (FTablePending) {
        FTablePending = false;
        if (opened) decoder = std::make_unique<TPictureDecoder>(file, std::move(FNewTable));
        FNewTable.clear();
      }
      if (decoder) decoder->SetCacheBudget(FBudget);
      if (FWanted < 0) continue;
      request = FLatest;
      coded = FWanted;
      FWanted = -1;
      FCancel = false;
    }
    TPictureResult result;
    result.request = request;
    result.coded = coded;
    if (!opened) {
      result.error = openError;
    } else if (!decoder) {
      result.error = "The picture table is not ready yet: the stream is still being scanned";
    } else {
      result.picture = decoder->Decode(coded, &FCancel);
      if (!result.picture) {
        result.error = decoder->Error();
      } else {
        result.error = result.picture->warning;
        TMacroblockRecorder recorder;
        const std::int64_t at = decoder->Entry(result.picture->coded).offset;
        if (ReadMacroblocks(index, at, recorder) == SliceDetailsResult::Decoded) {
          result.macroblocks = std::move(recorder.Macroblocks());
          result.widthInMacroblocks = recorder.WidthInMacroblocks();
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (request != FLatest) continue;  // superseded: never shown
    }
    Guarded("TPictureLoader.Done", [&] { FDone(std::move(result)); });
  }
}

}  // namespace sv
