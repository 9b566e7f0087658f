// Tools > Transrate off the GUI thread: the output equals a run of the
// command-line tool and decodes cleanly in ffmpeg; Cancel removes the partial
// output; the open file (under any of its names) is refused as the output.
#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QStatusBar>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "TransrateForm.h"
#include "TransrateRunner.h"
#include "document/StreamDocument.h"
#include "platform/DebugOutput.h"
#include "platform/FileStream.h"
#include "test_tools_support.h"

using sv::test::OnModal;
using sv::test::Run;
using sv::test::ShellQuote;

namespace {

// Gives an empty string when the tool exits with 0 and its error text otherwise, so a test can
// compare the result with an empty string and show the tool's own words on failure.
std::string CliTransrate(const std::string& in, const std::string& out, int bitrate) {
  const auto r = Run(ShellQuote(sv::test::CliPath()) + " transrate --bitrate " + std::to_string(bitrate) + " " +
                     ShellQuote(in) + " " + ShellQuote(out));
  return r.exitCode == 0 ? std::string() : "cli failed: " + r.err;
}

// ffmpeg's complaints about a stream; empty when it decodes cleanly.
std::string FfmpegErrors(const std::string& path) {
  // The null muxer decodes every frame without writing a file, and "-v error" keeps the banner and
  // statistics out of the text. Any output at all therefore counts as a complaint; the exit code
  // is not looked at.
  const auto r = Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null - 2>&1");
  return r.out + r.err;
}

}  // namespace

// The run ends on its own: starts it and waits for finished.
sv::TransrateOutcome RunAndWait(sv::TTransrateRunner& runner) {
  // The spy has to be connected before Start, or a run that ends quickly could emit finished
  // unseen.
  QSignalSpy done(&runner, &sv::TTransrateRunner::finished);
  runner.Start(nullptr);
  // The wait turns the event loop of the calling thread, so calls queued to that thread still run
  // during the run; the cancel test depends on this. After three minutes it gives up and returns a
  // default outcome.
  if (!done.wait(180000)) return {};
  return runner.Outcome();
}

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot of the
// same name. The first three tests drive TTransrateRunner directly. The others go through
// TransrateCommand and answer its dialogs, with handlers that must be set up before the command is
// called.
class ToolsTransrateTest : public QObject {
  Q_OBJECT
 private slots:
  void outputMatchesCommandLineAndDecodes_data() {
    QTest::addColumn<QString>("stream");
    QTest::addColumn<int>("copies");  // the stream repeated, for several 2 MiB pieces
    QTest::addColumn<int>("bitrate");
    QTest::newRow("prog_ipb, cut hard") << QStringLiteral("prog_ipb.m2v") << 1 << 1500000;
    QTest::newRow("noise_hi x3, three pieces") << QStringLiteral("noise_hi.m2v") << 3 << 4000000;
  }
  void outputMatchesCommandLineAndDecodes() {
    QFETCH(QString, stream);
    QFETCH(int, copies);
    QFETCH(int, bitrate);
    sv::test::TempDir dir;
    const std::string in = dir.File("in.m2v");
    std::vector<std::uint8_t> bytes;
    const auto one = sv::test::ReadFileBytes(sv::test::Stream(stream.toStdString()));
    // The repeated stream is simply joined end to end, so the second and third copies begin in the
    // middle of the file, wherever the first one stopped.
    for (int i = 0; i < copies; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    sv::test::WriteFileBytes(in, bytes);
    // 0x200000 is 2 MiB. More than two of those means that at least three pieces are needed, so
    // this guards the row's purpose should the test stream ever become shorter.
    if (copies > 1) QVERIFY(bytes.size() > 2 * 0x200000u);

    sv::FileStream input;
    QVERIFY(input.Open(in, sv::FileStream::Mode::ReadWrite));
    const std::string out = dir.File("out.m2v");
    sv::TTransrateRunner runner(input, QString::fromStdString(out), bitrate);
    qint64 lastProgress = 0;
    // Giving this as the context makes the lambda run in the test's own thread. A signal emitted
    // from another thread is queued until that thread handles events, so lastProgress needs no
    // lock.
    connect(&runner, &sv::TTransrateRunner::Progress, this, [&](qint64 done) { lastProgress = done; });
    const sv::TransrateOutcome r = RunAndWait(runner);
    QCOMPARE(int(r.status), int(sv::TransrateOutcome::Status::Done));
    QCOMPARE(r.bytesRead, qint64(bytes.size()));
    // The reported count is compared with the size on disk, which also shows that the output is in
    // place under its final name once finished has arrived.
    QCOMPARE(r.bytesWritten, qint64(std::filesystem::file_size(out)));
    QVERIFY(r.bytesWritten < qint64(bytes.size()));
    // Progress calls may still be queued when finished ends the wait. Without this the last one
    // could be missing and lastProgress would hold an earlier position.
    QCoreApplication::processEvents();
    QCOMPARE(lastProgress, qint64(bytes.size()));

    // The reference is made from the same input at the same bitrate, so the two outputs must agree
    // byte for byte and not just in size.
    const std::string reference = dir.File("cli.m2v");
    QCOMPARE(CliTransrate(in, reference, bitrate), std::string());
    QVERIFY(sv::test::ReadFileBytes(out) == sv::test::ReadFileBytes(reference));
    QCOMPARE(FfmpegErrors(out), std::string());
    // The input was opened for reading and writing, so this checks that the run left its bytes
    // alone.
    QVERIFY(sv::test::ReadFileBytes(in) == bytes);
  }

  // The worker is held in PieceHook after its first piece until the GUI thread has pressed Cancel.
  // That makes the moment of the cancel, and with it the number of bytes read, the same on every
  // run.
  void cancelRemovesThePartialOutput() {
    sv::test::TempDir dir;
    const std::string in = dir.File("in.m2v");
    const auto one = sv::test::ReadFileBytes(sv::test::Stream("noise_hi.m2v"));
    std::vector<std::uint8_t> bytes;
    // Three copies leave more input after the first piece, so the run cannot reach its end before
    // Cancel takes effect.
    for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    sv::test::WriteFileBytes(in, bytes);
    sv::FileStream input;
    QVERIFY(input.Open(in, sv::FileStream::Mode::ReadOnly));
    const std::string out = dir.File("out.m2v");
    sv::TTransrateRunner runner(input, QString::fromStdString(out), 2000000);
    // After the first piece the worker waits until Cancel has been clicked.
    QSemaphore clicked;
    bool outputExisted = false;
    // The hook is called by the worker, while RunAndWait keeps the event loop of the test thread
    // turning. Both sides are needed: the worker blocks here and the other thread does the click
    // that frees it.
    runner.PieceHook = [&](std::int64_t) {
      if (clicked.available() > 0 || outputExisted) return;
      // Nothing under the output's name while the run goes on.
      outputExisted = std::filesystem::exists(out);
      // Widgets may only be touched from the GUI thread, so the click is queued to the runner's
      // thread instead of being made here. The lambda can capture locals by reference because the
      // worker stays blocked until it has run.
      QMetaObject::invokeMethod(
          &runner,
          [&] {
            QProgressDialog* p = runner.ProgressDialog();
            QVERIFY(p != nullptr && p->isVisible());
            // The dialog's push button is its Cancel button, so the click takes the same path as a
            // user's click.
            p->findChild<QPushButton*>()->click();
            // Released only after the click, so the worker finds the cancel already requested when
            // it goes on.
            clicked.release();
          },
          Qt::QueuedConnection);
      clicked.acquire();
    };
    const sv::TransrateOutcome r = RunAndWait(runner);
    QVERIFY(!outputExisted);
    QCOMPARE(int(r.status), int(sv::TransrateOutcome::Status::Cancelled));
    // Exactly one 2 MiB piece: the worker was held after the first and must not read a second once
    // Cancel has been clicked.
    QCOMPARE(r.bytesRead, qint64(0x200000));
    QVERIFY(!std::filesystem::exists(out));
    // The output's own name is not enough to look at, since a partial file may lie beside it under
    // a name containing ".part-". No such file may be left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      QVERIFY2(e.path().filename().string().find(".part-") == std::string::npos, e.path().c_str());
    QVERIFY(sv::test::ReadFileBytes(in) == bytes);
  }

  // Two different stages fail here: creating the output in a folder that does not exist, and
  // writing to an output that opens well. Both must end as Failed, with the path in the error text
  // and a debug message.
  void writeFailuresAreReported() {
    sv::FileStream input;
    QVERIFY(input.Open(sv::test::Stream("intra_only.m2v"), sv::FileStream::Mode::ReadOnly));
    {
      // The inner scope ends this capture before the second one starts, so the message of the
      // first failure cannot satisfy the check for the second.
      sv::DebugCapture capture;
      sv::TTransrateRunner runner(input, QStringLiteral("/nonexistent-folder/out.m2v"), 3000000);
      const sv::TransrateOutcome r = RunAndWait(runner);
      QCOMPARE(int(r.status), int(sv::TransrateOutcome::Status::Failed));
      // Only the beginning is compared, which leaves room for a reason after the path.
      QVERIFY2(r.error.startsWith(QStringLiteral("cannot create /nonexistent-folder/out.m2v")), qPrintable(r.error));
      QVERIFY(capture.Contains("kvr: Error in TForm1.Transrater1Click call..."));
    }
    // /dev/full is a Linux device that opens normally but fails each write as if the disk were
    // full. Where it is missing, the skip leaves out only this second half; the checks above have
    // already run.
    if (!std::filesystem::exists("/dev/full")) QSKIP("no /dev/full to fail writes");
    sv::DebugCapture capture;
    sv::TTransrateRunner runner(input, QStringLiteral("/dev/full"), 3000000);
    const sv::TransrateOutcome r = RunAndWait(runner);
    // A write that fails fails the run: never reported as done.
    QCOMPARE(int(r.status), int(sv::TransrateOutcome::Status::Failed));
    QVERIFY2(r.error.startsWith(QStringLiteral("cannot write /dev/full")), qPrintable(r.error));
    QVERIFY(capture.Contains("kvr: Error in TForm1.Transrater1Click call..."));
  }

  void menuCommandReportsBytesWritten() {
    sv::test::TempDir dir;
    const std::string in = dir.File("in.m2v");
    // A copy in the temporary folder keeps the shared test stream out of reach of the command.
    std::filesystem::copy_file(sv::test::Stream("intra_only.m2v"), in);
    sv::StreamDocument doc;
    doc.SetVisibleRowCount(20);
    QVERIFY(doc.LoadFile(in));
    QMainWindow window;
    window.show();
    const QString out = QString::fromStdString(dir.File("small.m2v"));
    bool missed = false;
    // The dialogs are modal and hold up TransrateCommand until they close, so their answers are
    // arranged before the call. The flag missed is checked afterwards to see that the expected
    // dialogs came.
    sv::test::AnswerTransrateDialogs(3000000, out, &missed);
    sv::TransrateCommand(&window, doc, window.statusBar());
    QVERIFY(!missed);
    // The run goes on after the command has returned, so the status bar is polled for up to a
    // minute until the result appears.
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("Transrate")), 60000);
    // The expected number comes from the file itself, so the message must name the size that is
    // really on disk.
    const auto size = std::filesystem::file_size(out.toStdString());
    // then the copy's buffer check at the rate asked for
    QVERIFY2(window.statusBar()->currentMessage().startsWith(
                 QStringLiteral("Transrate: %1 bytes written to small.m2v. Check at 3000000 bit/s with a ").arg(size)),
             qPrintable(window.statusBar()->currentMessage()));
    QCOMPARE(FfmpegErrors(out.toStdString()), std::string());
  }

  // Tools > Transrate on a transport stream writes a transport stream of the
  // same size (the video in its own packets) and says both rates.
  void menuCommandKeepsTheContainer() {
    sv::test::TempDir dir;
    const std::string in = dir.File("in.ts");
    std::filesystem::copy_file(sv::test::Stream("av.ts"), in);
    sv::StreamDocument doc;
    doc.SetVisibleRowCount(20);
    QVERIFY(doc.LoadFile(in));
    QMainWindow window;
    window.show();
    const QString out = QString::fromStdString(dir.File("small.ts"));
    bool missed = false;
    sv::test::AnswerTransrateDialogs(1500000, out, &missed);
    sv::TransrateCommand(&window, doc, window.statusBar());
    QVERIFY(!missed);
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("Transrate")), 60000);
    // A plain video stream would shrink at the lower rate. Here the size must stay equal to the
    // input's, because the packets that are no longer needed for video are kept in the file.
    QCOMPARE(std::filesystem::file_size(out.toStdString()), std::filesystem::file_size(in));
    QVERIFY2(window.statusBar()->currentMessage().startsWith(
                 QStringLiteral("Transrate: %1 bytes written to small.ts.").arg(std::filesystem::file_size(in))),
             qPrintable(window.statusBar()->currentMessage()));
    QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("Container: ")));
    QCOMPARE(FfmpegErrors(out.toStdString()), std::string());
    const auto bytes = sv::test::ReadFileBytes(out.toStdString());
    // 0x47 is the sync byte that starts every transport stream packet, so the output begins on a
    // packet and not with bare video.
    QCOMPARE(bytes.front(), std::uint8_t{0x47});
    // The result box says what became of the packets.
    QTRY_VERIFY(window.findChild<QMessageBox*>(QStringLiteral("TransrateResult")) != nullptr);
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("TransrateResult"));
    // Either wording is accepted, as which one appears depends on what became of the packets in
    // this stream.
    QVERIFY2(box->informativeText().contains(QStringLiteral("became null")) ||
                 box->informativeText().contains(QStringLiteral("no longer carry video")),
             qPrintable(box->informativeText()));
    sv::test::Screenshot(box, "transrate-result-ts.png");
  }

  void openFileIsRefusedAsOutput_data() {
    QTest::addColumn<bool>("viaLink");
    QTest::newRow("same name") << false;
    QTest::newRow("another name") << true;
  }
  // The refusal must come after the user has confirmed the replacement, must leave the file's
  // bytes alone and must put nothing in the status bar. The second row checks that files are
  // compared by identity and not by path.
  void openFileIsRefusedAsOutput() {
    QFETCH(bool, viaLink);
    sv::test::TempDir dir;
    const std::string in = dir.File("in.m2v");
    std::filesystem::copy_file(sv::test::Stream("intra_only.m2v"), in);
    const auto before = sv::test::ReadFileBytes(in);
    std::string target = in;
    if (viaLink) {
      target = dir.File("alias.m2v");
      // A hard link is a second name for the same file data. The two paths differ as text, so a
      // comparison of names would let the open file be overwritten.
      std::filesystem::create_hard_link(in, target);
    }
    sv::StreamDocument doc;
    doc.SetVisibleRowCount(20);
    QVERIFY(doc.LoadFile(in));
    QMainWindow window;
    window.show();
    bool missed = false;
    QString refusal;
    sv::test::AnswerTransrateDialogs(3000000, QString::fromStdString(target), &missed);
    // The save dialog first asks whether to replace the existing file.
    OnModal<QMessageBox>(
        [&](QMessageBox* b) {
          // The warning is set off by the Yes click below, so its handler has to be waiting before
          // that click. Both boxes are QMessageBox, and the filters tell them apart: the question
          // has a Yes button, the warning has none.
          OnModal<QMessageBox>(
              [&](QMessageBox* warn) {
                refusal = warn->text();
                warn->button(QMessageBox::Ok)->click();
              },
              [](QMessageBox* m) { return m->button(QMessageBox::Yes) == nullptr; }, &missed);
          b->button(QMessageBox::Yes)->click();
        },
        [](QMessageBox* m) { return m->button(QMessageBox::Yes) != nullptr; }, &missed);
    sv::TransrateCommand(&window, doc, window.statusBar());
    QVERIFY(!missed);
    QCOMPARE(refusal, QStringLiteral("The output file cannot be the open file. Choose another name."));
    QVERIFY(sv::test::ReadFileBytes(in) == before);
    // An empty status bar shows that no run was started or reported.
    QCOMPARE(window.statusBar()->currentMessage(), QString());
  }

  void cancelInEitherDialogCreatesNothing_data() {
    QTest::addColumn<bool>("inSaveDialog");
    QTest::newRow("bitrate dialog") << false;
    QTest::newRow("save dialog") << true;
  }
  void cancelInEitherDialogCreatesNothing() {
    QFETCH(bool, inSaveDialog);
    sv::test::TempDir dir;
    const std::string in = dir.File("in.m2v");
    std::filesystem::copy_file(sv::test::Stream("intra_only.m2v"), in);
    sv::StreamDocument doc;
    doc.SetVisibleRowCount(20);
    QVERIFY(doc.LoadFile(in));
    bool missed = false;
    // One handler serves both rows. BitBtn2 leaves at the bitrate dialog; BitBtn1 goes on to the
    // save dialog, whose own handler must be set up before the click that opens it.
    OnModal<sv::TTransrateFrm>(
        [&](sv::TTransrateFrm* d) {
          if (!inSaveDialog) {
            d->BitBtn2()->click();
            return;
          }
          OnModal<QFileDialog>(
              [&](QFileDialog* f) {
                // A name is chosen before the dialog is rejected, so the test would notice a
                // command that takes the name without looking at how the dialog ended.
                f->selectFile(QString::fromStdString(dir.File("never.m2v")));
                f->reject();
              },
              {}, &missed);
          d->BitBtn1()->click();
        },
        {}, &missed);
    QStatusBar status;
    sv::TransrateCommand(nullptr, doc, &status);
    QVERIFY(!missed);
    // The one entry left is in.m2v, so neither an output nor a temporary file was created.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    QCOMPARE(status.currentMessage(), QString());
  }
};

// The class with Q_OBJECT is declared in this .cpp, so the moc output has to be included below it
// for the signals and slots to link.
QTEST_MAIN(ToolsTransrateTest)
#include "test_tools_transrate.moc"
