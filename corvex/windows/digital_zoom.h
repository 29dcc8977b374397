// The digital zoom of a pane: a zoom window in 1/10000 of the picture that the user chooses by
// dragging a rectangle, pans by dragging the zoomed picture and widens or narrows with the
// wheel. The controller only keeps the state; the pane hands the window to the player.
//
// Threads: the pane's lock guards it (UI thread for the mouse, the connection thread for
// enabling, the render thread reading the selection).
#pragma once
#include <cstdint>

#include "ZQCanvas.h"

enum ZOOM_STATE_E : int32_t {
  ZOOM_OFF = 0,
  ZOOM_NONE = 1,       // on, the whole picture shown
  ZOOM_ZOOMED = 2,
  ZOOM_SELECTING = 3,  // the button is down, a rectangle is being dragged
  ZOOM_DRAGGING = 4,   // the button is down on a zoomed picture, which follows the mouse
};

class CDigitalZoom {
 public:
  static constexpr int32_t kFull = 10000;

  // What the pane knows of its picture: the stream's size (0 when unknown), the render scale
  // and the client size.
  void SetVideoSize(uint32_t ulWidth, uint32_t ulHeight);
  void SetScale(int32_t lScale) { m_lScale = lScale; }
  void SetClientSize(int32_t lWidth, int32_t lHeight);
  int32_t State() const { return m_lState; }
  void SetState(int32_t lState) { m_lState = lState; }
  // Selections empty and the whole picture.
  void Reset();

  // The mouse in client pixels. Each answers whether the window is to be handed to the player.
  void OnLButtonDown(int32_t lX, int32_t lY);
  bool OnMouseMove(int32_t lX, int32_t lY);
  bool OnLButtonUp();
  bool OnMouseWheel(int32_t lDelta);
  // A right click on a zoomed picture shows the whole picture again.
  bool Unzoom();

  // Brings the window back inside the picture and gives the rectangle {left, top, right,
  // bottom} for the player: false when the player is to show the whole picture (no zoom).
  bool Apply(uint32_t aulRect[4]);

  ZQRECT Window() const { return m_rcWindow; }
  ZQRECT Selection() const { return m_rcSelection; }
  // Keeps the rubber band inside a rectangle (the picture's, with a render scale).
  void ClipSelection(const ZQRECT& rcClip);
  int32_t PictureWidth() const { return m_lPictureWidth; }
  int32_t PictureHeight() const { return m_lPictureHeight; }

 private:
  void CalcPictureSize();
  void SetSelection(const ZQRECT& rc);
  bool IsFullWindow() const;

  ZQRECT m_rcSelection{};
  ZQRECT m_rcSelectionInPicture{};
  int32_t m_lPictureWidth = 0;
  int32_t m_lPictureHeight = 0;
  uint32_t m_ulVideoWidth = 0;
  uint32_t m_ulVideoHeight = 0;
  int32_t m_lScale = 0;
  int32_t m_lClientWidth = 0;
  int32_t m_lClientHeight = 0;
  ZQPOINT m_ptPress{};
  ZQRECT m_rcWindowAtPress{};
  ZQRECT m_rcWindow{0, 0, kFull, kFull};
  int32_t m_lState = ZOOM_OFF;
};
