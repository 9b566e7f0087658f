#pragma once
// Tools > Transrate's bitrate dialog: the maximum output bitrate in bits per
// second, 1,500,000 to 50,000,000, 5,000,000 at every start. The field also
// takes "4M", "4.5 Mbit/s" or "800k".
#include <QDialog>
#include <cstdint>

class QLabel;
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
  // What the input runs at, shown under the field ("" shows nothing).
  void SetInputRate(const QString& text);
  QLabel* InputRateLabel() const { return FInputRate; }

  QSpinBox* SpinEdit641() const { return FSpinEdit641; }
  QPushButton* BitBtn1() const { return FBitBtn1; }
  QPushButton* BitBtn2() const { return FBitBtn2; }
  // The value as the dialog reports it: the typed text brought into range
  // (text that is not a number counts as the minimum).
  std::int32_t Value() const;

 public slots:
  void accept() override;

 private:
  QLabel* FLabel1 = nullptr;
  QSpinBox* FSpinEdit641 = nullptr;
  QLabel* FLabel2 = nullptr;
  QLabel* FInputRate = nullptr;
  QPushButton* FBitBtn1 = nullptr;
  QPushButton* FBitBtn2 = nullptr;
};

// Shows the dialog modally; true and the bitrate when it closed with OK.
// inputRate, when given, is shown under the field.
bool GetOutputMaxBitrate(QWidget* parent, std::int32_t& bitrate, const QString& inputRate = QString());

}  // namespace sv
