// The tools through the main window's own menus and timer: a transrated copy
// that ffmpeg decodes cleanly, a hex edit that changes exactly the chosen
// bytes of a copy of a stream (and the window showing them afterwards), and
// an update offer from a server on 127.0.0.1.
#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <filesystem>

#include "AppTestSupport.h"
#include "CompareRunner.h"
#include "HexEditForm.h"
#include "NewVerCheck.h"
#include "PacketListView.h"
#include "StreamSession.h"
#include "check/StreamCheck.h"
#include "Unit1.h"
#include "test_tools_support.h"

using sv::test::OnModal;

namespace {

QAction* MenuAction(QWidget& window, const QString& text) {
  for (QAction* a : window.findChildren<QAction*>())
    if (QString(a->text()).remove(QLatin1Char('&')) == text) return a;  // the caption as shown
  return nullptr;
}

QString TreeLine(QTreeWidget* tree, const QString& start) {
  QList<QTreeWidgetItem*> items = tree->findItems(start, Qt::MatchStartsWith | Qt::MatchRecursive);
  return items.isEmpty() ? QString() : items.first()->text(0);
}

void TypeInto(QTableView* view, const QModelIndex& index, const QString& text) {
  view->setCurrentIndex(index);
  QTest::keyClick(view, text.at(0).toLatin1());
  QWidget* editor = view->indexWidget(index);
  for (qsizetype i = 1; i < text.size() && editor != nullptr; ++i) QTest::keyClick(editor, text.at(i).toLatin1());
}

}  // namespace

class ToolsEndToEndTest : public QObject {
  Q_OBJECT
 public slots:
  void OpenUrl(const QUrl& url) { opened.append(url); }

 private:
  QList<QUrl> opened;
  std::unique_ptr<sv::test::ScopedSettingsLocation> settings;
  std::unique_ptr<sv::test::TempDir> dir;
  std::string copy;
  std::vector<std::uint8_t> original;

 private slots:
  void initTestCase() {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "OpenUrl");
  }
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

  void init() {
    settings = std::make_unique<sv::test::ScopedSettingsLocation>();
    dir = std::make_unique<sv::test::TempDir>();
    copy = dir->File("copy.m2v");
    std::filesystem::copy_file(sv::test::Stream("prog_ipb.m2v"), copy);
    original = sv::test::ReadFileBytes(copy);
  }
  void cleanup() {
    dir.reset();
    settings.reset();
  }

  void transrateFromTheToolsMenu() {
    sv::TForm1 form;
    form.show();
    QVERIFY(form.LoadFile(QString::fromStdString(copy)));
    const QString out = QString::fromStdString(dir->File("out.m2v"));
    bool missed = false;
    // Below the stream's own 1.74 Mbit/s, so that codes are cut.
    sv::test::AnswerTransrateDialogs(1500000, out, &missed);
    QAction* transrate = MenuAction(form, QStringLiteral("Transrate"));
    QVERIFY(transrate != nullptr);
    transrate->trigger();
    QVERIFY(!missed);
    // The run ends on its own, the window live meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(form.StatusBar()->currentMessage().startsWith(QStringLiteral("Transrate")), 60000);
    const auto size = std::filesystem::file_size(out.toStdString());
    QVERIFY(size > 0 && size < original.size());
    // and the copy's buffer check at the rate asked for, which it keeps
    const QString message = form.StatusBar()->currentMessage();
    QVERIFY2(message.startsWith(
                 QStringLiteral("Transrate: %1 bytes written to out.m2v. Check at 1500000 bit/s with a ").arg(size)),
             qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("-bit buffer: no problems found.")), qPrintable(message));
    // The result leads on: Compare with the Source compares the copy with the open stream.
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = form.findChild<QMessageBox*>(QStringLiteral("TransrateResult"))) != nullptr);
    QVERIFY2(box->text().contains(QStringLiteral("bytes written to out.m2v")), qPrintable(box->text()));
    QAbstractButton* compare = nullptr;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QStringLiteral("&Compare with the Source")) compare = b;
    QVERIFY(compare != nullptr);
    compare->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.Comparison()->Quality().empty() && !form.Comparison()->Running(), 60000);
    QTRY_VERIFY(form.findChild<QMessageBox*>(QStringLiteral("TransrateResult")) == nullptr);
    const auto r =
        sv::test::Run("ffmpeg -nostdin -v error -i " + sv::test::ShellQuote(out.toStdString()) + " -f null - 2>&1");
    QCOMPARE(QString::fromStdString(r.out + r.err), QString());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(sv::test::ReadFileBytes(copy) == original);
  }

  // After the scan, the dialog shows the rate measured over the whole
  // stream beside the header's: the file's bits over its pictures' time as
  // ffprobe counts them.
  void transrateDialogShowsTheMeasuredRate() {
    sv::TForm1 form;
    form.show();
    QVERIFY(form.LoadFile(QString::fromStdString(copy)));
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 20000);
    const auto probe = sv::test::Run(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,r_frame_rate "
        "-of default=nw=1:nk=1 " +
        sv::test::ShellQuote(copy));
    QCOMPARE(probe.exitCode, 0);
    const QStringList lines = QString::fromStdString(probe.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QStringList rate = lines[0].split(QLatin1Char('/'));
    const double seconds = lines[1].toDouble() * rate.value(1).toDouble() / rate.value(0).toDouble();
    const double expected = static_cast<double>(original.size()) * 8 / seconds;
    QString shown;
    sv::test::OnModal<sv::TTransrateFrm>([&](sv::TTransrateFrm* d) {
      shown = d->InputRateLabel()->text();
      d->reject();
    });
    MenuAction(form, QStringLiteral("Transrate"))->trigger();
    const QRegularExpression number(QStringLiteral("measured over the whole stream: (\\d+) bits/sec"));
    const auto match = number.match(shown);
    QVERIFY2(match.hasMatch(), qPrintable(shown));
    QVERIFY2(std::abs(match.captured(1).toDouble() - expected) < expected * 0.01, qPrintable(shown));
  }

  void hexEditFromTheToolsMenu() {
    sv::TForm1 form;
    form.show();
    QVERIFY(form.LoadFile(QString::fromStdString(copy)));
    // Row 0, selected on opening, is the sequence header at offset 0:
    // 00 00 01 B3, then horizontal_size_value (12 bits), vertical_size_value.
    QCOMPARE(form.SelectedPacketOffset(), 0);
    QVERIFY(TreeLine(form.TreeView1(), QStringLiteral("horizontal_size_value")).contains(QStringLiteral(": 352 ")));
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning() && !form.Session()->Checking(), 30000);
    auto errors = [&] {
      int n = 0;
      for (const auto& p : form.Session()->Problems()) n += p.severity == "error";
      return n;
    };
    const int errorsBefore = errors();
    bool missed = false;
    OnModal<sv::THexEditForm>(
        [&](sv::THexEditForm* d) {
          QTableView* view = d->StringGrid1();
          TypeInto(view, view->model()->index(0, 4), QStringLiteral("2D"));  // 0x160 -> 0x2D0 = 720
          TypeInto(view, view->model()->index(1, 2), QStringLiteral("9"));   // byte 18 -> 0x90
          view->setCurrentIndex(view->model()->index(0, 0));
          OnModal<QMessageBox>([](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, {}, &missed);
          d->bbtnOK()->click();
        },
        {}, &missed);
    MenuAction(form, QStringLiteral("Hex Edit"))->trigger();
    QVERIFY(!missed);

    std::vector<std::uint8_t> expected = original;
    expected[4] = 0x2D;
    expected[18] = 0x90;
    QVERIFY(sv::test::ReadFileBytes(copy) == expected);
    // The window shows the file as it now is.
    QCOMPARE(form.SelectedPacketOffset(), 0);
    QVERIFY2(TreeLine(form.TreeView1(), QStringLiteral("horizontal_size_value")).contains(QStringLiteral(": 720 ")),
             qPrintable(TreeLine(form.TreeView1(), QStringLiteral("horizontal_size_value"))));
    // The check runs again on the changed file: 352-wide slices no longer
    // cover a 720-wide picture.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning() && !form.Session()->Checking(), 30000);
    QVERIFY2(errors() > errorsBefore, qPrintable(QString::number(errors())));
  }

  void updateOfferFromTheTimer() {
    sv::test::TinyHttpServer server;
    server.body = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLatin1() + ";9.0.0.0\r\n";
    QSettings(QString::fromLatin1(sv::kSettingsOrganization), QString::fromLatin1(sv::kSettingsApplication))
        .setValue(QString::fromLatin1(sv::kUpdateHostSetting), server.Host());
    opened.clear();
    sv::TForm1 form;
    form.show();
    QVERIFY(form.CheckForUpdates());
    QVERIFY(form.UpdateTimer()->isActive());
    QCOMPARE(form.UpdateTimer()->interval(), 10000);
    bool missed = false;
    QString text;
    OnModal<QMessageBox>(
        [&](QMessageBox* b) {
          text = b->text();
          b->button(QMessageBox::Yes)->click();
        },
        {}, &missed);
    // What the timer does when it fires.
    QMetaObject::invokeMethod(form.UpdateTimer(), "timeout", Qt::DirectConnection);
    QVERIFY(!form.UpdateTimer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
    QVERIFY(!missed);
    QCOMPARE(text, sv::UpdateOfferText(server.Host()));
    QCOMPARE(opened.first(), QUrl(QStringLiteral("http://%1/?page_id=25").arg(server.Host())));
    QCOMPARE(server.requests.size(), 1);
  }
};

QTEST_MAIN(ToolsEndToEndTest)
#include "test_tools_e2e.moc"
