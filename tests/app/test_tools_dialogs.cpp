// The bitrate dialog and the Hex Edit dialog driven as a user would: typed
// keys, buttons, and the message boxes they lead to, on copies of a stream.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "HexEditForm.h"
#include "TransrateForm.h"
#include "platform/DebugOutput.h"
#include "platform/FileStream.h"
#include "test_tools_support.h"

using sv::test::OnModal;

namespace {

// Types text into a grid cell the way the keyboard does: the first key opens
// the editor, the rest go to it.
void TypeInto(QTableView* view, const QModelIndex& index, const QString& text) {
  view->setCurrentIndex(index);
  QTest::keyClick(view, text.at(0).toLatin1());
  QWidget* editor = view->indexWidget(index);
  QVERIFY(editor != nullptr);
  for (qsizetype i = 1; i < text.size(); ++i) QTest::keyClick(editor, text.at(i).toLatin1());
}

// A fresh copy of a generated stream.
struct StreamCopy {
  sv::test::TempDir dir;
  std::string path;
  std::vector<std::uint8_t> original;
  explicit StreamCopy(const char* name) {
    path = dir.File(name);
    std::filesystem::copy_file(sv::test::Stream(name), path);
    original = sv::test::ReadFileBytes(path);
  }
};

}  // namespace

class ToolsDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  void bitrateDialogLayout() {
    sv::TTransrateFrm dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Transrate"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Output Max Bitrate"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("Label2"))->text(), QStringLiteral("bits/sec"));
    QSpinBox* spin = dialog.SpinEdit641();
    QCOMPARE(spin->minimum(), 1500000);
    QCOMPARE(spin->maximum(), 50000000);
    QCOMPARE(spin->singleStep(), 1);
    QCOMPARE(spin->value(), 5000000);
    QCOMPARE(dialog.BitBtn1()->text(), QStringLiteral("OK"));
    QVERIFY(dialog.BitBtn1()->isDefault());
    QCOMPARE(dialog.BitBtn2()->text(), QStringLiteral("Cancel"));
  }

  void bitrateDialogAnswers_data() {
    QTest::addColumn<QString>("typed");  // empty: leave the value as it is
    QTest::addColumn<int>("upArrows");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("bitrate");
    QTest::newRow("default") << QString() << 0 << true << 5000000;
    QTest::newRow("typed") << QStringLiteral("7250000") << 0 << true << 7250000;
    QTest::newRow("typed below the minimum") << QStringLiteral("1000") << 0 << true << 1500000;
    QTest::newRow("arrow steps by one") << QString() << 3 << true << 5000003;
    QTest::newRow("cancel") << QStringLiteral("7250000") << 0 << false << 0;
  }
  void bitrateDialogAnswers() {
    QFETCH(QString, typed);
    QFETCH(int, upArrows);
    QFETCH(bool, ok);
    QFETCH(int, bitrate);
    bool missed = false;
    OnModal<sv::TTransrateFrm>(
        [&](sv::TTransrateFrm* d) {
          // Each run starts from the default.
          QCOMPARE(d->SpinEdit641()->value(), 5000000);
          QLineEdit* edit = d->SpinEdit641()->findChild<QLineEdit*>();
          if (!typed.isEmpty()) {
            edit->selectAll();
            QTest::keyClicks(edit, typed);
          }
          for (int i = 0; i < upArrows; ++i) QTest::keyClick(d->SpinEdit641(), Qt::Key_Up);
          if (ok)
            QTest::keyClick(edit, Qt::Key_Return);  // the default button
          else
            d->BitBtn2()->click();
        },
        {}, &missed);
    std::int32_t got = 0;
    QCOMPARE(sv::GetOutputMaxBitrate(nullptr, got), ok);
    QVERIFY(!missed);
    if (ok) QCOMPARE(got, bitrate);
  }

  // The options the CLI has, and the floor measured from the stream: a
  // rate below it is said to be out of reach, with a rate to use instead.
  void bitrateDialogOptionsAndFloor() {
    sv::TTransrateFrm dialog;
    dialog.show();
    QVERIFY(dialog.FloorLabel()->isHidden());
    dialog.MethodBox()->setCurrentIndex(1);
    dialog.ThreadsBox()->setValue(3);
    dialog.StatsEdit()->setText(QStringLiteral(" groups.csv "));
    dialog.SpinEdit641()->setValue(2000000);
    sv::TTransrateOptions o = dialog.Options();
    QCOMPARE(o.bitrate, std::int64_t{2000000});
    QVERIFY(o.method == sv::TTransrateMethod::Rank);
    QCOMPARE(o.threads, 3);
    QCOMPARE(o.statsPath, std::string("groups.csv"));
    QVERIFY(!dialog.RequantiseBox()->isEnabled());  // the rank method does not requantise
    dialog.MethodBox()->setCurrentIndex(0);
    QVERIFY(dialog.Options().method == sv::TTransrateMethod::RateDistortion);
    QVERIFY(dialog.RequantiseBox()->isEnabled());
    QVERIFY(dialog.Options().requantise);
    dialog.RequantiseBox()->setChecked(false);
    QVERIFY(!dialog.Options().requantise);
    // Leaving out null packets is offered for a transport stream only.
    QVERIFY(dialog.DropNullBox()->isHidden());
    dialog.SetTransport(true);
    dialog.DropNullBox()->setChecked(true);
    QVERIFY(dialog.Options().dropNull);
    dialog.SetTransport(false);
    QVERIFY(!dialog.Options().dropNull);
    QCOMPARE(dialog.ThreadsBox()->text(), QStringLiteral("3"));
    dialog.ThreadsBox()->setValue(0);
    QCOMPARE(dialog.ThreadsBox()->text(), QStringLiteral("One per core"));

    sv::TTransrateFloor floor;
    floor.known = true;
    floor.bitrate = 2345678;
    dialog.SetFloor(floor);
    QVERIFY(dialog.FloorLabel()->isVisible());
    QVERIFY(dialog.FloorLabel()->text().contains(QStringLiteral("below what dropping codes can reach")));
    QVERIFY(dialog.FloorLabel()->text().contains(QStringLiteral("2345678")));
    QVERIFY(dialog.UseFloorButton()->isVisible());
    QCOMPARE(dialog.UseFloorButton()->text(), QStringLiteral("&Use 2600000 bits/sec"));
    sv::test::Screenshot(&dialog, "transrate-dialog-below-floor.png");
    dialog.UseFloorButton()->click();
    QCOMPARE(dialog.SpinEdit641()->value(), 2600000);
    QVERIFY(dialog.UseFloorButton()->isHidden());
    QVERIFY(!dialog.FloorLabel()->text().contains(QStringLiteral("below")));
  }

  // The floor comes from the stream in the background while the dialog is
  // open.
  void bitrateDialogMeasuresTheFloor() {
    sv::TTransrateFrm dialog;
    dialog.show();
    dialog.StartFloorEstimate(QString::fromStdString(sv::test::Stream("noise_hi.m2v")));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Floor().known, 60000);
    QVERIFY(dialog.Floor().bitrate > 0);
    // At or below what the rank method reaches with every level cut.
    {
      sv::FileStream input;
      QVERIFY(input.Open(sv::test::Stream("noise_hi.m2v"), sv::FileStream::Mode::ReadOnly));
      sv::test::TempDir dir;
      sv::TTransrateOptions options;
      options.method = sv::TTransrateMethod::Rank;
      options.bitrate = 1;
      const sv::TTransrateResult cut = sv::RunTransrate(input, dir.File("cut.m2v"), options);
      QVERIFY(cut.status == sv::TTransrateResult::Status::Done);
      QVERIFY(dialog.Floor().bitrate <= cut.AchievedBitrate() + 1);
    }
    // Measured once per file: the next dialog has it at once.
    sv::TTransrateFrm again;
    again.StartFloorEstimate(QString::fromStdString(sv::test::Stream("noise_hi.m2v")));
    QVERIFY(again.Floor().known);
    QCOMPARE(again.Floor().bitrate, dialog.Floor().bitrate);
  }

  void hexGridShowsThePacketBytes() {
    StreamCopy copy("prog_ipb.m2v");
    sv::FileStream stream;
    QVERIFY(stream.Open(copy.path, sv::FileStream::Mode::ReadWrite));
    // 17 bytes from 0x25: two rows, the second with one byte.
    sv::THexEditForm form(stream, 0x25, 17, QStringLiteral(" - test"));
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Hex Edit - test"));
    QAbstractItemModel* m = form.StringGrid1()->model();
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->columnCount(), 17);
    QCOMPARE(m->headerData(0, Qt::Vertical).toString(), QStringLiteral("0x0000000000000025"));
    QCOMPARE(m->headerData(1, Qt::Vertical).toString(), QStringLiteral("0x0000000000000035"));
    for (int i = 0; i < 17; ++i) {
      const QString hex = QStringLiteral("%1").arg(copy.original[0x25 + i], 2, 16, QLatin1Char('0')).toUpper();
      QCOMPARE(m->index(i / 16, i % 16).data().toString(), hex);
    }
    QVERIFY(m->flags(m->index(1, 0)) & Qt::ItemIsEditable);
    for (int c = 1; c < 16; ++c) {
      QCOMPARE(m->index(1, c).data().toString(), QString());
      QCOMPARE(m->flags(m->index(1, c)), Qt::ItemFlags(Qt::NoItemFlags));
    }
    QVERIFY(!(m->flags(m->index(0, 16)) & Qt::ItemIsSelectable));
    QCOMPARE(form.bbtnOK()->text(), QStringLiteral("Save Changes"));
    QCOMPARE(form.bbtnCancel()->text(), QStringLiteral("Cancel"));
  }

  void hexGridTyping_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("red");
    QTest::newRow("single digit") << QStringLiteral("5") << QStringLiteral("50") << true;
    QTest::newRow("blank then digit") << QStringLiteral(" 5") << QStringLiteral("05") << true;
    QTest::newRow("bad first character") << QStringLiteral("G1") << QStringLiteral("00") << true;
    QTest::newRow("lower case") << QStringLiteral("c3") << QStringLiteral("C3") << true;
    QTest::newRow("original value") << QStringLiteral("b3") << QStringLiteral("B3") << false;
  }
  void hexGridTyping() {
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(bool, red);
    StreamCopy copy("prog_ipb.m2v");
    sv::FileStream stream;
    QVERIFY(stream.Open(copy.path, sv::FileStream::Mode::ReadWrite));
    sv::THexEditForm form(stream, 0, 64, QString());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTableView* view = form.StringGrid1();
    const QModelIndex cell = view->model()->index(0, 3);  // B3 of the first start code
    TypeInto(view, cell, keys);
    view->setCurrentIndex(view->model()->index(2, 2));
    QCOMPARE(cell.data().toString(), shown);
    QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>() == QColor(Qt::red), red);
    QCOMPARE(form.Cells().ChangedCells().size(), red ? 1u : 0u);
  }

  void hexSave_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("yes") << QStringLiteral("yes");
    QTest::newRow("no") << QStringLiteral("no");
    QTest::newRow("nothing changed") << QStringLiteral("none");
    QTest::newRow("read-only") << QStringLiteral("readonly");
    QTest::newRow("write fails") << QStringLiteral("fail");
    QTest::newRow("cancel") << QStringLiteral("cancel");
  }
  void hexSave() {
    QFETCH(QString, mode);
    StreamCopy copy("prog_ipb.m2v");
    sv::FileStream stream;
    QVERIFY(
        stream.Open(copy.path, mode == "readonly" ? sv::FileStream::Mode::ReadOnly : sv::FileStream::Mode::ReadWrite));
    const std::int64_t offset = 0x100;
    QString message;
    bool missed = false;
    OnModal<sv::THexEditForm>(
        [&](sv::THexEditForm* form) {
          QTableView* view = form->StringGrid1();
          if (mode == "readonly") {
            // Said when the dialog opens, and nothing can be typed.
            auto* banner = form->findChild<QLabel*>(QStringLiteral("ReadOnlyBanner"));
            QVERIFY(banner != nullptr && banner->isVisible());
            message = banner->text();
            view->setCurrentIndex(view->model()->index(0, 0));
            QTest::keyClick(view, 'A');
            QVERIFY(view->indexWidget(view->model()->index(0, 0)) == nullptr);  // no editor opens
            QCOMPARE(form->Cells().ChangedCells().size(), 0u);
            QVERIFY(!form->bbtnOK()->isEnabled());
            form->bbtnCancel()->click();
            return;
          }
          if (mode != "none") {
            TypeInto(view, view->model()->index(0, 0), QStringLiteral("AB"));  // 0x100
            TypeInto(view, view->model()->index(2, 15), QStringLiteral("7"));  // 0x12F -> 0x70
            view->setCurrentIndex(view->model()->index(1, 1));
          }
          if (mode == "fail") std::filesystem::resize_file(copy.path, offset + 0x20);  // 0x12F is gone
          if (mode == "cancel") {
            // Changes not saved: asked first, and discarded.
            OnModal<QMessageBox>([](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, {}, &missed);
            form->bbtnCancel()->click();
            return;
          }
          OnModal<QMessageBox>(
              [&](QMessageBox* box) {
                message = box->text();
                if (box->button(QMessageBox::Yes) != nullptr) {
                  if (mode == "fail") {
                    OnModal<QMessageBox>(
                        [&](QMessageBox* err) {
                          message = err->text();
                          err->button(QMessageBox::Ok)->click();
                        },
                        [](QMessageBox* b) { return b->button(QMessageBox::Yes) == nullptr; }, &missed);
                  }
                  box->button(mode == "no" ? QMessageBox::No : QMessageBox::Yes)->click();
                } else {
                  box->button(QMessageBox::Ok)->click();
                }
              },
              {}, &missed);
          form->bbtnOK()->click();
        },
        {}, &missed);
    sv::DebugCapture capture;
    const bool saved = sv::EditFile(nullptr, &stream, QString(), 0x40, offset);
    QVERIFY(!missed);
    QCOMPARE(saved, mode != "cancel" && mode != "readonly");

    std::vector<std::uint8_t> expected = copy.original;
    if (mode == "yes") {
      expected[0x100] = 0xAB;
      expected[0x12F] = 0x70;
      QCOMPARE(message, QStringLiteral("This action will permanently change the file content. Are you sure you "
                                       "want to save all changes?"));
    } else if (mode == "none") {
      QCOMPARE(message, QStringLiteral("No changes to be saved."));
    } else if (mode == "readonly") {
      QVERIFY2(message.contains(QStringLiteral("read-only")), qPrintable(message));
    } else if (mode == "fail") {
      expected.resize(offset + 0x20);
      expected[0x100] = 0xAB;  // written before the failure
      QCOMPARE(message, QStringLiteral("Saving the changes failed: 1 of 2 changed bytes were written."));
      QVERIFY(capture.Contains("kvr: Error in THexEditForm.SaveChanges call..."));
    }
    QCOMPARE(sv::test::ReadFileBytes(copy.path), expected);
  }

  void hexEditWithoutStream() {
    sv::DebugCapture capture;
    QVERIFY(!sv::EditFile(nullptr, nullptr, QString(), 16, 0));
    QCOMPARE(capture.Lines(), std::vector<std::string>{"kvr: Error in EditFile - invalid filestream."});
  }
};

QTEST_MAIN(ToolsDialogsTest)
#include "test_tools_dialogs.moc"
