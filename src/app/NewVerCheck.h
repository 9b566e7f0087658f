#pragma once
// The update check run once by the main window's tmUpdate timer: fetches the
// version file from the maker's web server without blocking the window,
// compares the version offered for this program with the executable's own
// version record, and offers to open the download page.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace sv {

// Name of the setting that holds the server: a host name or address, with an
// optional ":port" (plain HTTP).
inline constexpr char kUpdateHostSetting[] = "UpdateHost";
inline constexpr char kVersionFilePath[] = "/download/ver.txt";
inline constexpr char kDownloadPagePath[] = "/?page_id=25";

// The server from the settings store; empty when none is set (then no check
// is made).
QString UpdateHost();

// "http://" + host + pathAndQuery; an invalid URL unless host is a plain
// host[:port] (no user, path, query or fragment smuggled in through it).
QUrl UpdateUrl(const QString& host, const char* pathAndQuery);

class TPVUpdateCheck : public QObject {
  Q_OBJECT
 public:
  // exePath: the executable whose name is looked up in the version file and
  // whose record gives the local version.
  TPVUpdateCheck(QString host, QString exePath, QObject* parent = nullptr);

  // Starts the request; Finished follows once, also on any failure.
  void Start();
  const QByteArray& Received() const { return FReceived; }
  // The server answered with a version file.
  bool Reached() const { return FReached; }

 signals:
  void Finished(bool offer);

 private:
  void OnReadyRead();
  void OnFinished();

  QString FHost;
  QString FExePath;
  QNetworkAccessManager* FManager = nullptr;
  QNetworkReply* FReply = nullptr;
  QByteArray FReceived;
  bool FEnough = false;
  bool FDone = false;
  bool FReached = false;
};

// "A new version of Strandview is available on <host>. Do you want to update
// to the latest version?"
QString UpdateOfferText(const QString& host);

// The timer's check: silent unless an update is offered; on Yes the download
// page opens in the browser. asked: the user chose the command, so every
// end is told (no server set, not reached, already the latest).
void StartUpdateCheck(QWidget* mainWindow, bool asked = false);

}  // namespace sv
