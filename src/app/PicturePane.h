#pragma once
// View > Picture: the dock with the decoded picture and its overlays, and
// File > Compare With, which pairs a second stream (a transrated copy) with
// the open one picture by picture and hands its quality to whoever draws it.
#include <QDockWidget>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace sv {

class TPictureView;
class TCompareRunner;
class TStreamSession;

class TPicturePane : public QDockWidget {
  Q_OBJECT
 public:
  explicit TPicturePane(QWidget* parent);
  TPictureView* View() const { return FView; }
  TCompareRunner* Comparison() const { return FCompare; }
  // Compares the open stream (source) with path; an empty path asks with a dialog.
  void CompareWith(const QString& source, QString path);
  void StopComparing();
  // Decodes the session's stream; selected gives the packet to show first.
  void Follow(const TStreamSession* session, std::function<std::int64_t()> selected);

 signals:
  // How the comparison goes, for the graph's status line.
  void compareStatus(const QString& text);
  // What the user must read, for the status bar.
  void message(const QString& text);
  // PSNR of Y by the source's coded index (NaN: not yet; negative: identical).
  void qualityChanged(const std::vector<float>& psnrY);

 private:
  TPictureView* FView;
  TCompareRunner* FCompare;
};

}  // namespace sv
