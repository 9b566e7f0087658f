#pragma once
// Tools > Transrate's bitrate dialog: the maximum output bitrate in bits per
// second, 1,500,000 to 50,000,000, 5,000,000 at every start. The field also
// takes "4M", "4.5 Mbit/s" or "800k". Below it, what the CLI offers too: the
// method, the threads and a statistics file; and, once measured in the
// background, the least rate dropping codes can reach, with a warning and
// a suggested rate when the field asks for less.
#include <QDialog>
#include <QString>
#include <cstdint>

#include "BackgroundJob.h"
#include "transrate/TransrateJob.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace sv {

class TTransrateFrm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMinBitrate = 1500000;
  static constexpr int kMaxBitrate = 50000000;
  static constexpr int kDefaultBitrate = 5000000;

  explicit TTransrateFrm(QWidget* parent = nullptr);
  ~TTransrateFrm() override;
  // What the input runs at, shown under the field ("" shows nothing).
  void SetInputRate(const QString& text);
  QLabel* InputRateLabel() const { return FInputRate; }

  QSpinBox* SpinEdit641() const { return FSpinEdit641; }
  QPushButton* BitBtn1() const { return FBitBtn1; }
  QPushButton* BitBtn2() const { return FBitBtn2; }
  // The value as the dialog reports it: the typed text brought into range
  // (text that is not a number counts as the minimum).
  std::int32_t Value() const;
  // Everything the dialog sets: the rate, method, threads, statistics file.
  TTransrateOptions Options() const;

  // Measures the floor of the stream in path on a thread of its own (a
  // result for the same file, size and time is kept for the next dialog).
  void StartFloorEstimate(const QString& path);
  // Sets the floor as if measured (also what the background run calls).
  void SetFloor(const TTransrateFloor& floor);
  const TTransrateFloor& Floor() const { return FFloor; }
  QLabel* FloorLabel() const { return FFloorLabel; }
  QPushButton* UseFloorButton() const { return FUseFloor; }
  QComboBox* MethodBox() const { return FMethod; }
  // The rate-distortion method's requantisation (on unless unchecked).
  QCheckBox* RequantiseBox() const { return FRequantise; }
  QSpinBox* ThreadsBox() const { return FThreads; }
  QLineEdit* StatsEdit() const { return FStats; }
  // A transport stream only: the copy without null packets, packed at the
  // least rate that keeps every packet on time.
  QCheckBox* DropNullBox() const { return FDropNull; }
  void SetTransport(bool transport);

 public slots:
  void accept() override;

 private:
  QLabel* FLabel1 = nullptr;
  QSpinBox* FSpinEdit641 = nullptr;
  QLabel* FLabel2 = nullptr;
  QLabel* FInputRate = nullptr;
  QPushButton* FBitBtn1 = nullptr;
  QPushButton* FBitBtn2 = nullptr;
  QComboBox* FMethod = nullptr;
  QCheckBox* FRequantise = nullptr;
  QSpinBox* FThreads = nullptr;
  QLineEdit* FStats = nullptr;
  QCheckBox* FDropNull = nullptr;
  QLabel* FFloorLabel = nullptr;
  QPushButton* FUseFloor = nullptr;
  TTransrateFloor FFloor;
  TBackgroundJob FFloorJob{this};

  void ShowFloor();
};

// Shows the dialog modally; true and the bitrate when it closed with OK.
// inputRate, when given, is shown under the field.
bool GetOutputMaxBitrate(QWidget* parent, std::int32_t& bitrate, const QString& inputRate = QString());
// The same with every option; floorPath, when given, is the stream whose
// floor the dialog measures while it is open.
bool GetTransrateOptions(QWidget* parent, TTransrateOptions& options, const QString& inputRate = QString(),
                         const QString& floorPath = QString(), bool transport = false);

}  // namespace sv
