// The menus' commands on their own, over a document with no main window:
// the Go menu (Find, Go To), the exports and the recent files.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <algorithm>

#include <QLineEdit>

#include "AppTestSupport.h"
#include "FindForm.h"
#include "ExportCommands.h"
#include "GoCommands.h"
#include "RecentFiles.h"
#include "document/PictureTable.h"
#include "document/StreamDocument.h"
#include "document/StreamSummary.h"

namespace sv::test {
namespace {

// The packet list's first row: where Go To and Find put the packet they select.
std::int64_t FirstRow(const StreamDocument& doc) { return doc.PackCount() > 0 ? doc.Pack(0).Offset : -1; }

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT
 private slots:
  void goMenuOverAHeadlessDocument() {
    const std::string path = Stream("prog_ipb.m2v");
    const auto bytes = ReadFileBytes(path);
    StreamDocument doc;
    doc.SetVisibleRowCount(20);
    QVERIFY(doc.LoadFile(path));
    QWidget window;
    TPictureTable noTable;  // before the scan: everything is found by scanning
    TGoCommands go(&window, doc, noTable, [&] { return FirstRow(doc); });
    QSignalSpy found(&go, &TGoCommands::bytesFound);
    QSignalSpy said(&go, &TGoCommands::message);

    const std::vector<std::uint8_t> gop = {0, 0, 1, 0xB8};
    const auto gops = Matches(bytes, gop);
    QVERIFY(gops.size() >= 2);
    QVERIFY(FindAndWait(go, gop, true));
    QVERIFY(FindAndWait(go, gop, true));  // again: from the last match
    QCOMPARE(FirstRow(doc), gops[1]);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(1).at(0).toLongLong(), gops[1]);
    QCOMPARE(found.at(1).at(1).toLongLong(), 4);
    QVERIFY(FindAndWait(go, gop, false));
    QCOMPARE(FirstRow(doc), gops[0]);
    QVERIFY(!FindAndWait(go, {0xDE, 0xAD, 0xBE, 0xEF, 0x55}, true));
    QVERIFY(said.last().at(0).toString().startsWith(QStringLiteral("DE AD BE EF 55 not found after")));

    // An offset inside a group header: the packet holding it, and the byte.
    QVERIFY(go.GoTo(QString::number(gops[1] + 5)));
    QCOMPARE(FirstRow(doc), gops[1]);
    QCOMPARE(found.last().at(0).toLongLong(), gops[1] + 5);
    // The third picture in coded order.
    const auto pictures = Matches(bytes, {0, 0, 1, 0x00});
    QVERIFY(go.GoTo(QStringLiteral("#2")));
    QCOMPARE(FirstRow(doc), pictures[2]);
    QVERIFY(!go.GoTo(QStringLiteral("abc")));
    QCOMPARE(said.last().at(0).toString(), QStringLiteral("Go To: 'abc' is no offset, #picture or time"));
  }

  // Ctrl+F is for typing: the pattern field has the keys when Find opens.
  void findDialogOpensOnThePattern() {
    TFindForm form;
    form.SetText(QStringLiteral("B8"), true, false);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.focusWidget(), static_cast<QWidget*>(form.PatternEdit()));
    QTest::keyClicks(form.focusWidget(), QStringLiteral("B3"));
    QCOMPARE(form.PatternEdit()->text(), QStringLiteral("B3"));  // the old text was selected
  }

  void exportsRefuseAHalfTableAndWriteAWholeOne() {
    const std::string path = Stream("interlaced.m2v");
    StreamDocument doc;
    doc.SetVisibleRowCount(20);
    QVERIFY(doc.LoadFile(path));
    TStreamSummary summary;
    TPictureTableBuilder builder;
    QVERIFY(SummariseStream(doc.Stream(), summary, nullptr, -1, &builder));
    std::vector<TPictureEntry> entries;
    builder.TakeSettled(entries);
    TPictureTable table;
    table.Append(std::move(entries));

    QWidget window;
    TExportCommands exports(&window, doc);
    QSignalSpy said(&exports, &TExportCommands::message);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("pictures.csv"));
    QVERIFY(!exports.ExportPictureTable(table, false, csv));
    QVERIFY(!QFile::exists(csv));
    QCOMPARE(said.last().at(0).toString(), QStringLiteral("Export Picture Table: the stream is still being scanned"));
    QVERIFY(exports.ExportPictureTable(table, true, csv));
    QCOMPARE(said.last().at(0).toString(), QStringLiteral("Picture table exported to pictures.csv"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(static_cast<std::size_t>(file.readAll().count('\n')), table.Size() + 1);
    QVERIFY(!exports.ExportPacketBytes(-1, dir.filePath(QStringLiteral("none.bin"))));
    QCOMPARE(said.last().at(0).toString(), QStringLiteral("No packet to export: select one first"));
  }

  // The newest first, once each, at most eight; a menu entry asks for its file.
  void recentFilesKeepTheNewestEight() {
    ScopedSettingsLocation settings;
    QMenu menu;
    TRecentFiles recent(&menu);
    QVERIFY(!menu.isEnabled());
    QTemporaryDir dir;
    QStringList names;
    for (int i = 0; i < 10; ++i) names << dir.filePath(QStringLiteral("%1.m2v").arg(i));
    for (const QString& name : names) recent.Remember(name);
    recent.Remember(names.at(5));
    const QStringList files = recent.Files();
    QCOMPARE(files.size(), TRecentFiles::kRecentFiles);
    QCOMPARE(files.value(0), names.at(5));
    QCOMPARE(files.value(1), names.at(9));
    QCOMPARE(files.count(names.at(5)), 1);
    QVERIFY(!files.contains(names.at(0)));
    QSignalSpy chosen(&recent, &TRecentFiles::chosen);
    menu.actions().at(1)->trigger();
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), names.at(9));
  }
};

}  // namespace sv::test

QTEST_MAIN(sv::test::CommandsTest)
#include "test_commands.moc"
