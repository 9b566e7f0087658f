#pragma once
// Go > Find: a start code (one byte after 00 00 01) or hex bytes, searched
// forwards or backwards from the selected packet.
#include <QDialog>
#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace sv {

class TFindForm : public QDialog {
  Q_OBJECT
 public:
  explicit TFindForm(QWidget* parent = nullptr);
  QLineEdit* PatternEdit() const { return FPattern; }
  QRadioButton* StartCodeButton() const { return FStartCode; }
  QRadioButton* BytesButton() const { return FBytes; }
  QCheckBox* BackwardsBox() const { return FBackwards; }
  // The bytes to look for, once accepted.
  const std::vector<std::uint8_t>& Pattern() const { return FResult; }
  bool Backwards() const;
  void SetText(const QString& text, bool startCode, bool backwards);

 public slots:
  void accept() override;

 private:
  QLineEdit* FPattern = nullptr;
  QRadioButton* FStartCode = nullptr;
  QRadioButton* FBytes = nullptr;
  QCheckBox* FBackwards = nullptr;
  QLabel* FError = nullptr;
  std::vector<std::uint8_t> FResult;
};

}  // namespace sv
