/*
 * Asks a configured server whether a newer version exists and, if the user agrees, opens the
 * download page in the browser. StartUpdateCheck creates a TPVUpdateCheck, whose Start requests a
 * small version file; OnReadyRead gathers it up to a limit, and OnFinished judges it and emits
 * Finished once. All of this runs on the event loop, so the window stays usable while the request
 * is under way.
 */
#include "NewVerCheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include "AppSettings.h"
#include "platform/Guard.h"
#include "platform/VersionInfo.h"

namespace sv {
namespace {

// Gives up on a server that does not answer.
constexpr int kTransferTimeoutMs = 30000;

}  // namespace

QString UpdateHost() {
  QSettings settings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
  return settings.value(QString::fromLatin1(kUpdateHostSetting)).toString().trimmed();
}

// The host is parsed alone first, because once the path is appended its own extra parts could not
// be told apart. "host:8080" passes; "host/dir" and "user@host" give an empty, invalid URL.
QUrl UpdateUrl(const QString& host, const char* pathAndQuery) {
  QUrl authority(QStringLiteral("http://") + host, QUrl::StrictMode);
  if (host.isEmpty() || !authority.isValid() || authority.host().isEmpty() || !authority.userInfo().isEmpty() ||
      !authority.path().isEmpty() || authority.hasQuery() || authority.hasFragment())
    return QUrl();
  QUrl url(QStringLiteral("http://") + host + QString::fromLatin1(pathAndQuery), QUrl::StrictMode);
  return url.isValid() ? url : QUrl();
}

QString UpdateOfferText(const QString& host) {
  return QStringLiteral("A new version of Strandview is available on ") + host +
         QStringLiteral(". Do you want to update to the latest version?");
}

TPVUpdateCheck::TPVUpdateCheck(QString host, QString exePath, QObject* parent)
    : QObject(parent), FHost(std::move(host)), FExePath(std::move(exePath)) {}

void TPVUpdateCheck::Start() {
  const QUrl url = UpdateUrl(FHost, kVersionFilePath);
  if (!url.isValid()) {
    WriteErrorLine("GetPVUpdateInternetFile");
    FDone = true;
    // Queued, so that Finished comes after Start has returned, as it does with a real request.
    QMetaObject::invokeMethod(
        this, [this] { emit Finished(false); }, Qt::QueuedConnection);
    return;
  }
  FManager = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QFileInfo(FExePath).fileName());
  request.setTransferTimeout(kTransferTimeoutMs);
  FReply = FManager->get(request);
  connect(FReply, &QNetworkReply::readyRead, this, &TPVUpdateCheck::OnReadyRead);
  connect(FReply, &QNetworkReply::finished, this, &TPVUpdateCheck::OnFinished);
}

void TPVUpdateCheck::OnReadyRead() {
  if (FEnough || FReply == nullptr) return;
  // Reads no more than the room left: with a limit of 1000 and 900 bytes held, at most 100.
  FReceived += FReply->read(static_cast<qint64>(kPVVersionFileLimit) - FReceived.size());
  if (FReceived.size() >= static_cast<qsizetype>(kPVVersionFileLimit)) {
    // The rest is never looked at.
    FEnough = true;
    // abort() can emit finished at once and run OnFinished inside this call, so FEnough is set
    // before it and FReply must not be used after it.
    FReply->abort();
  }
}

// FDone lets the first call through and stops repeated ones.
void TPVUpdateCheck::OnFinished() {
  if (FDone) return;
  FDone = true;
  bool offer = false;
  Guarded("NeedToPVUpdate", [&] {
    // Takes bytes that arrived without a readyRead of their own.
    if (!FEnough) OnReadyRead();
    // Without an HTTP answer the attribute is empty and gives 0, which counts as not reached.
    // After FEnough the reply's error is ignored, since our own abort causes one.
    const int status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = status >= 200 && status < 300 && (FEnough || FReply->error() == QNetworkReply::NoError);
    // No network, no server, no version file: no offer, silently.
    if (!ok) return;
    FReached = true;
    offer = NeedToPVUpdate(FExePath.toStdString(), std::string_view(FReceived.constData(), FReceived.size()));
  });
  // Deleted later because this runs inside the reply's own signal.
  FReply->deleteLater();
  FReply = nullptr;
  emit Finished(offer);
}

// With asked set, the user hears of a missing host, an unreachable server or no newer version;
// otherwise these pass silently. An offer is shown in both cases.
void StartUpdateCheck(QWidget* mainWindow, bool asked) {
  const QString host = UpdateHost();
  auto tell = [](QWidget* window, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check For Updates"), text, QMessageBox::Ok,
                                window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  if (host.isEmpty()) {
    if (asked)
      tell(mainWindow, QStringLiteral("No update server is set: the %1 setting names none.")
                           .arg(QString::fromLatin1(kUpdateHostSetting)));
    return;
  }
  auto* check = new TPVUpdateCheck(host, QCoreApplication::applicationFilePath(), mainWindow);
  // Turns null if the window is destroyed before the answer comes.
  QPointer<QWidget> window(mainWindow);
  QObject::connect(check, &TPVUpdateCheck::Finished, check, [check, window, host, asked, tell](bool offer) {
    check->deleteLater();
    if (!offer) {
      if (asked && window)
        tell(window, check->Reached() ? QStringLiteral("This is the latest version of Strandview.")
                                      : QStringLiteral("The update server %1 could not be reached.").arg(host));
      return;
    }
    Guarded("TForm1.tmUpdateTimer", [&] {
      if (QMessageBox::question(window, QStringLiteral("Confirm"), UpdateOfferText(host),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
        QDesktopServices::openUrl(UpdateUrl(host, kDownloadPagePath));
    });
  });
  // Started after the connection is made, so that no result can be missed.
  check->Start();
}

}  // namespace sv
