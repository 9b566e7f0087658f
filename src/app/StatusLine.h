#pragma once
// The status bar's two standing labels, the selected packet's place and the
// stream summary, fitted around the bar's message: a message is read whole,
// the place gives way to it and the summary to both (cut with an ellipsis,
// whole in its tooltip).
#include <QObject>
#include <QString>

class QLabel;
class QStatusBar;

namespace sv {

class TElidedLabel;

class TStatusLine : public QObject {
  Q_OBJECT
 public:
  explicit TStatusLine(QStatusBar* bar);
  void SetSummary(const QString& text);
  void SetPosition(const QString& text);
  QLabel* Summary() const;
  QLabel* Position() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fit();
  QStatusBar* FBar;
  TElidedLabel* FSummary;
  TElidedLabel* FPosition;
};

}  // namespace sv
