#pragma once
// The stream overview under the main panes: a bar per picture (size, coloured
// by type), the bit rate over a moving second against the nominal rate, GOP
// boundaries, and a strip of each GOP's pictures with their field order and
// repeat_first_field. Zoom with the wheel or +/-, pan by dragging or with the
// arrow keys, hover for a picture's details, click (or Enter for the
// picture in the middle) to select it in the packet list. The table comes from the summary scan and grows while it runs.
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "CompareRunner.h"
#include "container/Demux.h"
#include "document/GraphScale.h"
#include "document/PictureTable.h"
#include "viewer/PictureFigures.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;

namespace sv {

class TFrameGraph : public QWidget {
  Q_OBJECT
 public:
  explicit TFrameGraph(QWidget* parent = nullptr);

  void Clear();
  void SetStream(double nominalBitRate, bool progressiveSequence, double frameRate);
  double FrameRate() const { return FFrameRate; }
  void Append(std::vector<TPictureEntry>&& settled);
  // Draws a table someone else owns and fills (the stream session's);
  // nullptr: its own, filled by Append.
  void SetTable(const TPictureTable* table);
  // The table drawn grew.
  void PicturesAdded();
  const TPictureTable& Table() const { return FShared != nullptr ? *FShared : FTable; }

  // A compared copy's PSNR of Y per coded picture (NaN: not known yet; a
  // negative value: identical), drawn as a line on its own dB scale; empty:
  // none.
  void SetQuality(std::vector<float> psnrY);
  const std::vector<float>& Quality() const { return FQuality; }
  const TLineScale& QualityAxis() const { return FQualityScale; }
  // Every plane's PSNR by coded index, for the tooltip (borrowed; null: none).
  void SetCompareRows(const std::vector<TCompareRow>* rows) { FCompareRows = rows; }
  // One per-picture figure (coded order; NaN: none) drawn as a line on its
  // own scale from 0, the highest of each column's pictures; an empty name
  // draws none.
  void SetSeries(const QString& name, std::vector<float> values);
  const QString& SeriesName() const { return FSeriesName; }
  const TLineScale& SeriesAxis() const { return FSeriesScale; }
  // The buffer's size in bits, for its axis (0: not known).
  void SetBufferBits(double bits) {
    FBufferBits = bits;
    update();
  }
  // The decoder buffer's fullness before each picture (coded order, share
  // of its size) and the pictures that come too late for it.
  void SetBuffer(std::vector<float> fullness, std::vector<std::uint8_t> late);
  const std::vector<float>& Buffer() const { return FBuffer; }
  // Pictures whose slices are damaged (coded indexes, borrowed): each is
  // marked with a red triangle over its column.
  // Each picture's PTS and DTS (in a container), shown in its tooltip;
  // borrowed from the session.
  void SetTimes(const std::vector<container::TPictureTimes::TTimes>* times) { FTimes = times; }
  QString TimesText(std::size_t coded) const;
  // What the lines say of a picture: PSNR of each plane, the buffer, the
  // figure drawn ("" when none is drawn).
  QString LinesText(std::size_t coded) const;
  void SetDamaged(const std::vector<qint64>* coded) {
    FDamaged = coded;
    update();
  }

  void SetOrder(TPictureTable::Order order);
  // Picture sizes on a logarithmic axis.
  void SetLogScale(bool log) {
    FLogScale = log;
    update();
  }
  bool LogScale() const { return FLogScale; }
  // Which picture types have bars (I, P, B); the others are left out.
  void SetTypesShown(bool i, bool p, bool b) {
    FTypesShown[0] = i;
    FTypesShown[1] = p;
    FTypesShown[2] = b;
    update();
  }
  // The numbers of the picture under the mouse (else the selected one), as
  // its tooltip gives them: what Ctrl+C and Copy Picture Numbers copy.
  QString PictureNumbers() const;
  TPictureTable::Order Order() const { return FOrder; }
  // The picture that owns a file offset is marked (and scrolled into view).
  void SetSelectedOffset(std::int64_t offset);
  std::int64_t SelectedPicture() const { return FSelected; }

  // The view: positions [First(), First() + Width() * PerPixel()).
  double First() const { return FFirst; }
  double PerPixel() const { return FPerPixel; }
  void SetView(double first, double perPixel);
  void ZoomAt(double factor, int x);
  // Where the + and - keys zoom around.
  int KeyZoomX() const;
  void Fit();
  // The coded index of the picture drawn at x (-1 for none).
  std::int64_t PictureAtX(int x) const;
  void DrawTimeAxis(class QPainter& p, const QRect& axis) const;
  int XOfPosition(double position) const;
  QRect PlotRect() const;

 signals:
  // A picture was clicked: the offset of its packet.
  void pictureActivated(std::int64_t offset);
  void viewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ClampView();
  void DrawStrip(class QPainter& p, const QRect& strip) const;

  TPictureTable FTable;
  const TPictureTable* FShared = nullptr;
  std::vector<float> FQuality;
  TLineScale FQualityScale;
  const std::vector<TCompareRow>* FCompareRows = nullptr;
  QString FSeriesName;
  std::vector<float> FSeries;
  TLineScale FSeriesScale;
  double FBufferBits = 0;
  std::vector<float> FBuffer;
  std::vector<std::uint8_t> FBufferLate;
  const std::vector<qint64>* FDamaged = nullptr;
  const std::vector<container::TPictureTimes::TTimes>* FTimes = nullptr;
  bool FLogScale = false;
  bool FTypesShown[3] = {true, true, true};
  std::int64_t FHover = -1;  // the picture under the mouse
  TPictureTable::Order FOrder = TPictureTable::Order::Display;
  double FNominalBitRate = 0;
  bool FProgressiveSequence = false;
  double FFrameRate = 0;
  double FFirst = 0;
  double FPerPixel = 1;
  bool FFitted = true;  // follows the growing table until the user zooms or pans
  std::int64_t FSelected = -1;
  // Dragging to pan.
  bool FPressed = false;
  bool FDragged = false;
  int FPressX = 0;
  double FPressFirst = 0;
  mutable std::vector<TGraphColumn> FColumns;
};

// The graph with its controls: display or coded order, Fit, Save as PNG, a
// scroll bar to pan, and a line saying what the scan is doing.
class TStreamOverview : public QWidget {
  Q_OBJECT
 public:
  explicit TStreamOverview(QWidget* parent = nullptr);
  TFrameGraph* Graph() const { return FGraph; }
  QLabel* StatusLabel() const { return FStatus; }
  QCheckBox* DisplayOrderBox() const { return FDisplayOrder; }
  QCheckBox* LogScaleBox() const { return FLogScale; }
  QCheckBox* TypeBox(int slot) const { return FTypes[slot]; }
  // The figure drawn as a line: "None" or one of PictureFigureNames().
  QComboBox* SeriesBox() const { return FSeriesBox; }
  static QStringList SeriesNames();
  // Each picture's figures (coded order), from which the chosen series comes.
  void SetFigures(const std::vector<TPictureFigures>* figures);
  void SetStatus(const QString& text);
  // Draws the session's table and says how its scan goes.
  void Follow(const class TStreamSession* session);
  // Writes the graph as shown to a PNG file; false when it cannot be written.
  bool SavePng(const QString& path);

 public slots:
  void SavePngClick();

 private:
  void SyncScrollBar();

  TFrameGraph* FGraph = nullptr;
  QScrollBar* FScroll = nullptr;
  QCheckBox* FDisplayOrder = nullptr;
  QCheckBox* FLogScale = nullptr;
  QCheckBox* FTypes[3] = {nullptr, nullptr, nullptr};
  QComboBox* FSeriesBox = nullptr;
  const std::vector<TPictureFigures>* FFigures = nullptr;
  void ShowSeries();
  QPushButton* FFit = nullptr;
  QPushButton* FSave = nullptr;
  QLabel* FStatus = nullptr;
  bool FSyncing = false;
  QString FPath;  // the stream shown, for the PNG's name and legend
};

}  // namespace sv
