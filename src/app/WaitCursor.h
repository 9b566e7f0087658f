#pragma once
// Shows the wait cursor while an operation reads or searches the file; the
// cursor comes back when the guard leaves scope, also after a failure.
#include <QApplication>
#include <QCursor>

namespace sv {

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace sv
