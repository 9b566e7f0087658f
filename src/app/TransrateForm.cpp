#include "TransrateForm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Guard.h"
#include "transrate/TransrateJob.h"

namespace sv {

namespace {
// Digits, or a rate with its unit as people write it.
class TBitrateSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  int valueFromText(const QString& text) const override {
    const auto v = ParseBitrate(text.toStdString());
    if (!v) return minimum();
    return static_cast<int>(std::clamp<std::int64_t>(*v, minimum(), maximum()));
  }
  QValidator::State validate(QString& text, int&) const override {
    if (text.trimmed().isEmpty()) return QValidator::Intermediate;
    const auto v = ParseBitrate(text.toStdString());
    if (v && *v >= minimum() && *v <= maximum()) return QValidator::Acceptable;
    // Half-typed ("4.", "4 Mbit") or out of range: corrected on leaving.
    for (QChar c : text)
      if (!(c.isDigit() || c.isSpace() || QStringLiteral(".,kKmMgGbitsBITS/pPe+").contains(c)))
        return QValidator::Invalid;
    return QValidator::Intermediate;
  }
};
}  // namespace

TTransrateFrm::TTransrateFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("TransrateFrm"));
  setWindowTitle(QStringLiteral("Transrate"));

  FLabel1 = new QLabel(QStringLiteral("Output Max Bitrate"), this);
  FLabel1->setObjectName(QStringLiteral("Label1"));
  FSpinEdit641 = new TBitrateSpinBox(this);
  FSpinEdit641->setObjectName(QStringLiteral("SpinEdit641"));
  FSpinEdit641->setRange(kMinBitrate, kMaxBitrate);
  FSpinEdit641->setSingleStep(1);
  FSpinEdit641->setValue(kDefaultBitrate);
  // Leaving the field with a value out of range clamps it instead of
  // restoring the old value.
  FSpinEdit641->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  FSpinEdit641->setMinimumWidth(121);
  FLabel1->setBuddy(FSpinEdit641);
  FLabel2 = new QLabel(QStringLiteral("bits/sec"), this);
  FLabel2->setObjectName(QStringLiteral("Label2"));
  FInputRate = new QLabel(this);
  FInputRate->setObjectName(QStringLiteral("InputRate"));
  FInputRate->hide();

  FBitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  FBitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  FBitBtn1->setDefault(true);
  FBitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
  FBitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  connect(FBitBtn1, &QPushButton::clicked, this, &TTransrateFrm::accept);
  connect(FBitBtn2, &QPushButton::clicked, this, &TTransrateFrm::reject);

  auto* row = new QHBoxLayout;
  row->addWidget(FLabel1);
  row->addWidget(FSpinEdit641, 1);
  row->addWidget(FLabel2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FBitBtn1);
  buttons->addWidget(FBitBtn2);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addLayout(row);
  layout->addWidget(FInputRate);
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(290, 103);
}

void TTransrateFrm::SetInputRate(const QString& text) {
  FInputRate->setText(text);
  FInputRate->setVisible(!text.isEmpty());
}

std::int32_t TTransrateFrm::Value() const {
  const auto typed = ParseBitrate(FSpinEdit641->cleanText().toStdString());
  if (!typed || *typed < kMinBitrate) return kMinBitrate;
  if (*typed > kMaxBitrate) return kMaxBitrate;
  return static_cast<std::int32_t>(*typed);
}

void TTransrateFrm::accept() {
  // OK by the Enter key does not take the focus from the field: bring the
  // typed text into range here as well.
  FSpinEdit641->setValue(Value());
  QDialog::accept();
}

bool GetOutputMaxBitrate(QWidget* parent, std::int32_t& bitrate, const QString& inputRate) {
  return Guarded("GetOutputMaxBitrate", false, [&] {
    TTransrateFrm dialog(parent);
    dialog.SetInputRate(inputRate);
    if (dialog.exec() != QDialog::Accepted) return false;
    bitrate = dialog.SpinEdit641()->value();
    return true;
  });
}

}  // namespace sv
