// The update check against a version file served from 127.0.0.1 by the test
// itself: the offer logic over a real HTTP exchange, the offer box and the
// download page it opens.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "NewVerCheck.h"
#include "platform/VersionInfo.h"
#include "test_tools_support.h"

using sv::test::TinyHttpServer;

// Most tests put a version line into a TinyHttpServer and look at the outcome. Check covers the
// bare check by its Finished signal; the later tests use StartUpdateCheck, which takes the host
// from the settings and shows message boxes. OpenUrl has to be a slot because QDesktopServices
// calls it by name.
class UpdateCheckTest : public QObject {
  Q_OBJECT
 public slots:
  // Stands in for the browser.
  void OpenUrl(const QUrl& url) { opened.append(url); }

 private:
  // Shared by all rows, so a test that counts pages has to clear it first.
  QList<QUrl> opened;
  // Held by the object and not by one test, so it stays in force for each test that writes the
  // update host.
  std::unique_ptr<sv::test::ScopedSettingsLocation> settings;

  // The version file is searched for the name of the running program, which here is the test
  // executable. The served lines are built from it so that they still match if the executable is
  // renamed.
  static QString Name() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }
  static QString Built() {
    const sv::TPVVersion v = sv::BuiltVersion();
    return QStringLiteral("%1.%2.%3.%4").arg(v.Major).arg(v.Minor).arg(v.Release).arg(v.Build);
  }
  // Runs one check against host; gives the offer (or -1 when Finished never came).
  static int Check(const QString& host) {
    // The result has three values so that a check that never ends is not mistaken for one without
    // an offer: -1 equals neither 0 nor 1 and fails either comparison.
    sv::TPVUpdateCheck check(host, QCoreApplication::applicationFilePath());
    QSignalSpy spy(&check, &sv::TPVUpdateCheck::Finished);
    check.Start();
    if (!spy.wait(20000)) return -1;
    // The first argument of the first Finished signal is the offer flag.
    return spy.first().first().toBool() ? 1 : 0;
  }

 private slots:
  void initTestCase() {
    // Only the local server is ever asked, never through a proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    settings = std::make_unique<sv::test::ScopedSettingsLocation>();
    // Takes over http links for this process, so a page that is opened lands in the list and no
    // browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "OpenUrl");
    QCOMPARE(sv::BuiltVersion().Major, 2);
  }
  // The handler points at this object, so it is taken out before the object goes away.
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

  void offerLogic_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offer");
    const QByteArray name = Name().toLatin1();
    const QByteArray built = Built().toLatin1();
    // The line for another program comes first and has a higher version, so the check must go on
    // to the line with its own name.
    QTest::newRow("newer") << QByteArray("other;9.9.9.9\r\n" + name + ";9.0.0.0\r\n") << true;
    QTest::newRow("newer build") << QByteArray(name + ";" + built.left(built.lastIndexOf('.')) + ".9999\r\n") << true;
    QTest::newRow("same") << QByteArray(name + ";" + built + "\r\n") << false;
    QTest::newRow("older") << QByteArray(name + ";1.9.9.99\r\n") << false;
    // A version needs all four numbers; with three the line gives no offer, however high they are.
    QTest::newRow("three numbers") << QByteArray(name + ";9.0.0\r\n") << false;
    // An empty line ends the list, so a matching line after it does not count.
    QTest::newRow("after an empty line") << QByteArray("a;1.0.0.0\r\n\r\n" + name + ";9.0.0.0\r\n") << false;
    // The name is looked for anywhere in the line, so text before and after it does not prevent a
    // match.
    QTest::newRow("inside a longer name") << QByteArray("old-" + name + "-x86;9.0.0.0\r\n") << true;
    QTest::newRow("not listed") << QByteArray("other;9.0.0.0\r\n") << false;
    // 10,240 bytes of filler lines first: the line is never read.
    QByteArray filler;
    while (filler.size() < 10240) filler += QByteArray(98, 'x') + "\r\n";
    QTest::newRow("past 10240 bytes") << QByteArray(filler + name + ";9.0.0.0\r\n") << false;
    // Some 30,900 bytes follow the line. An answer over the limit is cut short but not thrown
    // away, so the line in front still counts.
    QTest::newRow("long answer, line in front") << QByteArray(name + ";9.0.0.0\r\n" + filler + filler + filler) << true;
  }
  void offerLogic() {
    QFETCH(QByteArray, body);
    QFETCH(bool, offer);
    TinyHttpServer server;
    server.body = body;
    QCOMPARE(Check(server.Host()), offer ? 1 : 0);
    // One check makes one request, with no retry.
    QCOMPARE(server.requests.size(), 1);
    const QByteArray& request = server.requests.first();
    QVERIFY2(request.startsWith("GET /download/ver.txt HTTP/1.1\r\n"), request.constData());
    // The line ends on both sides make this match the whole header, so extra text in the
    // User-Agent would fail.
    QVERIFY2(request.contains("\r\nUser-Agent: " + Name().toLatin1() + "\r\n"), request.constData());
  }

  void noFileOrNoServerGivesNoOffer() {
    TinyHttpServer server;
    server.status = "404 Not Found";
    // The body would give an offer if it were read, so only the 404 status can explain the result
    // 0.
    server.body = Name().toLatin1() + ";9.0.0.0\r\n";
    QCOMPARE(Check(server.Host()), 0);
    // Also when the error page is longer than what is read of it.
    server.body += QByteArray(20000, 'x');
    QCOMPARE(Check(server.Host()), 0);
    // A port nobody listens on.
    quint16 port = 0;
    {
      // The server is created just to obtain a free port and is destroyed at the end of the scope,
      // which leaves a port number with no listener.
      TinyHttpServer gone;
      port = gone.Port();
    }
    // The result is 0 and not -1: a refused connection must still end in Finished.
    QCOMPARE(Check(QStringLiteral("127.0.0.1:%1").arg(port)), 0);
  }

  void hostSettingMustBeAPlainHost() {
    // Each of these would change the meaning of the address if it were pasted in unchecked: a user
    // name, a path, a query, a fragment or a space. An empty host is refused too, while a port is
    // allowed.
    for (const char* bad : {"", "user@127.0.0.1", "127.0.0.1/evil", "127.0.0.1?x=1", "127.0.0.1#f", "a b"})
      QVERIFY2(!sv::UpdateUrl(QString::fromLatin1(bad), sv::kVersionFilePath).isValid(), bad);
    QCOMPARE(sv::UpdateUrl(QStringLiteral("127.0.0.1:8080"), sv::kDownloadPagePath).toString(),
             QStringLiteral("http://127.0.0.1:8080/?page_id=25"));
    // A refused host still ends the check with Finished and no offer, so a caller is not left
    // waiting.
    QCOMPARE(Check(QStringLiteral("user@127.0.0.1")), 0);
  }

  void offerBoxOpensTheDownloadPage_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
  }
  void offerBoxOpensTheDownloadPage() {
    QFETCH(bool, yes);
    TinyHttpServer server;
    server.body = Name().toLatin1() + ";9.0.0.0\r\n";
    QSettings(QString::fromLatin1(sv::kSettingsOrganization), QString::fromLatin1(sv::kSettingsApplication))
        .setValue(QString::fromLatin1(sv::kUpdateHostSetting), server.Host());
    opened.clear();
    QWidget window;
    window.show();
    QString text;
    bool answered = false;
    // Set up before the check starts, because the box opens from the event loop once the server
    // has answered.
    sv::test::OnModal<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      answered = true;
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    sv::StartUpdateCheck(&window);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    QCOMPARE(text, QStringLiteral("A new version of Strandview is available on %1. Do you want to update to the "
                                  "latest version?")
                       .arg(server.Host()));
    // The page is opened after the click has returned control, so the count is polled.
    QTRY_COMPARE(opened.size(), yes ? 1 : 0);
    if (yes) QCOMPARE(opened.first().toString(), QStringLiteral("http://%1/?page_id=25").arg(server.Host()));
  }

  // Help > Check For Updates, chosen by the user, tells how every check
  // ended, not only an offer.
  void checkAskedForTellsEveryEnd() {
    quint16 gonePort = 0;
    {
      TinyHttpServer gone;
      gonePort = gone.Port();
    }
    TinyHttpServer same;
    same.body = Name().toLatin1() + ";" + Built().toLatin1() + "\r\n";
    struct Case {
      QString host;
      QString said;
    };
    // The three cases are the ends without an offer: no host set, a host that does not answer, and
    // a server that lists the built version itself.
    for (const Case& c : {Case{QString(), QStringLiteral("No update server is set: the UpdateHost setting names none.")},
                          Case{QStringLiteral("127.0.0.1:%1").arg(gonePort),
                               QStringLiteral("The update server 127.0.0.1:%1 could not be reached.").arg(gonePort)},
                          Case{same.Host(), QStringLiteral("This is the latest version of Strandview.")}}) {
      QSettings(QString::fromLatin1(sv::kSettingsOrganization), QString::fromLatin1(sv::kSettingsApplication))
          .setValue(QString::fromLatin1(sv::kUpdateHostSetting), c.host);
      // A new window for each case takes the previous case's box with it when it is destroyed, so
      // the search below cannot find an old message.
      QWidget window;
      window.show();
      // The second argument marks a check asked for by the user; with it the ends without an offer
      // are told as well.
      sv::StartUpdateCheck(&window, true);
      QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QMessageBox*>() != nullptr, 20000);
      QCOMPARE(window.findChild<QMessageBox*>()->text(), c.said);
    }
  }

  void noHostSettingMakesNoRequest() {
    // The key is removed and not set to an empty string, which covers a user who has never had the
    // setting.
    QSettings(QString::fromLatin1(sv::kSettingsOrganization), QString::fromLatin1(sv::kSettingsApplication))
        .remove(QString::fromLatin1(sv::kUpdateHostSetting));
    QCOMPARE(sv::UpdateHost(), QString());
    QWidget window;
    sv::StartUpdateCheck(&window);
    // A running check would be a child of the window, so finding none right after the call shows
    // that none was started.
    QCOMPARE(window.findChildren<sv::TPVUpdateCheck*>().size(), 0);
  }
};

// UpdateCheckTest is declared in this .cpp, so its moc output is included here and not compiled on
// its own.
QTEST_MAIN(UpdateCheckTest)
#include "test_tools_update.moc"
