/* fisheye_rectify: dewarps the picture of a fisheye camera into flat views and panoramas.
   Loaded at run time; the player looks every entry point up by name.

   Lens model: equidistant, a 180 degree circle. A ray at angle theta from the optical axis
   lands at theta / 90 degrees x radius from the circle's centre, the direction around the
   axis kept (the model of ffmpeg's v360 fisheye input).

   Pictures are 4:2:0: Y of width x height, U and V of width / 2 x height / 2, each plane with
   its own pointer and line stride. The output picture has the input's size
   (rounded down to even numbers); the library owns it, and it stays valid until the next work
   call or the destroy of the instance.

   Fixed (mounting) modes: 0 ceiling (optical axis down), 1 wall (axis horizontal), 2 desk
   (axis up).

   PTZ modes, each a layout of views in the output picture (view rectangles in 1/10000 of the
   output's width and height, left and top included, right and bottom excluded):
      0  no dewarping (the player shows the circle; the library refuses it)
      1  one flat view
      2  a 180 degree panorama
      3  a 360 degree panorama
      4  four flat views, 2 x 2
      5  the 360 degree panorama as two 180 degree halves, one above the other
      6  one large flat view and three small ones beside it
      7  the 360 degree panorama above three flat views
      8  six flat views, 3 x 2
      9  nine flat views, 3 x 3
     10  two flat views side by side
     11  the 180 degree panorama above two flat views
     12  sixteen flat views, 4 x 4
   A flat view looks along its pan and tilt with its field of view; view n of a layout with N
   flat views starts at pan n x 360 / N degrees. A panorama's pan turns it around the mount's
   vertical axis; its tilt and field of view are fixed.

   Commands steer the view given by its id (ISF_WORK_INPUT_S::ulWndId), by speed levels 1 to 5:
      0x102  zoom in   (field of view smaller by x speed x 5 degrees, down to 20)
      0x104  zoom out  (larger, up to 150)
      0x202  up    0x204 down    0x302 right    0x304 left
      0x402  left and up    0x404 left and down    0x502 right and up    0x504 right and down
   A pan step is 4 degrees a speed level (x speed for pan, y speed for tilt); tilt stays in
   -90..90 degrees. Any other code is no command.

   Before a command changes a view, the library hands the view's values to the result callback
   and applies the command to the values the callback returns (brought into the ranges above
   first): a host keeps the view's values at the start of a mouse drag this way, so the view
   follows the drag's distance instead of running on. */
#ifndef FISHEYE_RECTIFY_H
#define FISHEYE_RECTIFY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ISF_API __attribute__((visibility("default")))

/* The library's file, found in the player's own folder. */
#define ISF_FILE_NAME "libfisheye_rectify.so"

#define ISF_VERSION_LEN 64
#define ISF_MAX_VIEWS 16
#define ISF_FIX_MODE_MAX 2
#define ISF_PTZ_MODE_MAX 12

/* Results: 0 or one of these. */
#define ISF_ERR_ARG 1        /* null pointer, unknown mode or a size the instance was not made for */
#define ISF_ERR_MEMORY 2
#define ISF_ERR_CIRCLE 3     /* a radius of 0 */

/* Commands. */
#define ISF_CMD_ZOOM_IN 0x102
#define ISF_CMD_ZOOM_OUT 0x104
#define ISF_CMD_UP 0x202
#define ISF_CMD_DOWN 0x204
#define ISF_CMD_RIGHT 0x302
#define ISF_CMD_LEFT 0x304
#define ISF_CMD_LEFT_UP 0x402
#define ISF_CMD_LEFT_DOWN 0x404
#define ISF_CMD_RIGHT_UP 0x502
#define ISF_CMD_RIGHT_DOWN 0x504

/* The five values of a view, in 1/100 degree: id, pan, tilt, field of view, and one not used
   (0). */
typedef struct ISF_RESULT_S {
  int32_t alValue[5];
} ISF_RESULT_S;
#define ISF_VALUE_ID 0
#define ISF_VALUE_PAN 1
#define ISF_VALUE_TILT 2
#define ISF_VALUE_FOV 3

/* Called inside a work call before a command is applied; returns the values to apply it to. */
typedef ISF_RESULT_S* (*ISF_RESULT_CB)(ISF_RESULT_S* pstResult, void* pUser);

typedef struct ISF_CREATE_PARAM_S {
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulStride; /* Y line stride */
  uint32_t ulRadius; /* circle radius in pixels */
  uint16_t usCenterX;
  uint16_t usCenterY;
  uint32_t ulReserved;
  ISF_RESULT_CB pfnResultCB;
  void* pUser;
} ISF_CREATE_PARAM_S;

typedef struct ISF_WORK_INPUT_S {
  const uint8_t* pucY;
  const uint8_t* pucU;
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulStride; /* Y line stride */
  uint32_t ulFixMode;
  uint32_t ulPtzMode;
  uint32_t ulWndId;   /* the view a command steers */
  uint32_t ulCommand; /* 0: none */
  uint32_t ulSpeedX;
  uint32_t ulSpeedY;
  uint16_t usPointX;
  uint16_t usPointY;
  uint16_t usSeiValue; /* the camera's mount value: not used by this library */
  const uint8_t* pucV;
  uint32_t ulUStride;
  uint32_t ulVStride;
} ISF_WORK_INPUT_S;

/* One view of the output: 36 bytes. */
typedef struct ISF_VIEW_S {
  uint32_t ulId;
  int32_t alValue[5]; /* as in ISF_RESULT_S */
  uint16_t usX1;
  uint16_t usY1;
  uint16_t usX2;
  uint16_t usY2;
  uint32_t ulReserved;
} ISF_VIEW_S;

typedef struct ISF_WORK_OUTPUT_S {
  uint8_t* pucY;
  uint8_t* pucU;
  uint32_t ulWidth;
  uint32_t ulHeight;
  uint32_t ulStride; /* Y line stride */
  uint32_t ulViewNum;
  ISF_VIEW_S astView[ISF_MAX_VIEWS];
  uint8_t* pucV;
  uint32_t ulUStride;
  uint32_t ulVStride;
} ISF_WORK_OUTPUT_S;

/* Fills pszVersion with up to ISF_VERSION_LEN characters and a terminator. */
ISF_API int32_t ISF_Undistort_GetVersion(char* pszVersion);
ISF_API int32_t ISF_Undistort_InterfaceInit(const ISF_CREATE_PARAM_S* pstParam, void** phHandle);
ISF_API int32_t ISF_Undistort_InterfaceWork(void* hHandle, const ISF_WORK_INPUT_S* pstIn, ISF_WORK_OUTPUT_S* pstOut);
ISF_API int32_t ISF_Undistort_InterfaceDestroy(void* hHandle);

#ifdef __cplusplus
}
#endif

#endif /* FISHEYE_RECTIFY_H */
