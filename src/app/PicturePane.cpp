#include "PicturePane.h"

#include <QFileDialog>
#include <QFileInfo>

#include "CompareRunner.h"
#include "PictureView.h"
#include "StreamSession.h"

namespace sv {

TPicturePane::TPicturePane(QWidget* parent) : QDockWidget(QStringLiteral("Picture"), parent) {
  setObjectName(QStringLiteral("PictureDock"));
  FView = new TPictureView(this);
  setWidget(FView);
  FCompare = new TCompareRunner(this);
  connect(FCompare, &TCompareRunner::ready, this,
          [this](const QString& copy, std::vector<TPictureEntry> pictures, bool byDisplay, const QString& warning) {
            FView->SetCompare(copy, std::move(pictures), byDisplay);
            if (!warning.isEmpty()) emit message(QStringLiteral("Compare: ") + warning);
          });
  connect(FCompare, &TCompareRunner::progress, this, [this](int percent) {
    emit qualityChanged(FCompare->Quality());
    emit compareStatus(QStringLiteral("Comparing... %1%").arg(percent));
  });
  connect(FCompare, &TCompareRunner::finished, this, [this](const QString& summary) {
    emit qualityChanged(FCompare->Quality());
    emit compareStatus(summary);
    emit message(summary);
  });
  connect(FCompare, &TCompareRunner::failed, this, [this](const QString& error) {
    emit compareStatus(QStringLiteral("Compare: ") + error);
    emit message(QStringLiteral("Compare: ") + error);
    FView->SetCompare(QString(), {}, false);
  });
}

void TPicturePane::CompareWith(const QString& source, QString path) {
  if (source.isEmpty()) {
    emit message(QStringLiteral("Compare: open a stream first"));
    return;
  }
  if (path.isEmpty()) {
    path = QFileDialog::getOpenFileName(this, QStringLiteral("Compare With"), QFileInfo(source).absolutePath(),
                                        QStringLiteral("MPEG-2 video (*.m2v *.mpv *.mpg *.m2p *.es);;All files (*)"));
    if (path.isEmpty()) return;
  }
  emit qualityChanged({});
  FView->SetCompare(QString(), {}, false);
  emit compareStatus(QStringLiteral("Comparing with %1...").arg(QFileInfo(path).fileName()));
  FCompare->Start(source, path);
}

void TPicturePane::Follow(const TStreamSession* session, std::function<std::int64_t()> selected) {
  connect(session, &TStreamSession::opened, this, [this, selected](const QString& path) {
    FView->SetStream(path);
    if (selected() >= 0) FView->ShowPictureAt(selected());
  });
  // The decoder works from the whole table.
  connect(session, &TStreamSession::scanFinished, this,
          [this, session] { FView->SetPictures(session->PictureEntries()); });
  connect(session, &TStreamSession::closing, this, [this] { FView->SetStream(QString()); });
}

void TPicturePane::StopComparing() { FCompare->Stop(); }

}  // namespace sv
