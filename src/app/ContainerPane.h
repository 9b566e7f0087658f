#pragma once
// View > Container: the transport or program stream around the video, one
// row a PID (or stream id) with its type, packets, continuity errors,
// timestamps and rate. Double-clicking another video's row shows that video.
// A second tab lists the PCRs against their places in the file: the rate
// since the one before and how far each is from where it should be;
// double-clicking one shows its packet in the hex view.
#include <QDockWidget>
#include <memory>

class QLabel;
class QTabWidget;
class QTableView;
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
  QTableView* Pcrs() const { return FPcrs; }
  QTabWidget* Tabs() const { return FTabs; }
  QLabel* Format() const { return FFormat; }

 signals:
  // A video row other than the one shown was chosen: its PID (transport)
  // or stream id (program), the other -1.
  void videoChosen(int pid, int streamId);
  // A PCR row was chosen: where its packet lies in the file.
  void fileOffsetChosen(qint64 offset);

 private:
  QLabel* FFormat;
  QTabWidget* FTabs;
  QTreeWidget* FList;
  QTableView* FPcrs;
  class TPcrModel* FPcrModel;
  std::shared_ptr<const container::TContainerScan> FScan;
};

}  // namespace sv
