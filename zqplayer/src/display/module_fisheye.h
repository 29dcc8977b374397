// Fisheye dewarping: the port's fisheye state, the outside dewarper (fisheye_rectify, loaded at
// run time from the player's folder) driven by the render thread, the host's mode and mouse
// calls, and the view commands made from the mouse.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/module_queue.h"
#include "fisheye_rectify.h"

constexpr uint32_t PLAYER_ERR_FISHEYE_INSTANCE = 1281;  // the dewarper could not be made
constexpr uint32_t PLAYER_ERR_FISHEYE_NO_VIEW = 1282;   // a point in no view
constexpr uint32_t PLAYER_ERR_FISHEYE_OFF = 1283;       // no dewarping wanted: show the picture
constexpr uint32_t PLAYER_ERR_FISHEYE_WORK = 1284;
constexpr uint32_t PLAYER_ERR_FISHEYE_MODE_TYPE = 1287;
constexpr uint32_t PLAYER_ERR_FISHEYE_PTZ_MODE = 1289;
constexpr uint32_t PLAYER_ERR_FISHEYE_FIX_MODE = 1290;
constexpr uint32_t PLAYER_ERR_INNER_FISHEYE_VIEWS = 0xF000004B;
constexpr uint32_t PLAYER_ERR_INNER_NULL_MODE = 0xF000004C;

constexpr uint32_t FE_MODE_FIX = 0;
constexpr uint32_t FE_MODE_PTZ = 1;

// Mouse state; points are x in the low 16 bits and y in the high ones, in 1/10000 of the window.
struct FE_MOUSE_S {
  uint32_t ulFirstPoint = 0;
  uint32_t ulPressed = 0;
  uint32_t ulCurPoint = 0;
  int16_t sWheelDelta = 0;  // 0: no wheel turn since the last picture
};

struct FE_LIB_S;

// Everything of the fisheye record but its locks, so that it is cleared in one assignment.
struct FE_STATE_S {
  uint32_t ulIsFishEye = 0;
  uint32_t ulRadius = 0;  // 1/10000 of the picture width
  uint16_t usCenterX = 0;  // pixels
  uint16_t usCenterY = 0;
  uint32_t ulReserved = 0;
  uint32_t ulFixMode = 0;
  uint32_t ulPtzMode = 0;
  FE_MOUSE_S stMouse;
  // What the dewarper instance was made for: picture size and stride, and the circle and mount,
  // so that a new circle from the camera at the same size makes it again.
  uint32_t ulWidth = 0;
  uint32_t ulHeight = 0;
  uint32_t ulStride = 0;
  uint32_t ulMadeRadius = 0;
  uint16_t usMadeCenterX = 0;
  uint16_t usMadeCenterY = 0;
  uint32_t ulMadeFixMode = 0;
  void* hHandle = nullptr;
  const FE_LIB_S* pstLib = nullptr;  // the library the instance was made by
  ISF_WORK_OUTPUT_S stOutput{};      // read under the work lock
  ISF_RESULT_S stKept{{-1, -1, -1, -1, -1}};
  uint16_t usSeiValue = 0xFFFF;
  uint32_t ulDewarpOn = 0;
};

struct FE_INFO_S : FE_STATE_S {
  FE_INFO_S(std::recursive_mutex& lock, std::recursive_mutex& workLock) : oLock(lock), oWorkLock(workLock) {}
  std::recursive_mutex& oLock;      // the fisheye lock: modes, circle, mouse, kept values
  std::recursive_mutex& oWorkLock;  // the fisheye-work lock: instance and output
};

// Loads the dewarper from a folder in place of the player's own (the first use loads it from
// there): 0, or 1281 when it cannot be loaded; the port then shows its pictures undewarped.
uint32_t FE_LoadLibraryFrom(const std::string& folder);

// The render thread's dewarping of one picture, under the fisheye-work lock: 0 (the output
// holds the dewarped picture), 1288 (no picture), 1283 (no dewarping wanted), 1281, 1284.
uint32_t FE_FishEyeWork(FE_INFO_S* info, const DECODED_FRAME_S* picture);
// Makes the instance when there is none or the picture or circle changed since: 0 or 1281.
uint32_t FE_CheckResource(FE_INFO_S* info, const DECODED_FRAME_S* picture);
// Adds the view command of the mouse to the work input: 0, or the view lookup's failure (the
// command is cleared then).
uint32_t FE_ParseMouseEven(FE_INFO_S* info, ISF_WORK_INPUT_S* input);
// The view of the last output under a point: 0 with its id, 1282, or 0xF000004B for no views.
uint32_t GetWndIdFromPoint(const ISF_WORK_OUTPUT_S* output, uint32_t point, uint32_t* id);
// The dewarper's result callback; user is the port's FE_INFO_S.
ISF_RESULT_S* FE_QueryRsltCB(ISF_RESULT_S* result, void* user);
// Destroys the instance and clears the state, with the port.
void FE_CleanupFisheyeInfo(FE_INFO_S* info);

// Mode numbers of the host and of the dewarper (one to one, ranges checked): 0, 1287, 1289, 1290.
uint32_t FE_PlayerModeToIsf(uint32_t modeType, uint32_t playerMode, uint32_t* isfMode);
uint32_t FE_IsfModeToPlayer(uint32_t modeType, uint32_t isfMode, uint32_t* playerMode);

// The circle from the camera's SEI: the stream is a fisheye stream from then on.
void FE_SetFisheyeParam(FE_INFO_S* info, uint16_t centerX, uint16_t centerY, uint32_t radius);
// 0, or 1288 for a null pointer.
uint32_t FE_GetFisheyeParam(FE_INFO_S* info, uint16_t* centerX, uint16_t* centerY, uint32_t* radius);
void FE_ResetFisheyeFlag(FE_INFO_S* info);
// The camera's mount value (SEI sub-type 25), handed to the dewarper with every picture.
void FE_SetSeiParam(FE_INFO_S* info, uint16_t value);
// The stream is a fisheye stream (its camera sent the circle).
bool FE_IsFishEye(FE_INFO_S* info);
// Dewarping is on and the stream is a fisheye stream.
bool FE_IsDewarping(FE_INFO_S* info);

// Back ends of the exports (an unknown port gives 259).
uint32_t Player_SetPtzAndFixMode(uint32_t port, uint32_t ptzMode, uint32_t fixMode);
uint32_t Player_GetPtzAndFixMode(uint32_t port, uint32_t* ptzMode, uint32_t* fixMode);
uint32_t Player_GetFishEyeParam(uint32_t port, uint16_t* centerX, uint16_t* centerY, uint32_t* radius);
uint32_t Player_IsFishEyeStream(uint32_t port, uint32_t* flag);
uint32_t Player_OnMouseMove(uint32_t port, uint32_t point);
uint32_t Player_OnLButtonDown(uint32_t port, uint32_t point);
uint32_t Player_OnLButtonUp(uint32_t port, uint32_t point);
uint32_t Player_OnMouseWheel(uint32_t port, int16_t delta);
