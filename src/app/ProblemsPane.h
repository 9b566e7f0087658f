#pragma once
// View > Problems: the stream check's list (severity, rule, picture, offset,
// message), sortable by any column and filtered by severity. Choosing a row
// asks for its packet and the bits of the element it names.
#include <QDockWidget>
#include <QString>
#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QTreeWidget;

namespace sv {

class TStreamSession;
struct TCheckProblem;

class TProblemsPane : public QDockWidget {
  Q_OBJECT
 public:
  explicit TProblemsPane(QWidget* parent);
  void Follow(const TStreamSession* session);
  // Shows a list (the session's once its check is done).
  void SetProblems(const std::vector<TCheckProblem>& problems);
  QTreeWidget* List() const { return FList; }
  QComboBox* Filter() const { return FFilter; }

 signals:
  // A row was chosen: the packet at offset; the element's first bit in the
  // file and its width (bit -1: the picture or stream as a whole).
  void problemChosen(qint64 offset, qint64 bit, qint64 bits);
  // "3 problems found (errors). 1 note." for the status bar ("" when closed).
  void countChanged(const QString& text);

 private:
  void ApplyFilter();
  QComboBox* FFilter;
  QLabel* FState;
  QTreeWidget* FList;
};

}  // namespace sv
