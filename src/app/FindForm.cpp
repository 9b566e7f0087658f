#include "FindForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "document/Search.h"

namespace sv {

TFindForm::TFindForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Find"));
  auto* layout = new QVBoxLayout(this);
  FStartCode = new QRadioButton(QStringLiteral("&Start code: the byte after 00 00 01 (B3, B8, 00, B5 ...)"), this);
  FBytes = new QRadioButton(QStringLiteral("&Hex bytes (00 00 01 B5, 47 40 ...)"), this);
  FStartCode->setChecked(true);
  FPattern = new QLineEdit(this);
  FPattern->setObjectName(QStringLiteral("FindPattern"));
  FBackwards = new QCheckBox(QStringLiteral("Search &backwards"), this);
  FError = new QLabel(this);
  FError->setStyleSheet(QStringLiteral("color: #b00000"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(FStartCode);
  layout->addWidget(FBytes);
  layout->addWidget(FPattern);
  layout->addWidget(FBackwards);
  layout->addWidget(FError);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFindForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFindForm::reject);
  // Ctrl+F is for typing: the pattern has the keys when the dialog opens.
  FPattern->setFocus();
}

bool TFindForm::Backwards() const { return FBackwards->isChecked(); }

void TFindForm::SetText(const QString& text, bool startCode, bool backwards) {
  FPattern->setText(text);
  FPattern->selectAll();
  (startCode ? FStartCode : FBytes)->setChecked(true);
  FBackwards->setChecked(backwards);
}

void TFindForm::accept() {
  const auto pattern = ParseFindPattern(FPattern->text().toStdString(), FStartCode->isChecked());
  if (!pattern) {
    // Said in the dialog, which stays open for a correction.
    FError->setText(FStartCode->isChecked() ? QStringLiteral("A start code is one hex byte, such as B3.")
                                            : QStringLiteral("Type hex bytes, such as 00 00 01 B5."));
    FPattern->setFocus();
    return;
  }
  FResult = *pattern;
  QDialog::accept();
}

}  // namespace sv
