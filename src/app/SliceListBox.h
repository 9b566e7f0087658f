#pragma once
// The slice list: every click on an item and every key typed in the list
// (after the list has moved its selection) asks for the slice's details, so
// clicking the same item again rebuilds the same tree.
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <functional>

namespace sv {

class SliceListBox : public QListWidget {
 public:
  explicit SliceListBox(QWidget* parent = nullptr) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
  }
  std::function<void()> onChoose;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) && onChoose) onChoose();
  }
  void keyPressEvent(QKeyEvent* event) override {
    QListWidget::keyPressEvent(event);
    if (onChoose && (!event->text().isEmpty() || event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                     event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                     event->key() == Qt::Key_Home || event->key() == Qt::Key_End))
      onChoose();
  }
};

}  // namespace sv
