/*
 * Builds the dialog that asks for a transrate's settings and runs it for the two functions at the
 * end. Typed text becomes a number through ParseBitrate, both in the spin box's own hooks and in
 * Value, which Options and ShowFloor read. Meanwhile a background job may measure the lowest
 * reachable rate: its posted closures write FFloorLabel and end in SetFloor, and each later change
 * of the rate calls ShowFloor again. Measured floors outlive the dialog in a map kept for the
 * whole run of the program.
 */
#include "TransrateForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "container/StreamSource.h"

#include "platform/Guard.h"
#include "transrate/TransrateJob.h"

namespace sv {

namespace {
// Digits, or a rate with its unit as people write it.
class TBitrateSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // Text that does not parse gives the minimum. The clamp works in 64 bits before the cast to int:
  // 80M comes out as 50000000 and 800k as 1500000.
  int valueFromText(const QString& text) const override {
    const auto v = ParseBitrate(text.toStdString());
    if (!v) return minimum();
    return static_cast<int>(std::clamp<std::int64_t>(*v, minimum(), maximum()));
  }
  // A number below the minimum has to stay Intermediate: on the way to 4000000 the field holds 4,
  // then 40, and Invalid would refuse the keystroke. Only a character outside the list below is
  // refused.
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

  FMethod = new QComboBox(this);
  FMethod->setObjectName(QStringLiteral("Method"));
  // The second argument is the key that Options and the Requantise switch compare, so the visible
  // wording can change without touching them.
  FMethod->addItem(QStringLiteral("Rate–distortion (best pictures)"), QStringLiteral("rd"));
  FMethod->addItem(QStringLiteral("Coefficient rank (fastest)"), QStringLiteral("rank"));
  FMethod->setToolTip(QStringLiteral("Which codes to drop: by their cost in distortion per bit saved, "
                                     "or every code past a rank in each block"));
  FRequantise = new QCheckBox(QStringLiteral("&Requantise where that costs less"), this);
  FRequantise->setObjectName(QStringLiteral("Requantise"));
  FRequantise->setChecked(true);
  FRequantise->setToolTip(QStringLiteral("Write a macroblock at a coarser quantiser where that loses less than "
                                         "dropping its codes (deep cuts gain the most; takes longer)"));
  // Only the enabled state follows the method, so the tick survives a switch to rank and back.
  connect(FMethod, &QComboBox::currentIndexChanged, this,
          [this] { FRequantise->setEnabled(FMethod->currentData().toString() == QStringLiteral("rd")); });
  FThreads = new QSpinBox(this);
  FThreads->setObjectName(QStringLiteral("Threads"));
  FThreads->setRange(0, 256);
  // Qt shows this text in place of the range's minimum, here 0, and Options passes that 0 on.
  FThreads->setSpecialValueText(QStringLiteral("One per core"));
  FThreads->setValue(0);
  FStats = new QLineEdit(this);
  FStats->setObjectName(QStringLiteral("Stats"));
  FStats->setPlaceholderText(QStringLiteral("None"));
  FStats->setToolTip(QStringLiteral("A CSV file with each group of pictures' budget, output and cuts"));
  auto* browse = new QPushButton(QStringLiteral("&Browse…"), this);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString f = QFileDialog::getSaveFileName(this, QStringLiteral("Statistics File"), FStats->text(),
                                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!f.isEmpty()) FStats->setText(f);
  });
  FDropNull = new QCheckBox(QStringLiteral("Leave out &null packets"), this);
  FDropNull->setObjectName(QStringLiteral("DropNull"));
  FDropNull->setToolTip(QStringLiteral("The copy without null packets, packed at the least constant rate that brings "
                                       "every packet no later than before (PCRs restamped)"));
  FDropNull->hide();
  FFloorLabel = new QLabel(this);
  FFloorLabel->setObjectName(QStringLiteral("Floor"));
  FFloorLabel->setWordWrap(true);
  FFloorLabel->hide();
  FUseFloor = new QPushButton(this);
  FUseFloor->setObjectName(QStringLiteral("UseFloor"));
  FUseFloor->hide();
  connect(FUseFloor, &QPushButton::clicked, this, [this] {
    // A changed number emits valueChanged, so ShowFloor runs and brings the warning and this
    // button up to date.
    FSpinEdit641->setValue(static_cast<int>(std::clamp<std::int64_t>(FFloor.Suggested(), kMinBitrate, kMaxBitrate)));
  });
  // Connected after the first setValue and after the floor widgets are made, because ShowFloor
  // uses them.
  connect(FSpinEdit641, &QSpinBox::valueChanged, this, [this] { ShowFloor(); });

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
  layout->addWidget(FFloorLabel);
  auto* useRow = new QHBoxLayout;
  useRow->addWidget(FUseFloor);
  useRow->addStretch(1);
  layout->addLayout(useRow);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Method"), FMethod);
  form->addRow(QString(), FRequantise);
  form->addRow(QStringLiteral("T&hreads"), FThreads);
  auto* statsRow = new QHBoxLayout;
  statsRow->addWidget(FStats, 1);
  statsRow->addWidget(browse);
  auto* statsLabel = new QLabel(QStringLiteral("&Statistics file"), this);
  statsLabel->setBuddy(FStats);
  form->addRow(statsLabel, statsRow);
  form->addRow(QString(), FDropNull);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(buttons);
  resize(420, 220);
}

// The job's posted closures use this dialog and its labels, so it stops before they go.
TTransrateFrm::~TTransrateFrm() { FFloorJob.Stop(); }

void TTransrateFrm::SetTransport(bool transport) { FDropNull->setVisible(transport); }

TTransrateOptions TTransrateFrm::Options() const {
  TTransrateOptions o;
  o.bitrate = Value();
  o.method = FMethod->currentData().toString() == QStringLiteral("rank") ? TTransrateMethod::Rank
                                                                           : TTransrateMethod::RateDistortion;
  o.requantise = FRequantise->isChecked();
  o.threads = FThreads->value();
  o.statsPath = FStats->text().trimmed().toStdString();
  // isHidden tells whether the box itself was hidden, as it is until SetTransport shows it.
  // isVisible would be false for every child once the dialog has closed, and Options is read after
  // exec returns, so the tick would be lost.
  o.dropNull = !FDropNull->isHidden() && FDropNull->isChecked();
  return o;
}

namespace {
// Floors measured in this run of the program, by file, size and time.
std::map<QString, TTransrateFloor>& KnownFloors() {
  // Built at the first call and kept until the program ends. Lookups and inserts both happen on
  // the window's thread, so there is no lock.
  static std::map<QString, TTransrateFloor> floors;
  return floors;
}
// A file whose size or time has changed gets another key, so it is measured again instead of
// showing its old floor. The path is made absolute, so a relative and a full name of one file
// share a result.
QString FloorKey(const QString& path) {
  const QFileInfo f(path);
  return f.absoluteFilePath() + QLatin1Char('|') + QString::number(f.size()) + QLatin1Char('|') +
         QString::number(f.lastModified().toMSecsSinceEpoch());
}
}  // namespace

void TTransrateFrm::StartFloorEstimate(const QString& path) {
  const QString key = FloorKey(path);
  // A floor already known is shown at once, without starting a thread.
  if (const auto it = KnownFloors().find(key); it != KnownFloors().end()) {
    SetFloor(it->second);
    return;
  }
  FFloorLabel->setText(QStringLiteral("Measuring the least rate dropping codes can reach…"));
  FFloorLabel->show();
  FFloorJob.Start([this, key, file = path.toStdString()](std::stop_token stop, const TBackgroundJob::Post& post) {
    // hooks.cancel is a bare pointer to this flag, so the flag has to live as long as the estimate
    // runs; the stop callback holds a share of it too.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback onStop(stop, [cancel] { *cancel = true; });
    TStreamSource stream;
    std::string error;
    TTransrateFloor floor;
    if (stream.Open(file, {}, error)) {
      const std::int64_t size = std::max<std::int64_t>(stream.Size(), 1);
      TTransrateHooks hooks;
      hooks.cancel = cancel.get();
      // Starts at -1 so that 0 percent is posted too. After that the window gets a closure only
      // when the whole percent changes, not for each piece read.
      int shown = -1;
      hooks.progress = [&](std::int64_t done) {
        const int percent = static_cast<int>(done * 100 / size);
        if (percent == shown) return;
        shown = percent;
        post([this, percent] {
          FFloorLabel->setText(
              QStringLiteral("Measuring the least rate dropping codes can reach… %1%").arg(percent));
        });
      };
      Guarded("TTransrateFrm.StartFloorEstimate", [&] { floor = EstimateTransrateFloor(stream, hooks); });
    }
    // A cancelled measurement is neither shown nor kept, as its floor may rest on part of the
    // stream.
    if (*cancel) return;
    post([this, key, floor] {
      // Has to come before SetFloor: ShowFloor asks Running whether an unknown floor should hide
      // the label, and a job still counted as running would leave the measuring text up.
      FFloorJob.Finished();
      // An unknown floor is not kept, so the next dialog measures again.
      if (floor.known) KnownFloors()[key] = floor;
      SetFloor(floor);
    });
  });
}

void TTransrateFrm::SetFloor(const TTransrateFloor& floor) {
  FFloor = floor;
  ShowFloor();
}

// Tells three cases apart: no floor, a rate below it, and a rate at or above it. With a floor of
// 2400000, a rate of 2000000 shows the warning and the button, while 3000000 shows only the plain
// line.
void TTransrateFrm::ShowFloor() {
  if (!FFloor.known) {
    // While the job runs the label holds its progress text, which a change of the rate must not
    // hide.
    if (!FFloorJob.Running()) FFloorLabel->hide();
    FUseFloor->hide();
    return;
  }
  const auto least = static_cast<qint64>(std::llround(FFloor.bitrate));
  // The same clamp as in the button's handler, so the button sets the number it shows.
  const std::int64_t suggested = std::clamp<std::int64_t>(FFloor.Suggested(), kMinBitrate, kMaxBitrate);
  const bool below = static_cast<double>(Value()) < FFloor.bitrate;
  if (below) {
    FFloorLabel->setText(QStringLiteral("<b>%1 bits/sec is below what dropping codes can reach:</b> at least %2 "
                                        "bits/sec stay (headers, motion vectors and the codes no cut removes). "
                                        "The copy would come out above the rate asked for.")
                             .arg(Value())
                             .arg(least));
    FUseFloor->setText(QStringLiteral("&Use %1 bits/sec").arg(suggested));
  } else {
    FFloorLabel->setText(QStringLiteral("Dropping codes can reach %1 bits/sec at the least.").arg(least));
  }
  FFloorLabel->show();
  FUseFloor->setVisible(below);
}

void TTransrateFrm::SetInputRate(const QString& text) {
  FInputRate->setText(text);
  FInputRate->setVisible(!text.isEmpty());
}

// Parses the field's text instead of asking value(), which can lag behind half-typed or
// out-of-range text. 4M gives 4000000, 800k gives 1500000 and 80M gives 50000000.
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
    // Written only after OK; on Cancel the caller's value stays as it was.
    bitrate = dialog.SpinEdit641()->value();
    return true;
  });
}

bool GetTransrateOptions(QWidget* parent, TTransrateOptions& options, const QString& inputRate,
                         const QString& floorPath, bool transport) {
  return Guarded("GetOutputMaxBitrate", false, [&] {
    TTransrateFrm dialog(parent);
    dialog.SetInputRate(inputRate);
    dialog.SetTransport(transport);
    // Started before exec, whose event loop delivers the posted progress. Leaving this function
    // destroys the dialog, and its destructor stops a measurement still going.
    if (!floorPath.isEmpty()) dialog.StartFloorEstimate(floorPath);
    if (dialog.exec() != QDialog::Accepted) return false;
    options = dialog.Options();
    return true;
  });
}

}  // namespace sv
