#pragma once
// View > Container: the transport or program stream around the video, one
// row a PID (or stream id) with its type, packets, continuity errors,
// timestamps and rate. Double-clicking another video's row shows that video.
#include <QDockWidget>
#include <memory>

class QLabel;
class QTreeWidget;

namespace sv {

namespace container {
struct TContainerScan;
}

class TContainerPane : public QDockWidget {
  Q_OBJECT
 public:
  explicit TContainerPane(QWidget* parent);
  // The open file's container (null: a bare elementary stream, or none open).
  void SetScan(std::shared_ptr<const container::TContainerScan> scan);
  QTreeWidget* List() const { return FList; }
  QLabel* Format() const { return FFormat; }

 signals:
  // A video row other than the one shown was chosen: its PID (transport)
  // or stream id (program), the other -1.
  void videoChosen(int pid, int streamId);

 private:
  QLabel* FFormat;
  QTreeWidget* FList;
  std::shared_ptr<const container::TContainerScan> FScan;
};

}  // namespace sv
