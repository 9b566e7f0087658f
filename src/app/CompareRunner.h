#pragma once
// File > Compare With...: the per-picture PSNR of a second stream (a
// transrated copy) against the open one, computed on a thread of its own
// with its own file handles; the results come as signals on the window's
// thread, newest first, and a new comparison or Stop drops an old one.
#include <QObject>
#include <QString>
#include <cstdint>
#include <limits>
#include <vector>

#include "BackgroundJob.h"
#include "document/PictureTable.h"

namespace sv {

// One source picture's comparison: PSNR of each plane (NaN: not compared
// or not yet; negative: identical) and the copy's picture it was paired with.
struct TCompareRow {
  float y = std::numeric_limits<float>::quiet_NaN();
  float u = std::numeric_limits<float>::quiet_NaN();
  float v = std::numeric_limits<float>::quiet_NaN();
  std::int64_t codedB = -1;
};

class TCompareRunner : public QObject {
  Q_OBJECT
 public:
  explicit TCompareRunner(QObject* parent = nullptr);
  ~TCompareRunner() override;
  void Start(const QString& source, const QString& copy);
  void Stop();
  bool Running() const { return FJob.Running(); }
  // PSNR of Y by the source's coded index (NaN: not yet; negative: identical).
  const std::vector<float>& Quality() const { return FQuality; }
  // Every plane's, by the source's coded index.
  const std::vector<TCompareRow>& Rows() const { return FRows; }

 signals:
  // The copy can be compared: its pictures and how they pair (warning: about
  // counts or types, may be empty).
  void ready(const QString& copy, std::vector<sv::TPictureEntry> pictures, bool byDisplay, const QString& warning);
  void progress(int percent);
  void finished(const QString& summary);
  void failed(const QString& error);

 private:
  std::vector<float> FQuality;
  std::vector<TCompareRow> FRows;
  TBackgroundJob FJob;  // last: stopped before the rest goes
};

}  // namespace sv
