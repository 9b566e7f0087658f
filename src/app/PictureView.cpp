#include "PictureView.h"

#include "AppSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace sv {

namespace {
constexpr double kZooms[] = {0, 0.25, 0.5, 1, 2, 4, 8, 16};
const char* const kZoomNames[] = {"Fit", "25%", "50%", "1:1", "2x", "4x", "8x", "16x"};

QColor TypeColour(const TMacroblockInfo& m) {
  if (m.skipped) return QColor(128, 128, 128, 120);
  if (m.intra) return QColor(255, 40, 40, 90);
  if (m.forward && m.backward) return QColor(190, 60, 255, 90);
  if (m.backward) return QColor(40, 210, 40, 90);
  return QColor(40, 110, 255, 90);  // forward, and a P picture's "no MC"
}

// Blue (few) to red (many).
QColor Heat(double t, int alpha) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromHsvF(static_cast<float>((1 - t) * 0.66), 1.0f, 1.0f, static_cast<float>(alpha) / 255.0f);
}
}  // namespace

QString TPictureView::Describe(const TMacroblockInfo& m) {
  QString type = m.skipped ? QStringLiteral("skipped")
                 : m.intra ? QStringLiteral("intra")
                 : (m.forward && m.backward) ? QStringLiteral("bidirectional")
                 : m.backward ? QStringLiteral("backward")
                 : m.forward  ? QStringLiteral("forward")
                              : QStringLiteral("no motion compensation");
  QString s = QStringLiteral("Macroblock %1 (x %2, y %3), slice %4: %5, quantiser_scale %6")
                  .arg(m.address)
                  .arg(m.x)
                  .arg(m.y)
                  .arg(m.slice)
                  .arg(type)
                  .arg(m.quantiserScale);
  if (m.dctType) s += QStringLiteral(", field DCT");
  for (int dir = 0; dir < 2; ++dir) {
    const bool used = dir == 0 ? m.forward || (m.skipped && !m.backward && !m.intra) : m.backward;
    for (int r = 0; used && r < std::max<int>(m.vectorCount, 1); ++r)
      s += QStringLiteral(", %1(%2, %3)").arg(dir == 0 ? 'F' : 'B').arg(m.vector[r][dir][0]).arg(m.vector[r][dir][1]);
  }
  if (m.skipped)
    s += QStringLiteral(", no bits");
  else
    s += QStringLiteral(", %1 bits at bit %2 (byte 0x%3)")
             .arg(m.bitLength)
             .arg(m.bitOffset)
             .arg(QString::number(m.bitOffset / 8, 16).toUpper());
  return s;
}

TPictureView::TPictureView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PictureView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  // The controls' rows never set the dock's least width: on a narrow screen
  // the row is cut rather than the window pushed past the screen.
  auto row = [&] {
    auto* w = new QWidget(this);
    w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    layout->addWidget(w);
    return l;
  };
  QHBoxLayout* bar = row();
  FZoomBox = new QComboBox(this);
  FZoomBox->setObjectName(QStringLiteral("Zoom"));
  for (const char* z : kZoomNames) FZoomBox->addItem(QString::fromLatin1(z));
  FZoomBox->setToolTip(QStringLiteral("Zoom (Ctrl+wheel over the picture)"));
  FPlaneBox = new QComboBox(this);
  FPlaneBox->setObjectName(QStringLiteral("Plane"));
  FPlaneBox->addItems({QStringLiteral("Colour"), QStringLiteral("Y"), QStringLiteral("U"), QStringLiteral("V")});
  FFieldsBox = new QCheckBox(QStringLiteral("Fields apart"), this);
  bar->addWidget(FZoomBox);
  bar->addWidget(FPlaneBox);
  bar->addWidget(FFieldsBox);
  bar->addStretch(1);
  // How samples are drawn, on a row of its own: the first row is full in a
  // third of a 1280-pixel window.
  bar = row();
  FAspectBox = new QCheckBox(QStringLiteral("Display aspect"), this);
  FAspectBox->setObjectName(QStringLiteral("DisplayAspect"));
  FAspectBox->setToolTip(QStringLiteral("Samples as wide as the sequence header's aspect ratio makes them on a "
                                        "display (off: one sample a square)"));
  bar->addWidget(FAspectBox);
  bar->addStretch(1);
  // The overlays on a row of their own.
  bar = row();
  const std::pair<const char*, int> overlays[] = {
      {"Grid", kGrid},     {"Types", kTypes},   {"Quantiser", kQuantiser}, {"Vectors", kVectors},
      {"Bits", kBits},     {"Error", kError},   {"Removed bits", kRemoved}, {"Requantised", kRequantised}};
  for (const auto& [name, bit] : overlays) {
    auto* box = new QCheckBox(QString::fromLatin1(name), this);
    box->setObjectName(QStringLiteral("Overlay") + QString::fromLatin1(name).remove(QLatin1Char(' ')));
    if (bit == kError || bit == kRemoved || bit == kRequantised) {
      box->setEnabled(false);  // with a comparison only
      box->setToolTip(bit == kError     ? QStringLiteral("Luma error of the compared copy, per macroblock")
                      : bit == kRemoved ? QStringLiteral("Bits the compared copy has fewer, per macroblock")
                                        : QStringLiteral("Macroblocks the compared copy has at a coarser quantiser_scale"));
    }
    box->setChecked((FOverlays & bit) != 0);
    connect(box, &QCheckBox::toggled, this, [this, bit](bool on) { SetOverlays(on ? (FOverlays | bit) : (FOverlays & ~bit)); });
    FOverlayBoxes.push_back(box);
    bar->addWidget(box);
    // Three rows: the names stay whole in the dock of a 1280-pixel window.
    if (bit == kVectors || bit == kRemoved) {
      bar->addStretch(1);
      bar = row();
    }
  }
  bar->addStretch(1);
  // The comparison's own controls, shown while one is open.
  FCompareBar = new QWidget(this);
  FCompareBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* compare = new QHBoxLayout(FCompareBar);
  compare->setContentsMargins(0, 0, 0, 0);
  compare->addWidget(new QLabel(QStringLiteral("Compare:"), FCompareBar));
  FModeBox = new QComboBox(FCompareBar);
  FModeBox->setObjectName(QStringLiteral("CompareMode"));
  FModeBox->addItems({QStringLiteral("Source"), QStringLiteral("Copy"), QStringLiteral("Side by side"),
                      QStringLiteral("Split"), QStringLiteral("Difference")});
  FModeBox->setCurrentIndex(static_cast<int>(FMode));
  compare->addWidget(FModeBox);
  compare->addWidget(new QLabel(QStringLiteral("Gain"), FCompareBar));
  FGainBox = new QSpinBox(FCompareBar);
  FGainBox->setRange(1, 64);
  FGainBox->setValue(FGain);
  compare->addWidget(FGainBox);
  FSplitSlider = new QSlider(Qt::Horizontal, FCompareBar);
  FSplitSlider->setRange(0, 1000);
  FSplitSlider->setValue(500);
  FSplitSlider->setToolTip(QStringLiteral("Where the split is: source left, copy right"));
  compare->addWidget(FSplitSlider, 1);
  FCompareBar->setVisible(false);
  layout->addWidget(FCompareBar);
  connect(FModeBox, &QComboBox::currentIndexChanged, this, [this](int i) { SetCompareMode(static_cast<CompareMode>(i)); });
  connect(FGainBox, &QSpinBox::valueChanged, this, [this](int g) { SetDifferenceGain(g); });
  connect(FSplitSlider, &QSlider::valueChanged, this, [this](int v) { SetSplit(v / 1000.0); });
  FScroll = new QScrollArea(this);
  FScroll->setAlignment(Qt::AlignCenter);
  FScroll->setBackgroundRole(QPalette::Dark);
  FCanvas = new TPictureCanvas(this);
  FScroll->setWidget(FCanvas);
  FScroll->setWidgetResizable(false);
  layout->addWidget(FScroll, 1);
  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("PictureStatus"));
  FStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FStatus->setWordWrap(true);
  FStatus->setText(QStringLiteral("No picture"));
  layout->addWidget(FStatus);
  FLegend = new QLabel(this);
  FLegend->setObjectName(QStringLiteral("PictureLegend"));
  FLegend->setWordWrap(true);
  FLegend->setTextFormat(Qt::RichText);
  layout->addWidget(FLegend);

  connect(FZoomBox, &QComboBox::currentIndexChanged, this,
          [this](int i) { ZoomKeepingCentre(kZooms[std::clamp(i, 0, static_cast<int>(std::size(kZooms)) - 1)]); });
  connect(FPlaneBox, &QComboBox::currentIndexChanged, this, [this](int i) { SetPlane(static_cast<Plane>(i)); });
  connect(FFieldsBox, &QCheckBox::toggled, this, [this](bool on) { SetFieldsApart(on); });
  connect(FAspectBox, &QCheckBox::toggled, this, [this](bool on) { SetDisplayAspect(on); });
}

TPictureView::~TPictureView() {
  FLoaderB.reset();
  FLoader.reset();
}

std::int64_t TPictureView::CacheBudget() {
  // Decoded pictures kept for stepping back and forth, in MiB (Picture/CacheMiB).
  const QSettings settings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
  const qlonglong mib = settings.value(QStringLiteral("Picture/CacheMiB"), 512).toLongLong();
  return std::clamp<qlonglong>(mib, 0, 1 << 20) << 20;
}

void TPictureView::SetStream(const QString& path) {
  SetCompare(QString(), {}, false);
  FLoader.reset();
  ++FGeneration;
  FPictures.clear();
  FResult = TPictureResult{};
  FImage = QImage();
  FError.clear();
  FSelectedBit = -1;
  FWanted = -1;
  FWantedOffset = -1;
  if (!path.isEmpty()) {
    // Results come on the loader's thread and are shown on the window's.
    // A result of the file before may still be queued: it is dropped by
    // its generation, or it would show that file's picture (and, as the
    // picture shown, stop the same number in this file from being asked).
    const std::uint64_t generation = ++FGeneration;
    FLoader = std::make_unique<TPictureLoader>(path.toStdString(), [this, generation](TPictureResult&& r) {
      QMetaObject::invokeMethod(
          this,
          [this, generation, r = std::move(r)]() mutable {
            if (generation == FGeneration) OnResult(std::move(r));
          },
          Qt::QueuedConnection);
    });
    FLoader->SetCacheBudget(CacheBudget());
  }
  FStatus->setText(path.isEmpty() ? QStringLiteral("No picture") : QStringLiteral("Scanning the stream..."));
  FCanvas->SetZoom(FCanvas->Zoom());
  FCanvas->update();
}

void TPictureView::SetPictures(std::vector<TPictureEntry> pictures) {
  FPictures = pictures;
  if (FLoader) FLoader->SetPictures(std::move(pictures));
  if (FWantedOffset >= 0) ShowPictureAt(FWantedOffset);
}

void TPictureView::ShowPictureAt(std::int64_t offset) {
  FWantedOffset = offset;
  if (FPictures.empty()) return;
  // Leads and packets are contiguous: the owner is the last picture whose
  // lead begins at or before offset.
  auto it = std::upper_bound(FPictures.begin(), FPictures.end(), offset,
                             [](std::int64_t o, const TPictureEntry& e) { return o < e.offset - e.Lead(); });
  if (it == FPictures.begin()) return;
  --it;
  if (offset >= it->offset + it->Size()) return;
  ShowPicture(it - FPictures.begin());
}

void TPictureView::ShowPicture(std::int64_t coded) {
  FWanted = coded;
  if (!FLoader || FPictures.empty()) return;
  if (FResult.picture && FResult.coded == coded) return;
  FStatus->setText(QStringLiteral("Decoding picture %1...").arg(coded));
  FLoader->Request(coded);
  if (FLoaderB) {
    const std::int64_t b = PairOf(coded);
    if (b >= 0) FLoaderB->Request(b);
  }
}

std::int64_t TPictureView::PairOf(std::int64_t coded) const {
  if (coded < 0 || static_cast<std::size_t>(coded) >= FPictures.size()) return -1;
  if (!FByDisplay) return static_cast<std::size_t>(coded) < FPicturesB.size() ? coded : -1;
  const std::uint32_t display = FPictures[static_cast<std::size_t>(coded)].display;
  return display < FCodedAtDisplayB.size() ? FCodedAtDisplayB[display] : -1;
}

void TPictureView::SetCompare(const QString& path, std::vector<TPictureEntry> pictures, bool byDisplay) {
  FLoaderB.reset();
  ++FGenerationB;
  FPicturesB.clear();
  FCodedAtDisplayB.clear();
  FResultB = TPictureResult{};
  FMbError.clear();
  FMbRemoved.clear();
  FMbRequantised.clear();
  FByDisplay = byDisplay;
  const bool on = !path.isEmpty();
  FCompareBar->setVisible(on);
  for (QCheckBox* box : FOverlayBoxes)
    if (box->objectName() == QStringLiteral("OverlayError") || box->objectName() == QStringLiteral("OverlayRemovedbits") ||
        box->objectName() == QStringLiteral("OverlayRequantised"))
      box->setEnabled(on);
  if (on) {
    FPicturesB = pictures;
    FCodedAtDisplayB.assign(FPicturesB.size(), -1);
    for (std::size_t k = 0; k < FPicturesB.size(); ++k)
      if (FPicturesB[k].display < FCodedAtDisplayB.size()) FCodedAtDisplayB[FPicturesB[k].display] = static_cast<std::int64_t>(k);
    const std::uint64_t generation = ++FGenerationB;
    FLoaderB = std::make_unique<TPictureLoader>(path.toStdString(), [this, generation](TPictureResult&& r) {
      QMetaObject::invokeMethod(
          this,
          [this, generation, r = std::move(r)]() mutable {
            if (generation == FGenerationB) OnResultB(std::move(r));
          },
          Qt::QueuedConnection);
    });
    FLoaderB->SetPictures(std::move(pictures));
    if (FResult.picture) {
      const std::int64_t b = PairOf(FResult.picture->coded);
      if (b >= 0) FLoaderB->Request(b);
    }
  }
  RebuildImage();
}

void TPictureView::OnResultB(TPictureResult result) {
  FResultB = std::move(result);
  ComputeMacroblockErrors();
  RebuildImage();
  UpdateCaption();
  emit pictureShown();
}

void TPictureView::UpdateCaption() {
  QString s = FCaption;
  // Beside its copy: the pair's PSNR, as the comparison measures it.
  if (FResult.picture && FResultB.picture && FResult.picture->width == FResultB.picture->width &&
      FResult.picture->height == FResultB.picture->height && PairOf(FResult.picture->coded) == FResultB.coded) {
    const TPlanePsnr q = ComparePictures(*FResult.picture, *FResultB.picture);
    auto db = [](double v) { return v < 0 ? QStringLiteral("identical") : QString::number(v, 'f', 2); };
    s += q.Identical() ? QStringLiteral(" | the copy is identical")
                       : QStringLiteral(" | PSNR Y %1, U %2, V %3 dB").arg(db(q.y), db(q.u), db(q.v));
  }
  FStatus->setText(s);
}

void TPictureView::ComputeMacroblockErrors() {
  FMbError.clear();
  FMbRemoved.clear();
  FMbRequantised.clear();
  if (!FResult.picture || !FResultB.picture || FResult.picture->width != FResultB.picture->width ||
      FResult.picture->height != FResultB.picture->height || PairOf(FResult.picture->coded) != FResultB.coded)
    return;
  const TDecodedPicture& a = *FResult.picture;
  const TDecodedPicture& b = *FResultB.picture;
  const int rows = a.fieldPair ? 32 : 16;
  FMbError.assign(FResult.macroblocks.size(), 0);
  for (std::size_t i = 0; i < FResult.macroblocks.size(); ++i) {
    const TMacroblockInfo& m = FResult.macroblocks[i];
    double sum = 0;
    int n = 0;
    for (int y = m.y * rows; y < std::min(a.height, m.y * rows + rows); ++y) {
      if (a.fieldPair && ((y - m.y * rows) % 2) != 0) continue;  // the first field's lines
      for (int x = m.x * 16; x < std::min(a.width, m.x * 16 + 16); ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x);
        const int d = static_cast<int>(a.y[at]) - static_cast<int>(b.y[at]);
        sum += d * d;
        ++n;
      }
    }
    FMbError[i] = n > 0 ? sum / n : 0;
  }
  // Bits per address in the copy.
  std::vector<std::int64_t> bitsB;
  for (const TMacroblockInfo& m : FResultB.macroblocks) {
    if (m.address < 0) continue;
    if (static_cast<std::size_t>(m.address) >= bitsB.size()) bitsB.resize(static_cast<std::size_t>(m.address) + 1, 0);
    bitsB[static_cast<std::size_t>(m.address)] = m.bitLength;
  }
  FMbRemoved.assign(FResult.macroblocks.size(), 0);
  for (std::size_t i = 0; i < FResult.macroblocks.size(); ++i) {
    const TMacroblockInfo& m = FResult.macroblocks[i];
    const std::int64_t b2 = static_cast<std::size_t>(m.address) < bitsB.size() ? bitsB[static_cast<std::size_t>(m.address)] : 0;
    FMbRemoved[i] = std::max<std::int64_t>(0, m.bitLength - b2);
  }
  FMbRequantised = RequantisedScales(FResult.macroblocks, FResultB.macroblocks);
}

void TPictureView::SetCompareMode(CompareMode mode) {
  FMode = mode;
  if (FModeBox->currentIndex() != static_cast<int>(mode)) {
    const QSignalBlocker block(FModeBox);
    FModeBox->setCurrentIndex(static_cast<int>(mode));
  }
  RebuildImage();
}

void TPictureView::SetDifferenceGain(int gain) {
  FGain = std::clamp(gain, 1, 64);
  if (FGainBox->value() != FGain) {
    const QSignalBlocker block(FGainBox);
    FGainBox->setValue(FGain);
  }
  RebuildImage();
}

void TPictureView::SetSplit(double fraction) {
  FSplit = std::clamp(fraction, 0.0, 1.0);
  RebuildImage();
}

void TPictureView::OnResult(TPictureResult result) {
  // A decode already under way when the user went back to the picture
  // shown (which asks the loader nothing) must not replace it.
  if (result.coded != FWanted) return;
  FResult = std::move(result);
  FError = QString::fromStdString(FResult.error);
  // A macroblock chosen while this picture was decoding stays chosen (its
  // bits are its place in the file: no other picture's can match).
  if (Selected() == nullptr) FSelectedBit = -1;
  ComputeMacroblockErrors();
  RebuildImage();
  UpdateLegend();
  if (FResult.picture) {
    const TDecodedPicture& p = *FResult.picture;
    QString s = QStringLiteral("Picture %1 (%2), display %3, %4 x %5%6")
                    .arg(p.coded)
                    .arg(QChar::fromLatin1(PictureTypeLetter(p.type)))
                    .arg(p.display)
                    .arg(p.width)
                    .arg(p.height)
                    .arg(p.fieldPair ? QStringLiteral(", field pair") : QString());
    if (!FError.isEmpty()) s += QStringLiteral(" - ") + FError;
    FCaption = s;
  } else {
    FCaption = QStringLiteral("No picture: ") + FError;
  }
  UpdateCaption();
  emit pictureShown();
}

QString TPictureView::Message() const { return FStatus->text(); }

QImage TPictureView::MakeImage(const TPictureResult& r) const {
  QImage image;
  if (!r.picture) return image;
  const TDecodedPicture& p = *r.picture;
  if (FPlane == Plane::Colour) {
    std::vector<std::uint32_t> rgb;
    if (PictureToRgb32(p, rgb))
      image = QImage(reinterpret_cast<const uchar*>(rgb.data()), p.width, p.height, p.width * 4, QImage::Format_RGB32)
                  .copy();
  } else {
    const bool luma = FPlane == Plane::Y;
    const std::vector<std::uint8_t>& plane = luma ? p.y : FPlane == Plane::U ? p.u : p.v;
    const int w = luma ? p.width : p.chromaWidth, h = luma ? p.height : p.chromaHeight;
    QImage img(plane.data(), w, h, w, QImage::Format_Grayscale8);
    // Chroma is drawn at the picture's size, so the overlays stay in place.
    image = (luma ? img.copy() : img.scaled(p.width, p.height, Qt::IgnoreAspectRatio, Qt::FastTransformation))
                .convertToFormat(QImage::Format_RGB32);
  }
  if (FFieldsApart && !image.isNull()) {
    // Top field's lines above, bottom field's below.
    QImage apart(image.size(), image.format());
    const int h = image.height(), top = (h + 1) / 2;
    for (int y = 0; y < h; ++y) {
      const int to = (y % 2 == 0) ? y / 2 : top + y / 2;
      std::memcpy(apart.scanLine(to), image.constScanLine(y), static_cast<std::size_t>(image.bytesPerLine()));
    }
    image = apart;
  }
  return image;
}

void TPictureView::RebuildImage() {
  FImage = MakeImage(FResult);
  const bool paired = FLoaderB && FResultB.picture && FResult.picture && PairOf(FResult.picture->coded) == FResultB.coded;
  if (paired && !FImage.isNull()) {
    const QImage b = MakeImage(FResultB);
    if (b.size() == FImage.size()) {
      const int w = FImage.width(), h = FImage.height();
      switch (FMode) {
        case CompareMode::Source: break;
        case CompareMode::Copy: FImage = b; break;
        case CompareMode::SideBySide: {
          QImage both(2 * w, h, QImage::Format_RGB32);
          QPainter p(&both);
          p.drawImage(0, 0, FImage);
          p.drawImage(w, 0, b);
          FImage = both;
          break;
        }
        case CompareMode::Split: {
          const int cut = static_cast<int>(FSplit * w);
          QPainter p(&FImage);
          p.drawImage(QRect(cut, 0, w - cut, h), b, QRect(cut, 0, w - cut, h));
          p.setPen(QPen(Qt::white, 1));
          p.drawLine(cut, 0, cut, h);
          break;
        }
        case CompareMode::Difference: {
          // |source - copy| times the gain, per channel.
          QImage diff(w, h, QImage::Format_RGB32);
          for (int y = 0; y < h; ++y) {
            const auto* pa = reinterpret_cast<const QRgb*>(FImage.constScanLine(y));
            const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(diff.scanLine(y));
            for (int x = 0; x < w; ++x) {
              auto d = [&](int ca, int cb) { return std::min(255, std::abs(ca - cb) * FGain); };
              out[x] = qRgb(d(qRed(pa[x]), qRed(pb[x])), d(qGreen(pa[x]), qGreen(pb[x])), d(qBlue(pa[x]), qBlue(pb[x])));
            }
          }
          FImage = diff;
          break;
        }
      }
    }
  }
  UpdateAspect();
  ApplyFit();
  FCanvas->SetZoom(FCanvas->Zoom());
  FCanvas->update();
}

QSize TPictureView::sizeHint() const {
  const QSize base = QWidget::sizeHint();
  const QWidget* top = window();
  if (top == nullptr || top == this) return base;
  return QSize(std::max({base.width(), 320, top->width() / 3}), std::max(base.height(), top->height() / 2));
}

void TPictureView::SetDisplayAspect(bool on) {
  FDisplayAspect = on;
  if (FAspectBox->isChecked() != on) {
    const QSignalBlocker block(FAspectBox);
    FAspectBox->setChecked(on);
  }
  UpdateAspect();
  ApplyFit();
  FCanvas->SetZoom(FCanvas->Zoom());
}

void TPictureView::UpdateAspect() {
  const double aspect = FDisplayAspect && FResult.picture ? FResult.picture->sampleAspect : 1.0;
  if (aspect != FCanvas->Aspect()) FCanvas->SetAspect(aspect);
}

void TPictureView::SaveSettings(QSettings& settings) const {
  settings.setValue(QStringLiteral("Picture/Zoom"), FFit ? 0.0 : FCanvas->Zoom());
  settings.setValue(QStringLiteral("Picture/Overlays"), FOverlays);
  settings.setValue(QStringLiteral("Picture/DisplayAspect"), FDisplayAspect);
}

void TPictureView::LoadSettings(const QSettings& settings) {
  bool ok = false;
  const double zoom = settings.value(QStringLiteral("Picture/Zoom")).toDouble(&ok);
  if (ok && zoom >= 0 && zoom <= 16) SetZoom(zoom);
  const int overlays = settings.value(QStringLiteral("Picture/Overlays")).toInt(&ok);
  if (ok && overlays >= 0) SetOverlays(overlays);
  if (settings.contains(QStringLiteral("Picture/DisplayAspect")))
    SetDisplayAspect(settings.value(QStringLiteral("Picture/DisplayAspect")).toBool());
}

void TPictureView::ApplyFit() {
  if (!FFit || FImage.isNull()) return;
  const QSize room = FScroll->viewport()->size();
  const double z = std::min(static_cast<double>(room.width()) / (FImage.width() * FCanvas->Aspect()),
                            static_cast<double>(room.height()) / FImage.height());
  FCanvas->SetZoom(std::max(0.05, z));
}

void TPictureView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyFit();
}

void TPictureView::SetZoom(double zoom) {
  FFit = zoom <= 0;
  if (FFit)
    ApplyFit();
  else
    FCanvas->SetZoom(std::clamp(zoom, 0.05, 16.0));
  const int index = static_cast<int>(std::find(std::begin(kZooms), std::end(kZooms), zoom) - std::begin(kZooms));
  if (index < static_cast<int>(std::size(kZooms)) && FZoomBox->currentIndex() != index) {
    const QSignalBlocker block(FZoomBox);
    FZoomBox->setCurrentIndex(index);
  }
}

double TPictureView::Zoom() const { return FCanvas->Zoom(); }

void TPictureView::ZoomAround(double zoom, QPoint canvasPoint) {
  const QPointF picture = FCanvas->ToPicture(canvasPoint);
  const QPoint onScreen = FCanvas->mapTo(FScroll->viewport(), canvasPoint);
  SetZoom(zoom);
  // The canvas has its new size now; scroll so the point is back under the pointer.
  const double after = FCanvas->Zoom();
  FScroll->horizontalScrollBar()->setValue(static_cast<int>(std::lround(picture.x() * FCanvas->ZoomX())) -
                                           onScreen.x());
  FScroll->verticalScrollBar()->setValue(static_cast<int>(std::lround(picture.y() * after)) - onScreen.y());
}

void TPictureView::ZoomKeepingCentre(double zoom) {
  QPointF picture;
  if (const TMacroblockInfo* m = Selected()) {
    const int rows = FResult.picture && FResult.picture->fieldPair ? 32 : 16;
    picture = QPointF(m->x * 16 + 8, m->y * rows + rows / 2.0);
  } else {
    const QWidget* port = FScroll->viewport();
    const QPoint middle = FCanvas->mapFrom(port, QPoint(port->width() / 2, port->height() / 2));
    picture = FCanvas->ToPicture(middle);
  }
  SetZoom(zoom);
  if (zoom <= 0) return;  // fit: everything is in view
  const double after = FCanvas->Zoom();
  FScroll->horizontalScrollBar()->setValue(static_cast<int>(std::lround(picture.x() * FCanvas->ZoomX())) -
                                           FScroll->viewport()->width() / 2);
  FScroll->verticalScrollBar()->setValue(static_cast<int>(std::lround(picture.y() * after)) -
                                         FScroll->viewport()->height() / 2);
}

void TPictureView::SetPlane(Plane plane) {
  FPlane = plane;
  if (FPlaneBox->currentIndex() != static_cast<int>(plane)) {
    const QSignalBlocker block(FPlaneBox);
    FPlaneBox->setCurrentIndex(static_cast<int>(plane));
  }
  RebuildImage();
}

void TPictureView::SetOverlays(int overlays) {
  FOverlays = overlays;
  const int bits[] = {kGrid, kTypes, kQuantiser, kVectors, kBits, kError, kRemoved, kRequantised};
  for (std::size_t i = 0; i < FOverlayBoxes.size(); ++i) {
    const QSignalBlocker block(FOverlayBoxes[i]);
    FOverlayBoxes[i]->setChecked((overlays & bits[i]) != 0);
  }
  UpdateLegend();
  FCanvas->update();
}

QString TPictureView::LegendText() const {
  auto swatch = [](const QColor& c, const QString& name) {
    return QStringLiteral("<span style='color:%1'>&#9632;</span>&nbsp;%2").arg(c.name(), name);
  };
  // The scales run from blue (few) to red (many), as the heat maps do.
  const QString heat = QStringLiteral("<span style='color:#0000ff'>&#9632;</span>&rarr;"
                                      "<span style='color:#ff0000'>&#9632;</span>");
  int maxQ = 0;
  std::int64_t maxBits = 0;
  for (const TMacroblockInfo& m : FResult.macroblocks) {
    maxQ = std::max<int>(maxQ, m.quantiserScale);
    maxBits = std::max(maxBits, m.bitLength);
  }
  QStringList parts;
  if (FOverlays & kTypes)
    parts << QStringLiteral("Types: ") + swatch(QColor(255, 40, 40), QStringLiteral("intra")) + QStringLiteral(" ") +
                 swatch(QColor(40, 110, 255), QStringLiteral("forward")) + QStringLiteral(" ") +
                 swatch(QColor(40, 210, 40), QStringLiteral("backward")) + QStringLiteral(" ") +
                 swatch(QColor(190, 60, 255), QStringLiteral("bidirectional")) + QStringLiteral(" ") +
                 swatch(QColor(128, 128, 128), QStringLiteral("skipped"));
  if (FOverlays & kQuantiser)
    parts << QStringLiteral("Quantiser: faint to strong yellow, quantiser_scale up to %1").arg(maxQ);
  if (FOverlays & kVectors)
    parts << QStringLiteral("Vectors: ") + swatch(QColor(255, 230, 0), QStringLiteral("forward")) + QStringLiteral(" ") +
                 swatch(QColor(0, 230, 255), QStringLiteral("backward")) + QStringLiteral(", from the macroblock's centre");
  if (FOverlays & kBits) parts << QStringLiteral("Bits: %1 0 to %2 bits a macroblock").arg(heat).arg(maxBits);
  if ((FOverlays & kError) && !FMbError.empty())
    parts << QStringLiteral("Error: %1 PSNR Y 50 dB and up to 20 dB and down").arg(heat);
  if ((FOverlays & kRemoved) && !FMbRemoved.empty())
    parts << QStringLiteral("Removed bits: %1 0 to %2 bits fewer").arg(heat).arg(maxBits);
  if ((FOverlays & kRequantised) && !FMbRequantised.empty())
    parts << QStringLiteral("Requantised: ") +
                 swatch(QColor(255, 140, 0), QStringLiteral("a coarser quantiser_scale in the copy (the number: the copy's)"));
  if (!parts.isEmpty() && (FOverlays & (kQuantiser | kBits | kError | kRemoved | kRequantised)))
    parts << QStringLiteral("the numbers show from 2x");
  return parts.join(QStringLiteral(" &nbsp;|&nbsp; "));
}

void TPictureView::UpdateLegend() {
  // Nothing to explain before there is a picture.
  const QString text = FResult.picture ? LegendText() : QString();
  FLegend->setText(text);
  FLegend->setVisible(!text.isEmpty());
}

void TPictureView::SetFieldsApart(bool apart) {
  FFieldsApart = apart;
  if (FFieldsBox->isChecked() != apart) {
    const QSignalBlocker block(FFieldsBox);
    FFieldsBox->setChecked(apart);
  }
  RebuildImage();
}

const TMacroblockInfo* TPictureView::Selected() const {
  if (FSelectedBit < 0) return nullptr;
  for (const TMacroblockInfo& m : FResult.macroblocks)
    if (!m.skipped && m.bitOffset == FSelectedBit) return &m;
  return nullptr;
}

void TPictureView::MarkMacroblockAtBit(std::int64_t bitOffset) {
  FSelectedBit = bitOffset;
  if (const TMacroblockInfo* m = Selected()) {
    FStatus->setText(Describe(*m));
    // Scrolled into view when zoomed in.
    const double z = FCanvas->Zoom(), zx = FCanvas->ZoomX();
    const int rows = FResult.picture && FResult.picture->fieldPair ? 32 : 16;
    FScroll->ensureVisible(static_cast<int>((m->x * 16 + 8) * zx), static_cast<int>((m->y * rows + rows / 2) * z),
                           static_cast<int>(16 * zx), static_cast<int>(rows * z));
  }
  FCanvas->update();
}

const TMacroblockInfo* TPictureView::MacroblockAt(QPoint canvasPoint) const {
  if (!FResult.picture || FResult.widthInMacroblocks <= 0 || FFieldsApart) return nullptr;
  const QPointF p = FCanvas->ToPicture(canvasPoint);
  if (p.x() >= FResult.picture->width) return nullptr;  // the copy's half, side by side
  const int rows = FResult.picture->fieldPair ? 32 : 16;
  if (p.x() < 0 || p.y() < 0) return nullptr;
  const int x = static_cast<int>(p.x()) / 16, y = static_cast<int>(p.y()) / rows;
  if (x >= FResult.widthInMacroblocks) return nullptr;
  const std::size_t address = static_cast<std::size_t>(y) * static_cast<std::size_t>(FResult.widthInMacroblocks) +
                              static_cast<std::size_t>(x);
  // The table is in address order with every macroblock present, but a
  // damaged picture may have gaps: look the address up.
  if (address < FResult.macroblocks.size() && FResult.macroblocks[address].address == static_cast<int>(address))
    return &FResult.macroblocks[address];
  for (const TMacroblockInfo& m : FResult.macroblocks)
    if (m.address == static_cast<int>(address)) return &m;
  return nullptr;
}

// ------------------------------------------------------------------ canvas

TPictureCanvas::TPictureCanvas(TPictureView* view) : QWidget(view), V(view) {
  setObjectName(QStringLiteral("PictureCanvas"));
  setMouseTracking(true);
}

QSize TPictureCanvas::sizeHint() const {
  if (V->FImage.isNull()) return QSize(64, 64);
  return QSize(static_cast<int>(std::ceil(V->FImage.width() * ZoomX())),
               static_cast<int>(std::ceil(V->FImage.height() * FZoom)));
}

void TPictureCanvas::SetAspect(double aspect) {
  FAspect = aspect > 0 ? aspect : 1;
  resize(sizeHint());
  update();
}

void TPictureCanvas::SetZoom(double zoom) {
  FZoom = zoom;
  resize(sizeHint());
  update();
}

void TPictureCanvas::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (V->FImage.isNull()) {
    p.fillRect(rect(), palette().dark());
    return;
  }
  const QRect exposed = event->rect();
  // Samples as wide as the display aspect makes them, when asked for.
  const double zx = ZoomX();
  p.setRenderHint(QPainter::SmoothPixmapTransform, FZoom < 1 || (FAspect != 1 && FZoom < 4));
  p.drawImage(QRectF(0, 0, V->FImage.width() * zx, V->FImage.height() * FZoom), V->FImage);

  const TPictureResult& r = V->FResult;
  const int overlays = V->FOverlays;
  const bool apart = V->FFieldsApart;
  const int rows = r.picture && r.picture->fieldPair ? 32 : 16;
  auto mbRect = [&](const TMacroblockInfo& m) {
    return QRectF(m.x * 16 * zx, m.y * rows * FZoom, 16 * zx, rows * FZoom);
  };
  if (!apart) {
    int maxQ = 1;
    std::int64_t maxBits = 1;
    for (const TMacroblockInfo& m : r.macroblocks) {
      maxQ = std::max<int>(maxQ, m.quantiserScale);
      maxBits = std::max(maxBits, m.bitLength);
    }
    for (const TMacroblockInfo& m : r.macroblocks) {
      const QRectF box = mbRect(m);
      if (!box.intersects(exposed)) continue;
      if (overlays & TPictureView::kTypes) p.fillRect(box, TypeColour(m));
      if (overlays & TPictureView::kQuantiser)
        p.fillRect(box, QColor(255, 220, 0, 20 + 160 * m.quantiserScale / maxQ));
      if (overlays & TPictureView::kBits)
        p.fillRect(box, Heat(static_cast<double>(m.bitLength) / static_cast<double>(maxBits), 110));
      const std::size_t i = static_cast<std::size_t>(&m - r.macroblocks.data());
      // Error as PSNR of the macroblock: 50 dB and up cold, 20 dB and down hot.
      if ((overlays & TPictureView::kError) && i < V->FMbError.size()) {
        const double mse = V->FMbError[i];
        const double db = mse <= 0 ? 60 : 10 * std::log10(255.0 * 255.0 / mse);
        p.fillRect(box, Heat((50 - db) / 30, mse <= 0 ? 0 : 120));
      }
      if ((overlays & TPictureView::kRemoved) && i < V->FMbRemoved.size())
        p.fillRect(box, Heat(static_cast<double>(V->FMbRemoved[i]) / static_cast<double>(maxBits), V->FMbRemoved[i] > 0 ? 120 : 0));
      if ((overlays & TPictureView::kRequantised) && i < V->FMbRequantised.size() && V->FMbRequantised[i] > 0)
        p.fillRect(box, QColor(255, 140, 0, 130));
    }
    // From 2x (a macroblock of 32 pixels and more) the numbers themselves,
    // of the first numeric overlay shown; below the sample values of 8x.
    if (FZoom >= 2 && FZoom < 8 &&
        (overlays & (TPictureView::kQuantiser | TPictureView::kBits | TPictureView::kError | TPictureView::kRemoved |
                     TPictureView::kRequantised))) {
      QFont font = p.font();
      font.setPixelSize(std::max(9, static_cast<int>(5 * FZoom)));
      p.setFont(font);
      for (const TMacroblockInfo& m : r.macroblocks) {
        const QRectF box = mbRect(m);
        if (!box.intersects(exposed)) continue;
        const std::size_t i = static_cast<std::size_t>(&m - r.macroblocks.data());
        QString text;
        if ((overlays & TPictureView::kError) && i < V->FMbError.size())
          text = V->FMbError[i] <= 0 ? QStringLiteral("=") : QString::number(10 * std::log10(255.0 * 255.0 / V->FMbError[i]), 'f', 1);
        else if (overlays & TPictureView::kBits)
          text = m.skipped ? QString() : QString::number(m.bitLength);
        else if (overlays & TPictureView::kQuantiser)
          text = m.skipped ? QString() : QString::number(m.quantiserScale);
        else if ((overlays & TPictureView::kRemoved) && i < V->FMbRemoved.size())
          text = QString::number(V->FMbRemoved[i]);
        else if ((overlays & TPictureView::kRequantised) && i < V->FMbRequantised.size() && V->FMbRequantised[i] > 0)
          text = QString::number(V->FMbRequantised[i]);
        if (text.isEmpty()) continue;
        p.setPen(QColor(0, 0, 0, 200));
        p.drawText(box.translated(1, 1), Qt::AlignCenter, text);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text);
      }
    }
    if (overlays & TPictureView::kGrid) {
      p.setPen(QPen(QColor(255, 255, 255, 70), 0));
      const double w = V->FImage.width() * zx, h = V->FImage.height() * FZoom;
      for (double x = 0; x <= w; x += 16 * zx) p.drawLine(QPointF(x, 0), QPointF(x, h));
      for (double y = 0; y <= h; y += rows * FZoom) p.drawLine(QPointF(0, y), QPointF(w, y));
    }
    if (overlays & TPictureView::kVectors) {
      p.setRenderHint(QPainter::Antialiasing, true);
      for (const TMacroblockInfo& m : r.macroblocks) {
        if (m.intra) continue;
        const QRectF box = mbRect(m);
        if (!box.adjusted(-64 * zx, -64 * FZoom, 64 * zx, 64 * FZoom).intersects(exposed)) continue;
        for (int dir = 0; dir < 2; ++dir) {
          const bool used = dir == 0 ? (m.forward || !m.backward) : m.backward;
          if (!used) continue;
          // Half samples; a field vector's vertical part counts field lines.
          const double vx = m.vector[0][dir][0] / 2.0;
          const double vy = m.vector[0][dir][1] / 2.0 * (m.fieldVectors && rows == 16 ? 2 : 1);
          if (vx == 0 && vy == 0) continue;
          const QPointF from = box.center(), to = from + QPointF(vx * zx, vy * FZoom);
          p.setPen(QPen(dir == 0 ? QColor(255, 230, 0) : QColor(0, 230, 255), 1.2));
          p.drawLine(from, to);
          p.drawEllipse(to, 1.5, 1.5);
        }
      }
      p.setRenderHint(QPainter::Antialiasing, false);
    }
    if (const TMacroblockInfo* sel = V->Selected()) {
      const QRectF box = mbRect(*sel);
      p.setPen(QPen(Qt::black, 3));
      p.drawRect(box);
      p.setPen(QPen(Qt::white, 1));
      p.drawRect(box);
    }
  }
  // Sample values from 8x on, for the samples in view.
  if (FZoom >= 8 && r.picture) {
    const TDecodedPicture& pic = *r.picture;
    const bool luma = V->FPlane == TPictureView::Plane::Colour || V->FPlane == TPictureView::Plane::Y;
    const std::vector<std::uint8_t>& plane =
        luma ? pic.y : V->FPlane == TPictureView::Plane::U ? pic.u : pic.v;
    const int pw = luma ? pic.width : pic.chromaWidth;
    const int sx = luma ? 1 : pic.width / std::max(pic.chromaWidth, 1);
    const int sy = luma ? 1 : pic.height / std::max(pic.chromaHeight, 1);
    QFont f = font();
    f.setPixelSize(std::max(6, static_cast<int>(FZoom / 3)));
    p.setFont(f);
    const int x0 = std::max(0, static_cast<int>(exposed.left() / zx));
    const int x1 = std::min(pic.width - 1, static_cast<int>(exposed.right() / zx));
    const int y0 = std::max(0, static_cast<int>(exposed.top() / FZoom));
    const int y1 = std::min(pic.height - 1, static_cast<int>(exposed.bottom() / FZoom));
    for (int y = y0; y <= y1; ++y) {
      // With the fields apart, a line of the image is a line of one field.
      const int top = (pic.height + 1) / 2;
      const int sourceY = apart ? (y < top ? 2 * y : 2 * (y - top) + 1) : y;
      for (int x = x0; x <= x1; ++x) {
        const std::size_t at = static_cast<std::size_t>(sourceY / sy) * static_cast<std::size_t>(pw) +
                               static_cast<std::size_t>(x / sx);
        if (at >= plane.size()) continue;
        const int v = plane[at];
        p.setPen(v < 128 ? Qt::white : Qt::black);
        p.drawText(QRectF(x * zx, y * FZoom, zx, FZoom), Qt::AlignCenter, QString::number(v));
      }
    }
  }
}

void TPictureCanvas::mouseMoveEvent(QMouseEvent* event) {
  // A drag with the left button pans; a click (no drag) selects on release.
  if ((event->buttons() & Qt::LeftButton) && FPressed) {
    const QPoint screen = event->globalPosition().toPoint();
    if (!FPanning && (screen - FPressScreen).manhattanLength() >= QApplication::startDragDistance()) {
      FPanning = true;
      setCursor(Qt::ClosedHandCursor);
    }
    if (FPanning) {
      const QPoint moved = screen - FLastScreen;
      FLastScreen = screen;
      QScrollArea* scroll = V->ScrollArea();
      scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->value() - moved.x());
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() - moved.y());
      return;
    }
  }
  const TMacroblockInfo* m = V->MacroblockAt(event->position().toPoint());
  const QString text = m ? TPictureView::Describe(*m) : QString();
  setToolTip(text);
  if (m) QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

void TPictureCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FPressed = true;
  FPanning = false;
  FPressScreen = FLastScreen = event->globalPosition().toPoint();
}

void TPictureCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FPressed) return;
  FPressed = false;
  if (FPanning) {
    FPanning = false;
    unsetCursor();
    return;
  }
  const TMacroblockInfo* m = V->MacroblockAt(event->position().toPoint());
  if (!m) return;
  const TMacroblockInfo chosen = *m;
  V->FSelectedBit = chosen.skipped ? -1 : chosen.bitOffset;
  V->FStatus->setText(TPictureView::Describe(chosen));
  update();
  emit V->macroblockClicked(chosen);
}

void TPictureCanvas::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    event->ignore();  // the scroll area pans
    return;
  }
  const double factor = event->angleDelta().y() > 0 ? 2.0 : 0.5;
  V->ZoomAround(std::clamp(FZoom * factor, 0.05, 16.0), event->position().toPoint());
}

}  // namespace sv
