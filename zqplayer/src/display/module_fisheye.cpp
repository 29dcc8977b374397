/*
 * Dewarps fisheye pictures through a library loaded at run time. For each picture FE_FishEyeWork
 * copies the settings, has FE_CheckResource make or re-make the library instance if the picture or
 * the circle has changed, turns the mouse state into a steering command and lets the library fill
 * stOutput. The view rectangles in that output are what the next picture's mouse point is looked
 * up in, so steering works from the second picture of an instance on. Setters and mouse handlers
 * write their fields under oLock and take effect with the next picture.
 */
#include "display/module_fisheye.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ZQPlayer.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "platform/dl.h"

// The dewarper's entry points, looked up once per load; a loaded library stays for the process,
// so an instance can always be destroyed by the library that made it.
struct FE_LIB_S {
  decltype(&ISF_Undistort_GetVersion) pfnGetVersion;
  decltype(&ISF_Undistort_InterfaceInit) pfnInit;
  decltype(&ISF_Undistort_InterfaceWork) pfnWork;
  decltype(&ISF_Undistort_InterfaceDestroy) pfnDestroy;
};

namespace {

// A distance of exactly 150 still counts as no movement; 151 is the first that gives a direction.
constexpr int32_t kDeadZone = 150;
constexpr uint32_t kUnits = 10000;

// Null until a load succeeds. The release store and acquire load make sure that a thread seeing
// the pointer also sees the filled table behind it.
std::atomic<const FE_LIB_S*> g_pstLib{nullptr};
std::once_flag g_oFirstLoad;

// A failure leaves g_pstLib as it was, so a library loaded earlier stays in use. A success
// replaces the pointer but keeps the old table, since living instances still refer to it through
// pstLib.
uint32_t LoadFrom(const std::string& folder) {
  void* lib = plat::LibOpen(folder + "/" + ISF_FILE_NAME);
  if (!lib) {
    PLAYER_LOG_AS("FE_LoadLibrary", PLAYER_LOG_ERROR, "LoadLibraryA fisheye_rectify.dll Failed.");
    return PLAYER_ERR_FISHEYE_INSTANCE;
  }
  auto* t = new FE_LIB_S{
      reinterpret_cast<decltype(&ISF_Undistort_GetVersion)>(plat::LibSym(lib, "ISF_Undistort_GetVersion")),
      reinterpret_cast<decltype(&ISF_Undistort_InterfaceInit)>(plat::LibSym(lib, "ISF_Undistort_InterfaceInit")),
      reinterpret_cast<decltype(&ISF_Undistort_InterfaceWork)>(plat::LibSym(lib, "ISF_Undistort_InterfaceWork")),
      reinterpret_cast<decltype(&ISF_Undistort_InterfaceDestroy)>(plat::LibSym(lib, "ISF_Undistort_InterfaceDestroy"))};
  // A library lacking one of the four entry points is refused as a whole, which is why the callers
  // use the pointers without testing them.
  if (!t->pfnGetVersion || !t->pfnInit || !t->pfnWork || !t->pfnDestroy) {
    PLAYER_LOG_AS("FE_LoadLibrary", PLAYER_LOG_ERROR, "GetProcAddress fisheye_rectify.dll Failed.");
    delete t;
    plat::LibClose(lib);
    return PLAYER_ERR_FISHEYE_INSTANCE;
  }
  g_pstLib.store(t, std::memory_order_release);
  return 0;
}

// The load from the player's own folder is tried once, even if it fails; after that the result
// stays null until FE_LoadLibraryFrom succeeds. The address of a function of this module tells
// LibDirOf which folder to look in.
const FE_LIB_S* Library() {
  std::call_once(g_oFirstLoad, [] { LoadFrom(plat::LibDirOf(reinterpret_cast<const void*>(&FE_FishEyeWork))); });
  return g_pstLib.load(std::memory_order_acquire);
}

uint16_t PointX(uint32_t p) { return uint16_t(p & 0xFFFF); }
uint16_t PointY(uint32_t p) { return uint16_t(p >> 16); }

// The speed level of a drag distance.
uint32_t SpeedOf(int32_t distance) {
  // The bounds are exclusive and the sign is dropped: 300 gives level 1, 301 gives level 2, -500
  // passes 300 and 450 and gives level 3, and above 750 the level stays at 5.
  static const int32_t kLevels[] = {300, 450, 600, 750};
  int32_t d = std::abs(distance);
  uint32_t level = 1;
  for (int32_t bound : kLevels)
    if (d > bound) ++level;
  return level;
}

struct DRAG_S {
  int xDir, yDir;  // -1 left or up, 1 right or down
  uint32_t command;
};
// There is no entry for 0, 0, so a drag within the dead zone on both axes matches nothing and
// DragCommand returns false.
constexpr DRAG_S kDrags[] = {
    {1, 1, ISF_CMD_RIGHT_DOWN}, {1, -1, ISF_CMD_RIGHT_UP}, {-1, 1, ISF_CMD_LEFT_DOWN}, {-1, -1, ISF_CMD_LEFT_UP},
    {1, 0, ISF_CMD_RIGHT},      {-1, 0, ISF_CMD_LEFT},     {0, 1, ISF_CMD_DOWN},       {0, -1, ISF_CMD_UP},
};

int DirectionOf(int32_t d) { return d > kDeadZone ? 1 : d < -kDeadZone ? -1 : 0; }

// The drag from first to current point as a command; false inside the dead zone.
bool DragCommand(uint32_t first, uint32_t current, ISF_WORK_INPUT_S* in) {
  // For example, a drag from (5000, 5000) to (5400, 5100) has dx 400 and dy 100; only x leaves the
  // dead zone, so the command is ISF_CMD_RIGHT with speed 2 for x and 0 for y.
  int32_t dx = int32_t(PointX(current)) - int32_t(PointX(first));
  int32_t dy = int32_t(PointY(current)) - int32_t(PointY(first));
  int xDir = DirectionOf(dx), yDir = DirectionOf(dy);
  for (const DRAG_S& d : kDrags) {
    if (d.xDir != xDir || d.yDir != yDir) continue;
    in->ulCommand = d.command;
    // SpeedOf returns at least 1, so an axis without a direction has to be set to 0 here.
    in->ulSpeedX = xDir ? SpeedOf(dx) : 0;
    in->ulSpeedY = yDir ? SpeedOf(dy) : 0;
    return true;
  }
  return false;
}

// The library's result; the instance is gone either way, and the output that pointed into it.
int32_t DestroyInstance(FE_INFO_S* info) {
  if (!info->hHandle) return 0;
  // Goes through the table stored with the instance, as Library() may by now return a different
  // library.
  int32_t rc = info->pstLib->pfnDestroy(info->hHandle);
  info->hHandle = nullptr;
  // With no views left in the output, GetWndIdFromPoint refuses any point until the next instance
  // has delivered a picture.
  info->stOutput = ISF_WORK_OUTPUT_S{};
  return rc;
}

// A copy of the circle settings taken under one lock, so that comparing, creating and recording
// all use the same values even if a setter runs in between.
struct CIRCLE_S {
  uint32_t ulRadius;
  uint16_t usX, usY;
  uint32_t ulFix;
};

CIRCLE_S CircleOf(FE_INFO_S* info) {
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  return {info->ulRadius, info->usCenterX, info->usCenterY, info->ulFixMode};
}

// Compares with the values the instance was made from. The PTZ mode is left out because it travels
// with each picture's input and needs no new instance.
bool InstanceFits(const FE_INFO_S* info, const DECODED_FRAME_S* pic, const CIRCLE_S& c) {
  return info->hHandle && info->ulWidth == pic->ulWidth && info->ulHeight == pic->ulHeight &&
         info->ulStride == pic->aulPitch[0] && info->ulMadeRadius == c.ulRadius && info->usMadeCenterX == c.usX &&
         info->usMadeCenterY == c.usY && info->ulMadeFixMode == c.ulFix;
}

PLAYER_PORT_S* PortOrLog(uint32_t port, const char* func) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Get Port[%03u] Failed.", port);
  return rec;
}

// The mouse back ends: each writes the mouse state under the fisheye lock.
template <class Op>
uint32_t WithMouse(uint32_t port, const char* func, Op&& op) {
  // The operation runs with the lock held, so a handler that changes several mouse fields is seen
  // by the picture path either wholly or not at all.
  PLAYER_PORT_S* rec = PortOrLog(port, func);
  if (!rec) return PLAYER_ERR_NO_PORT;
  std::lock_guard<std::recursive_mutex> lk(rec->stFishEye.oLock);
  op(&rec->stFishEye.stMouse);
  return 0;
}

}  // namespace

// Running the default attempt first also keeps it from happening later and replacing the library
// chosen here. Instances already made keep their library until they are re-made.
uint32_t FE_LoadLibraryFrom(const std::string& folder) {
  Library();  // the player's own folder is tried first, once
  return LoadFrom(folder);
}

uint32_t FE_CheckResource(FE_INFO_S* info, const DECODED_FRAME_S* pic) {
  CIRCLE_S c = CircleOf(info);
  if (InstanceFits(info, pic, c)) return 0;
  // A failed destroy gives up this picture only: the handle is already null, so the next call goes
  // straight on to creating an instance.
  if (int32_t rc = DestroyInstance(info)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ISF_Undistort_InterfaceDestroy Failed, Error[%d].", rc);
    return PLAYER_ERR_FISHEYE_INSTANCE;
  }
  const FE_LIB_S* lib = Library();
  if (!lib) return PLAYER_ERR_FISHEYE_INSTANCE;
  // The extra zeroed byte ends the text even if the library fills all ISF_VERSION_LEN characters.
  // A failed version query does not stop the creation.
  char version[ISF_VERSION_LEN + 1] = {};
  if (lib->pfnGetVersion(version) == 0) PLAYER_LOG(PLAYER_LOG_INFO, "Fish Eye Version: %s .", version);
  ISF_CREATE_PARAM_S p{};
  p.ulWidth = pic->ulWidth;
  p.ulHeight = pic->ulHeight;
  p.ulStride = pic->aulPitch[0];
  // The radius is in 1/10000 of the picture's width and the library gets pixels: 5000 at a width
  // of 1920 gives 960. The product is taken in 64 bits because a large radius times the width can
  // exceed 32.
  p.ulRadius = uint32_t(uint64_t(c.ulRadius) * pic->ulWidth / kUnits);
  p.usCenterX = c.usX;
  p.usCenterY = c.usY;
  p.ulReserved = info->ulReserved;
  p.pfnResultCB = FE_QueryRsltCB;
  // The callback gets this record back, so it must stay at its address as long as the instance
  // lives.
  p.pUser = info;
  if (int32_t rc = lib->pfnInit(&p, &info->hHandle)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ISF_Undistort_InterfaceInit Failed, Error[%d].", rc);
    // Makes sure a failed init counts as no instance, both for InstanceFits and for
    // DestroyInstance.
    info->hHandle = nullptr;
    return PLAYER_ERR_FISHEYE_INSTANCE;
  }
  // Recorded only after success and from the copied circle, so a setting changed during the
  // creation shows up as a mismatch at the next picture.
  info->pstLib = lib;
  info->ulWidth = pic->ulWidth;
  info->ulHeight = pic->ulHeight;
  info->ulStride = pic->aulPitch[0];
  info->ulMadeRadius = c.ulRadius;
  info->usMadeCenterX = c.usX;
  info->usMadeCenterY = c.usY;
  info->ulMadeFixMode = c.ulFix;
  return 0;
}

// The rectangles exclude their right and lower edges, so two views sharing an edge do not both
// claim a point on it; where views overlap, the first wins. The check of the view count also keeps
// the loop inside astView.
uint32_t GetWndIdFromPoint(const ISF_WORK_OUTPUT_S* out, uint32_t point, uint32_t* id) {
  // One view is steered as well as many.
  if (out->ulViewNum < 1 || out->ulViewNum > ISF_MAX_VIEWS) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, PtzNum[%u].", out->ulViewNum);
    return PLAYER_ERR_INNER_FISHEYE_VIEWS;
  }
  uint16_t x = PointX(point), y = PointY(point);
  for (uint32_t i = 0; i < out->ulViewNum; ++i) {
    const ISF_VIEW_S& v = out->astView[i];
    if (x >= v.usX1 && x < v.usX2 && y >= v.usY1 && y < v.usY2) {
      *id = v.ulId;
      return 0;
    }
  }
  return PLAYER_ERR_FISHEYE_NO_VIEW;
}

uint32_t FE_ParseMouseEven(FE_INFO_S* info, ISF_WORK_INPUT_S* in) {
  FE_MOUSE_S m;
  {
    std::lock_guard<std::recursive_mutex> lk(info->oLock);
    m = info->stMouse;
    // Cleared in the same lock as the copy, so a wheel turn is used for one picture only and one
    // arriving afterwards is kept for the next.
    info->stMouse.sWheelDelta = 0;
  }
  // Without a pressed button the moves are stored in ulFirstPoint, which then holds the hover
  // position.
  uint32_t point = m.ulPressed ? m.ulCurPoint : m.ulFirstPoint;
  in->usPointX = PointX(point);
  in->usPointY = PointY(point);
  // The wheel takes precedence over a drag, and only the sign of its delta counts. A held drag, in
  // contrast, yields its command again with every picture.
  if (m.sWheelDelta != 0) {
    in->ulCommand = m.sWheelDelta > 0 ? ISF_CMD_ZOOM_IN : ISF_CMD_ZOOM_OUT;
    in->ulSpeedX = 1;
    in->ulSpeedY = 0;
  } else if (!m.ulPressed || !DragCommand(m.ulFirstPoint, m.ulCurPoint, in)) {
    // The command stays as the caller initialised it, at zero, so the picture is dewarped without
    // steering.
    return 0;
  }
  uint32_t id = 0;
  if (uint32_t rc = GetWndIdFromPoint(&info->stOutput, point, &id)) {
    // Withdraws the command already filled in, because FE_FishEyeWork only logs this error and
    // still passes the input to the library.
    in->ulCommand = in->ulSpeedX = in->ulSpeedY = 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, GetWndIdFromPoint Failed, Error[%u].", rc);
    return rc;
  }
  in->ulWndId = id;
  return 0;
}

ISF_RESULT_S* FE_QueryRsltCB(ISF_RESULT_S* result, void* user) {
  if (!user) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, UserParam Is NULL.");
    return result;
  }
  auto* info = static_cast<FE_INFO_S*>(user);
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  // While the button is down, each value is frozen at the first one reported: if 40 comes first
  // and 45 next, 40 is returned both times. The mark -1 means nothing is kept yet, and a call with
  // the button up restores it for the next press.
  for (int i = 0; i < 5; ++i) {
    int32_t& kept = info->stKept.alValue[i];
    if (!info->stMouse.ulPressed)
      kept = -1;
    else if (kept == -1)
      kept = result->alValue[i];
  }
  return info->stMouse.ulPressed ? &info->stKept : result;
}

uint32_t FE_FishEyeWork(FE_INFO_S* info, const DECODED_FRAME_S* pic) {
  ISF_WORK_INPUT_S in{};
  {
    // The lock ends with this block, before the library runs, so setters and mouse handlers need
    // not wait for a whole dewarp.
    std::lock_guard<std::recursive_mutex> lk(info->oLock);
    in.ulFixMode = info->ulFixMode;
    in.ulPtzMode = info->ulPtzMode;
    in.usSeiValue = info->usSeiValue;
    if (!pic) return PLAYER_ERR_FISHEYE_PARAM;
    // Tested before FE_CheckResource, so no library is loaded and no instance made while dewarping
    // is off or the stream is not fisheye.
    if (info->ulPtzMode == 0 || !info->ulIsFishEye) return PLAYER_ERR_FISHEYE_OFF;
  }
  if (uint32_t rc = FE_CheckResource(info, pic)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, FE_CheckResource Failed, Error[0x%x].", rc);
    return rc;
  }
  in.pucY = pic->pucPlane[0];
  in.pucU = pic->pucPlane[1];
  in.pucV = pic->pucPlane[2];
  in.ulWidth = pic->ulWidth;
  in.ulHeight = pic->ulHeight;
  in.ulStride = pic->aulPitch[0];
  in.ulUStride = pic->aulPitch[1];
  in.ulVStride = pic->aulPitch[2];
  if (uint32_t rc = FE_ParseMouseEven(info, &in))
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, FE_ParseMouseEven Failed, Error[0x%x].", rc);
  if (int32_t rc = info->pstLib->pfnWork(info->hHandle, &in, &info->stOutput)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, ISF_Undistort_InterfaceWork Failed, Error[%d].", rc);
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, FE_YuvDataAdjust Failed, Error[0x%x].", PLAYER_ERR_FISHEYE_WORK);
    return PLAYER_ERR_FISHEYE_WORK;
  }
  return 0;
}

void FE_CleanupFisheyeInfo(FE_INFO_S* info) {
  // The work lock is taken before the state lock; code needing both must keep this order or risk a
  // deadlock.
  std::lock_guard<std::recursive_mutex> work(info->oWorkLock);
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  if (int32_t rc = DestroyInstance(info))
    PLAYER_LOG(PLAYER_LOG_WARNING, "Warning: ISF_Undistort_InterfaceDestroy Failed, Error[%d].", rc);
  // Assigns only the base part, which resets the state while leaving the locks, held at this
  // moment, untouched.
  static_cast<FE_STATE_S&>(*info) = FE_STATE_S{};
}

namespace {

// Both directions of the mode map are the identity over the same ranges; they differ in their
// texts only.
uint32_t MapMode(const char* func, bool fromPlayer, uint32_t type, uint32_t from, uint32_t* to) {
  if (type != FE_MODE_FIX && type != FE_MODE_PTZ) {
    if (fromPlayer)
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, ModeType Invalid.");
    else
      PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, ModeType[%u] Invalid.", type);
    return PLAYER_ERR_FISHEYE_MODE_TYPE;
  }
  // The maximum is itself a valid mode. On a failure the target is not written.
  uint32_t max = type == FE_MODE_FIX ? ISF_FIX_MODE_MAX : ISF_PTZ_MODE_MAX;
  if (from > max) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, ModeType[%u] %s[%u] Invalid.", type,
                  fromPlayer ? "PlayerMode" : "IsfMode", from);
    return type == FE_MODE_FIX ? PLAYER_ERR_FISHEYE_FIX_MODE : PLAYER_ERR_FISHEYE_PTZ_MODE;
  }
  *to = from;
  return 0;
}

}  // namespace

uint32_t FE_PlayerModeToIsf(uint32_t type, uint32_t mode, uint32_t* isf) {
  return MapMode(__func__, true, type, mode, isf);
}

uint32_t FE_IsfModeToPlayer(uint32_t type, uint32_t isf, uint32_t* mode) {
  return MapMode(__func__, false, type, isf, mode);
}

// A changed circle no longer fits the existing instance, so the next picture re-makes it.
void FE_SetFisheyeParam(FE_INFO_S* info, uint16_t x, uint16_t y, uint32_t radius) {
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  info->usCenterX = x;
  info->usCenterY = y;
  info->ulRadius = radius;
  info->ulIsFishEye = 1;
}

uint32_t FE_GetFisheyeParam(FE_INFO_S* info, uint16_t* x, uint16_t* y, uint32_t* radius) {
  if (!x || !y || !radius) return PLAYER_ERR_FISHEYE_PARAM;
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  *x = info->usCenterX;
  *y = info->usCenterY;
  *radius = info->ulRadius;
  return 0;
}

// The circle, the modes and the instance are kept; only the work stops, with
// PLAYER_ERR_FISHEYE_OFF.
void FE_ResetFisheyeFlag(FE_INFO_S* info) {
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  info->ulIsFishEye = 0;
}

void FE_SetSeiParam(FE_INFO_S* info, uint16_t value) {
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  info->usSeiValue = value;
}

bool FE_IsFishEye(FE_INFO_S* info) {
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  return info->ulIsFishEye != 0;
}

bool FE_IsDewarping(FE_INFO_S* info) {
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  return info->ulDewarpOn && info->ulIsFishEye;
}

uint32_t Player_SetPtzAndFixMode(uint32_t port, uint32_t ptzMode, uint32_t fixMode) {
  PLAYER_PORT_S* rec = PortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Both modes are checked before either is stored, so a bad fix mode leaves the PTZ mode as it
  // was.
  uint32_t ptz = 0, fix = 0;
  uint32_t rc = FE_PlayerModeToIsf(FE_MODE_PTZ, ptzMode, &ptz);
  if (rc == 0) rc = FE_PlayerModeToIsf(FE_MODE_FIX, fixMode, &fix);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] FE_SetPtzAndFixMode Failed, Error:[0x%x].", port, rc);
    return rc;
  }
  FE_INFO_S* info = &rec->stFishEye;
  std::lock_guard<std::recursive_mutex> lk(info->oLock);
  info->ulPtzMode = ptz;
  // A different fix mode makes the next picture re-create the instance, whereas a change of the
  // PTZ mode alone does not, unless it turns dewarping off.
  info->ulFixMode = fix;
  info->ulDewarpOn = ptz != 0;
  return 0;
}

uint32_t Player_GetPtzAndFixMode(uint32_t port, uint32_t* ptzMode, uint32_t* fixMode) {
  if (!ptzMode || !fixMode) return PLAYER_ERR_INNER_NULL_MODE;
  PLAYER_PORT_S* rec = PortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Both are read under one lock so that they belong to the same setting; the conversion and
  // logging need no lock.
  uint32_t ptz, fix;
  {
    std::lock_guard<std::recursive_mutex> lk(rec->stFishEye.oLock);
    ptz = rec->stFishEye.ulPtzMode;
    fix = rec->stFishEye.ulFixMode;
  }
  uint32_t rc = FE_IsfModeToPlayer(FE_MODE_PTZ, ptz, ptzMode);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, PTZ IsfMode[%u] Invalid.", ptz);
  } else if ((rc = FE_IsfModeToPlayer(FE_MODE_FIX, fix, fixMode)) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, FIX IsfMode[%u] Invalid.", fix);
  }
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] FE_GetPtzAndFixMode Failed, Error:[0x%x].", port, rc);
  return rc;
}

uint32_t Player_GetFishEyeParam(uint32_t port, uint16_t* x, uint16_t* y, uint32_t* radius) {
  PLAYER_PORT_S* rec = PortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  // Null output pointers are rejected inside this call, before anything is written.
  uint32_t rc = FE_GetFisheyeParam(&rec->stFishEye, x, y, radius);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] FE_GetFisheyeParam Failed, Error:[0x%x].", port, rc);
  return rc;
}

uint32_t Player_IsFishEyeStream(uint32_t port, uint32_t* flag) {
  PLAYER_PORT_S* rec = PortOrLog(port, __func__);
  if (!rec) return PLAYER_ERR_NO_PORT;
  *flag = FE_IsFishEye(&rec->stFishEye);
  return 0;
}

uint32_t Player_OnMouseMove(uint32_t port, uint32_t point) {
  if (PTZ_INFO_S* ptz = PTZ_MouseTarget(port)) return PTZ_OnMouseMove(ptz, point), 0;
  // Keeping the start point fixed while pressed is what gives a drag its distance.
  return WithMouse(port, __func__, [&](FE_MOUSE_S* m) { (m->ulPressed ? m->ulCurPoint : m->ulFirstPoint) = point; });
}

uint32_t Player_OnLButtonDown(uint32_t port, uint32_t point) {
  if (PTZ_INFO_S* ptz = PTZ_MouseTarget(port)) return PTZ_OnLButtonDown(ptz, point), 0;
  return WithMouse(port, __func__, [&](FE_MOUSE_S* m) {
    // Both points start out equal, so a press alone has no distance and gives no command until the
    // mouse moves.
    m->ulFirstPoint = m->ulCurPoint = point;
    m->ulPressed = 1;
  });
}

uint32_t Player_OnLButtonUp(uint32_t port, uint32_t point) {
  if (PTZ_INFO_S* ptz = PTZ_MouseTarget(port)) return PTZ_OnLButtonUp(ptz, point), 0;
  return WithMouse(port, __func__, [&](FE_MOUSE_S* m) {
    m->ulPressed = 0;
    // The release position becomes the hover point, so a wheel turn right after a drag zooms the
    // view the mouse is over.
    m->ulFirstPoint = point;
  });
}

// The view under the last move's point is zoomed.
uint32_t Player_OnMouseWheel(uint32_t port, int16_t delta) {
  if (PTZ_INFO_S* ptz = PTZ_MouseTarget(port)) return PTZ_OnMouseWheel(ptz, delta), 0;
  // Overwrites and does not add up: of several wheel turns between two pictures, the last decides
  // the zoom direction.
  return WithMouse(port, __func__, [&](FE_MOUSE_S* m) { m->sWheelDelta = delta; });
}
