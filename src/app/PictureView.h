#pragma once
// The picture view (a dock beside the trees): the selected picture decoded
// by libavcodec, with what the slice walk says about each macroblock drawn
// over it (grid, types, quantiser, motion vectors, bits), hover and click on
// a macroblock, zoom up to 16x with sample values from 8x, the Y, U or V
// plane alone, and an interlaced frame's fields apart. Decoding runs on the
// loader's thread; the newest selection wins.
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "picture/PictureLoader.h"

class QCheckBox;
class QSettings;
class QComboBox;
class QLabel;
class QScrollArea;
class QSlider;
class QSpinBox;

namespace sv {

class TPictureCanvas;

class TPictureView : public QWidget {
  Q_OBJECT
 public:
  explicit TPictureView(QWidget* parent = nullptr);
  ~TPictureView() override;
  // A third of the window it is in: the share the main window's layout
  // gives the picture when no saved layout says otherwise.
  QSize sizeHint() const override;

  // A new file (empty: none); its pictures come with SetPictures.
  void SetStream(const QString& path);
  void SetPictures(std::vector<TPictureEntry> pictures);
  bool HasPictures() const { return !FPictures.empty(); }
  // Shows the picture that owns a file offset (its packet or the headers
  // before it); once the table is there when it is not yet.
  void ShowPictureAt(std::int64_t offset);
  void ShowPicture(std::int64_t coded);
  // Marks the macroblock whose bits begin at bitOffset (-1: none).
  void MarkMacroblockAtBit(std::int64_t bitOffset);

  enum class Plane { Colour, Y, U, V };
  enum Overlay {
    kGrid = 1,
    kTypes = 2,
    kQuantiser = 4,
    kVectors = 8,
    kBits = 16,
    kError = 32,
    kRemoved = 64,
    kRequantised = 128
  };

  // A second stream of the same size (a transrated copy) shown with the
  // first, its pictures paired as the comparison pairs them; an empty path
  // ends the comparison.
  void SetCompare(const QString& path, std::vector<TPictureEntry> pictures, bool byDisplay);
  bool Comparing() const { return FLoaderB != nullptr; }
  enum class CompareMode { Source, Copy, SideBySide, Split, Difference };
  void SetCompareMode(CompareMode mode);
  void SetDifferenceGain(int gain);
  void SetSplit(double fraction);
  const TPictureResult& ResultB() const { return FResultB; }
  void SetZoom(double zoom);  // 0: fit
  double Zoom() const;
  // Zooms so that the picture's point under canvasPoint (canvas
  // coordinates) stays where it is on the screen (Ctrl+wheel).
  void ZoomAround(double zoom, QPoint canvasPoint);
  // Zooms keeping the selected macroblock, else the middle of what is
  // shown, in the middle of the view (the zoom box).
  void ZoomKeepingCentre(double zoom);
  QScrollArea* ScrollArea() const { return FScroll; }
  void SetPlane(Plane plane);
  void SetOverlays(int overlays);
  int Overlays() const { return FOverlays; }
  void SetFieldsApart(bool apart);
  // Samples drawn at the display aspect ratio the stream gives (else square).
  void SetDisplayAspect(bool on);
  bool DisplayAspect() const { return FDisplayAspect; }
  QCheckBox* DisplayAspectBox() const { return FAspectBox; }
  // Zoom, overlays and the aspect choice, kept between runs.
  void SaveSettings(QSettings& settings) const;
  void LoadSettings(const QSettings& settings);

  // What is shown, for tests and the status bar.
  std::int64_t ShownCoded() const { return FResult.picture ? FResult.picture->coded : -1; }
  const TPictureResult& Result() const { return FResult; }
  const TMacroblockInfo* Selected() const;
  QString Message() const;
  TPictureCanvas* Canvas() const { return FCanvas; }
  QLabel* Legend() const { return FLegend; }
  // The macroblock under a point of the canvas (nullptr when none).
  const TMacroblockInfo* MacroblockAt(QPoint canvasPoint) const;
  // The decoded-picture cache's budget from the settings (default 512 MiB).
  static std::int64_t CacheBudget();
  // Description of a macroblock for hover and status bar.
  static QString Describe(const TMacroblockInfo& m);

 signals:
  // A macroblock was clicked in the picture.
  void macroblockClicked(const sv::TMacroblockInfo& m);
  // A new picture is shown (or an error instead).
  void pictureShown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TPictureCanvas;
  void OnResult(TPictureResult result);
  void OnResultB(TPictureResult result);
  void ApplyFit();
  QImage MakeImage(const TPictureResult& r) const;
  std::int64_t PairOf(std::int64_t coded) const;
  // Mean squared error of the luma of each macroblock, first against second.
  void ComputeMacroblockErrors();
  // What each overlay shown means: colours and scales, with this picture's
  // largest quantiser_scale and bits.
  QString LegendText() const;
  void UpdateLegend();
  // The picture's caption, with the pair's PSNR while a copy is beside it.
  void UpdateCaption();
  void RebuildImage();

  std::unique_ptr<TPictureLoader> FLoader;
  // Which loader's results are wanted (results are queued to this thread
  // and may outlive their loader).
  std::uint64_t FGeneration = 0, FGenerationB = 0;
  std::vector<TPictureEntry> FPictures;
  std::int64_t FWanted = -1;
  std::int64_t FWantedOffset = -1;
  TPictureResult FResult;
  QImage FImage;  // what the canvas scales
  Plane FPlane = Plane::Colour;
  int FOverlays = kGrid | kTypes;
  bool FFieldsApart = false;
  bool FDisplayAspect = false;
  void UpdateAspect();
  std::int64_t FSelectedBit = -1;
  QString FError;
  bool FFit = true;
  // The comparison.
  std::unique_ptr<TPictureLoader> FLoaderB;
  std::vector<TPictureEntry> FPicturesB;
  std::vector<std::int64_t> FCodedAtDisplayB;
  bool FByDisplay = false;
  TPictureResult FResultB;
  CompareMode FMode = CompareMode::SideBySide;
  int FGain = 4;
  double FSplit = 0.5;
  std::vector<double> FMbError;           // by macroblock index of FResult
  std::vector<std::int64_t> FMbRemoved;   // bits the copy has fewer
  std::vector<std::uint8_t> FMbRequantised;  // the copy's coarser scale (0: none)
  QComboBox* FModeBox = nullptr;
  QSpinBox* FGainBox = nullptr;
  QSlider* FSplitSlider = nullptr;
  QWidget* FCompareBar = nullptr;

  QComboBox* FZoomBox = nullptr;
  QComboBox* FPlaneBox = nullptr;
  QCheckBox* FFieldsBox = nullptr;
  QCheckBox* FAspectBox = nullptr;
  std::vector<QCheckBox*> FOverlayBoxes;
  QLabel* FStatus = nullptr;
  QLabel* FLegend = nullptr;
  QString FCaption;  // the shown picture's, without the comparison
  QScrollArea* FScroll = nullptr;
  TPictureCanvas* FCanvas = nullptr;
};

// The drawing surface, sized to the picture at its zoom.
class TPictureCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit TPictureCanvas(TPictureView* view);
  double Zoom() const { return FZoom; }
  void SetZoom(double zoom);
  // Picture coordinates (luma samples) of a canvas point.
  QPointF ToPicture(QPoint p) const { return QPointF(p.x() / ZoomX(), p.y() / FZoom); }
  // The horizontal zoom: the zoom times the samples' display aspect (1
  // unless shown at the display aspect ratio).
  double ZoomX() const { return FZoom * FAspect; }
  void SetAspect(double aspect);
  double Aspect() const { return FAspect; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TPictureView* V;
  double FZoom = 1;
  double FAspect = 1;
  bool FPressed = false, FPanning = false;  // the left button is down; it has dragged
  QPoint FPressScreen, FLastScreen;
};

}  // namespace sv
