/*
 * Lays out the hex view, slice list and slice tree as three splitter columns and runs the hex view
 * over its own file. The box and bar live as long as the pane, while a THexView is created for
 * each opened file and hooked to them. Callers give places in the video stream, which are turned
 * into the view's offsets before scrolling or highlighting; ShowHexViewAt takes view offsets
 * directly.
 */
#include "LowerPane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "HexView.h"
#include "SliceListBox.h"
#include "TreeWidgets.h"
#include "hex/HexViewUtils.h"

namespace sv {

namespace {
// The least height PreferredHeight gives, however small the font.
constexpr int kPanel1Height = 210;
}  // namespace

TLowerPane::TLowerPane(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  FSplitter = new QSplitter(Qt::Horizontal, this);
  FSplitter->setObjectName(QStringLiteral("LowerSplitter"));
  FSplitter->setChildrenCollapsible(false);
  layout->addWidget(FSplitter);
  // Adds a captioned column to the splitter. The order of the calls fixes the indices that
  // setStretchFactor and setSizes use below.
  auto column = [this](const QString& caption) {
    auto* w = new QWidget(FSplitter);
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 2, 0);
    box->setSpacing(2);
    auto* label = new QLabel(caption, w);
    box->addWidget(label);
    FSplitter->addWidget(w);
    return std::tuple{w, box, label};
  };

  auto [hexPane, hexColumn, hexCaption] = column(QStringLiteral("Hex View"));
  FHexCaption = hexCaption;
  auto* hexRow = new QHBoxLayout();
  hexRow->setSpacing(0);
  FHex = new HexListBox(hexPane);
  QFont hexFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  hexFont.setPointSize(9);
  FHex->setFont(hexFont);
  FHexBar = new QScrollBar(Qt::Vertical, hexPane);
  FHexBar->setRange(0, THexView::kScrollRange);
  FHexBar->setPageStep(1);
  hexRow->addWidget(FHex);
  hexRow->addWidget(FHexBar);
  hexColumn->addLayout(hexRow, 1);

  auto [slicePane, sliceColumn, sliceCaption] = column(QStringLiteral("Slices"));
  FSlices = new SliceListBox(slicePane);
  FSlices->setFont(TreeFont());
  sliceColumn->addWidget(FSlices, 1);

  auto [detailPane, detailColumn, detailCaption] =
      column(QStringLiteral("Slice Details (Select Slice To View Its Details)"));
  // On a narrow screen the caption may be cut rather than widen the window.
  detailCaption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detailCaption->setMinimumWidth(120);
  FSliceTree = MakeTree(detailPane);
  detailColumn->addWidget(FSliceTree, 1);
  FSplitter->setStretchFactor(0, 0);
  FSplitter->setStretchFactor(1, 0);
  FSplitter->setStretchFactor(2, 1);

  // Sizes that fit the contents in the fonts of this platform: the hex
  // lines' width at least (a splitter may widen the pane).
  const QFontMetrics fm(FHex->font());
  // Room for a full line of kHexLineWidth digits in the fixed font, plus both frame edges and a
  // margin.
  FHex->setMinimumWidth(fm.horizontalAdvance(QString(kHexLineWidth, QLatin1Char('0'))) + 2 * FHex->frameWidth() + 12);
  const QFontMetrics sm(FSlices->font());
  FSlices->setMinimumWidth(std::max(89, sm.horizontalAdvance(QStringLiteral("0x00000000")) + 2 * FSlices->frameWidth() +
                                            FSlices->verticalScrollBar()->sizeHint().width() + 12));
}

// Defined here, where THexView is a complete type, as unique_ptr needs. FHexView goes before the
// QWidget base deletes the child widgets, so its destructor can still unhook the box and bar.
TLowerPane::~TLowerPane() = default;

void TLowerPane::OpenHex(const std::string& path) {
  // The old view has to go before Init: its destructor clears the box's hooks and would otherwise
  // remove those of the new view.
  FHexView.reset();
  FHexView = std::make_unique<THexView>();
  FHexView->Init(FHex, FHexBar);
  FHexView->SetShowFile(FHexShowsFile);
  FHexView->OpenFile(path);
  // Comes after OpenFile, since ShowsFile() depends on whether the opened stream lies in a
  // container.
  CaptionHex();
}

void TLowerPane::SetHexShowsFile(bool showFile) {
  FHexShowsFile = showFile;
  if (FHexView) FHexView->SetShowFile(showFile);
  CaptionHex();
}

void TLowerPane::CaptionHex() {
  const bool file = FHexView && FHexView->ShowsFile();
  FHexCaption->setText(file ? QStringLiteral("Hex View (the file; container bytes on grey)")
                            : QStringLiteral("Hex View"));
}

void TLowerPane::CloseHex() {
  FHexView.reset();
  FHex->clear();
}

void TLowerPane::ShowHexAt(std::int64_t offset) {
  if (FHexView) FHexView->RefreshFileData(FHexView->ToView(offset));
}

void TLowerPane::ShowHexViewAt(std::int64_t viewOffset) {
  if (FHexView) FHexView->RefreshFileData(viewOffset);
}

// Without a view the range is passed on as it is. Otherwise begin becomes the view offset of the
// first range, and an empty result clears the highlight and does not scroll.
void TLowerPane::HighlightBytes(std::int64_t begin, std::int64_t end, bool scroll) {
  if (!FHexView) {
    FHex->SetHighlight(begin, end);
    return;
  }
  const auto ranges = FHexView->ViewRanges(begin, end);
  FHex->SetHighlights(ranges);
  begin = ranges.empty() ? -1 : ranges.front().first;
  if (!scroll || begin < 0) return;
  // The lines start at a multiple of 16, though the top may not: a top of 0x105 with 20 rows shows
  // 256 to 575. A begin of 1000 then scrolls to 976, putting its line, 992, second.
  const std::int64_t top = FHexView->TopOffset() - FHexView->TopOffset() % 16;
  const std::int64_t shown = static_cast<std::int64_t>(FHex->count()) * 16;
  if (begin < top || begin >= top + shown)
    FHexView->RefreshFileData(std::max<std::int64_t>(0, begin - begin % 16 - 16));
}

int TLowerPane::PreferredHeight() const {
  const QFontMetrics fm(FHex->font());
  // The same line height as HexListBox::LineHeight, twelve times, plus the caption and a margin.
  return std::max(kPanel1Height, FHexCaption->sizeHint().height() + 12 * (fm.height() + 1) + 12);
}

int TLowerPane::FixedColumnsWidth() const {
  return FHex->minimumWidth() + FHexBar->sizeHint().width() + FSlices->minimumWidth();
}

void TLowerPane::FitColumns(int width) {
  const int hexWidth = FHex->minimumWidth() + FHexBar->sizeHint().width() + 2;
  // The tree asks for what the hex column leaves, at least 200. QSplitter shares out the
  // difference when the sizes do not add up to its real width.
  FSplitter->setSizes({hexWidth, FSlices->minimumWidth() + 2, std::max(200, width - hexWidth)});
}

}  // namespace sv
