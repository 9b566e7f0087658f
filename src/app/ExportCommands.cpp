#include "ExportCommands.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include "WaitCursor.h"
#include "document/PictureTable.h"
#include "document/StreamDocument.h"
#include "export/FileExport.h"
#include "export/JsonExport.h"
#include "platform/FileStream.h"
#include "platform/Guard.h"

namespace sv {

TExportCommands::TExportCommands(QWidget* window, StreamDocument& doc) : QObject(window), FWindow(window), FDoc(doc) {}

QString TExportCommands::BaseName() const {
  return QFileInfo(QString::fromStdString(FDoc.FileName())).completeBaseName();
}

bool TExportCommands::Run(QString path, const TExportTexts& texts,
                          const std::function<bool(const std::string& path, std::string& error)>& write) {
  if (path.isEmpty()) {
    const QString dir = QFileInfo(QString::fromStdString(FDoc.FileName())).dir().filePath(texts.suggestedName);
    path = QFileDialog::getSaveFileName(FWindow, texts.title, dir, texts.filter);
    if (path.isEmpty()) return false;
  }
  if (SameDestination(FDoc.FileName(), path.toStdString())) {
    QMessageBox::warning(FWindow, QStringLiteral("Strandview"), QStringLiteral("The export cannot be the open file."));
    return false;
  }
  std::string error;
  bool ok;
  {
    WaitCursor wait;
    ok = write(path.toStdString(), error);
  }
  if (!ok) {
    WriteErrorLine(texts.where);
    QString text = texts.failedMessage.arg(path);
    if (!error.empty()) text += QStringLiteral(": ") + QString::fromStdString(error);
    QMessageBox::warning(FWindow, QStringLiteral("Strandview"), text);
    return false;
  }
  emit message(texts.doneMessage.arg(QFileInfo(path).fileName()));
  return true;
}

bool TExportCommands::ExportTree(const TextTree& tree, bool slice, std::int64_t offset, bool json, QString path) {
  if (!FDoc.IsOpen() || tree.Empty()) {
    emit message(QStringLiteral("No tree to export: select a packet first"));
    return false;
  }
  const QString suggested = BaseName() +
                            QStringLiteral(".0x%1%2").arg(QString::number(offset, 16).toUpper(),
                                                          slice ? QStringLiteral(".slice") : QString()) +
                            (json ? QStringLiteral(".json") : QStringLiteral(".txt"));
  const TExportTexts texts{QStringLiteral("Export Tree"),
                           suggested,
                           json ? QStringLiteral("JSON files (*.json)") : QStringLiteral("Text files (*.txt)"),
                           QStringLiteral("The tree could not be written to %1"),
                           QStringLiteral("Tree exported to %1"),
                           "TExportCommands.ExportTree"};
  return Run(path, texts, [&](const std::string& to, std::string& error) {
    return ExportText(json ? TreeToJson(tree).dump(2) + "\n" : tree.Dump(2), to, error);
  });
}

bool TExportCommands::ExportPacketBytes(std::int64_t offset, QString path) {
  if (!FDoc.IsOpen() || offset < 0) {
    emit message(QStringLiteral("No packet to export: select one first"));
    return false;
  }
  const TExportTexts texts{QStringLiteral("Export Packet Bytes"),
                           BaseName() + QStringLiteral(".0x%1.bin").arg(QString::number(offset, 16).toUpper()),
                           QStringLiteral("All Files (*)"),
                           QStringLiteral("The packet could not be written to %1"),
                           QStringLiteral("Packet bytes exported to %1"),
                           "TExportCommands.ExportPacketBytes"};
  return Run(path, texts, [&](const std::string& to, std::string& error) {
    return sv::ExportPacketBytes(FDoc.Stream(), offset, to, error);
  });
}

bool TExportCommands::ExportPacketList(QString path) {
  if (!FDoc.IsOpen()) return false;
  const TExportTexts texts{
      QStringLiteral("Export Packet List"),         BaseName() + QStringLiteral(".packets.csv"),
      QStringLiteral("CSV files (*.csv)"),          QStringLiteral("The packet list could not be written to %1"),
      QStringLiteral("Packet list exported to %1"), "TExportCommands.ExportPacketList"};
  return Run(path, texts,
             [&](const std::string& to, std::string& error) { return ExportPacketListCsv(FDoc.Stream(), to, error); });
}

bool TExportCommands::ExportPictureTable(const TPictureTable& table, bool complete, QString path,
                                         const std::vector<TPictureFigures>* figures) {
  if (!FDoc.IsOpen()) return false;
  if (!complete) {
    // Half a table would read as a whole one.
    emit message(QStringLiteral("Export Picture Table: the stream is still being scanned"));
    return false;
  }
  const TExportTexts texts{QStringLiteral("Export Picture Table"),
                           BaseName() + QStringLiteral(".pictures.csv"),
                           QStringLiteral("CSV files (*.csv)"),
                           QStringLiteral("The picture table could not be written to %1"),
                           QStringLiteral("Picture table exported to %1"),
                           "TExportCommands.ExportPictureTable"};
  return Run(path, texts,
             [&](const std::string& to, std::string& error) { return ExportPictureTableCsv(table, to, error, figures); });
}

}  // namespace sv
