#include "TransrateForm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/Guard.h"

namespace sv {

TTransrateFrm::TTransrateFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("TransrateFrm"));
  setWindowTitle(QStringLiteral("Transrate"));

  FLabel1 = new QLabel(QStringLiteral("Output Max Bitrate"), this);
  FLabel1->setObjectName(QStringLiteral("Label1"));
  FSpinEdit641 = new QSpinBox(this);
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
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(290, 103);
}

std::int32_t TTransrateFrm::Value() const {
  bool ok = false;
  const qlonglong typed = FSpinEdit641->cleanText().trimmed().toLongLong(&ok);
  if (!ok || typed < kMinBitrate) return kMinBitrate;
  if (typed > kMaxBitrate) return kMaxBitrate;
  return static_cast<std::int32_t>(typed);
}

void TTransrateFrm::accept() {
  // OK by the Enter key does not take the focus from the field: bring the
  // typed text into range here as well.
  FSpinEdit641->setValue(Value());
  QDialog::accept();
}

bool GetOutputMaxBitrate(QWidget* parent, std::int32_t& bitrate) {
  return Guarded("GetOutputMaxBitrate", false, [&] {
    TTransrateFrm dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    bitrate = dialog.SpinEdit641()->value();
    return true;
  });
}

}  // namespace sv
