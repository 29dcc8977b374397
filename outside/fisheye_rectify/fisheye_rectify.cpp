// fisheye_rectify: a remap dewarper. Every view keeps a map from its output pixels to source
// positions in the circle, one for luma and one for chroma, made again only when what it was
// made from (modes, circle, size, the view's angles) changes; pictures are then sampled
// bilinearly through the maps.
#include "fisheye_rectify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kOne = 256;  // the weights of a sample's neighbours are in 1/256
constexpr uint16_t kOutside = 0xFFFF;
constexpr uint8_t kBlackY = 16;
constexpr uint8_t kBlackUV = 128;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kFullTurn = 36000;  // angles are kept in 1/100 degree
constexpr int32_t kFovMin = 2000, kFovMax = 15000, kFovDefault = 9000;
constexpr int32_t kTiltMax = 9000;
constexpr int32_t kZoomStep = 500, kPanStep = 400;
constexpr uint32_t kUnits = 10000;  // view rectangles in 1/10000 of the output

enum ViewKind { FLAT, PANO_180, PANO_360 };

struct Block {  // a grid of views of one kind over a rectangle of the output
  ViewKind kind;
  uint16_t x1, y1, x2, y2;
  uint8_t cols, rows;
};

struct Layout {
  Block blocks[2];
  int count;
};

// Indexed by PTZ mode; mode 0 is no dewarping.
const Layout kLayouts[ISF_PTZ_MODE_MAX + 1] = {
    {{}, 0},
    {{{FLAT, 0, 0, 10000, 10000, 1, 1}}, 1},
    {{{PANO_180, 0, 0, 10000, 10000, 1, 1}}, 1},
    {{{PANO_360, 0, 0, 10000, 10000, 1, 1}}, 1},
    {{{FLAT, 0, 0, 10000, 10000, 2, 2}}, 1},
    {{{PANO_180, 0, 0, 10000, 10000, 1, 2}}, 1},
    {{{FLAT, 0, 0, 6667, 10000, 1, 1}, {FLAT, 6667, 0, 10000, 10000, 1, 3}}, 2},
    {{{PANO_360, 0, 0, 10000, 5000, 1, 1}, {FLAT, 0, 5000, 10000, 10000, 3, 1}}, 2},
    {{{FLAT, 0, 0, 10000, 10000, 3, 2}}, 1},
    {{{FLAT, 0, 0, 10000, 10000, 3, 3}}, 1},
    {{{FLAT, 0, 0, 10000, 10000, 2, 1}}, 1},
    {{{PANO_180, 0, 0, 10000, 5000, 1, 1}, {FLAT, 0, 5000, 10000, 10000, 2, 1}}, 2},
    {{{FLAT, 0, 0, 10000, 10000, 4, 4}}, 1},
};

struct Vec {
  double x, y, z;  // x right, y down, z forward
};

// What a view's maps were made from; the maps are made again when any of it changes.
struct MapKey {
  uint32_t fix = ~0u, w = 0, h = 0, cx = 0, cy = 0, radius = 0;
  int32_t pan = 0, tilt = 0, fov = 0;
  uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const MapKey& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// One output pixel's source: the top-left one of its 2 x 2 neighbours and the weights of the
// right and lower ones; x is kOutside for a pixel that sees nothing of the circle.
struct Tap {
  uint16_t x, y, ax, ay;
};

struct View {
  ViewKind kind;
  uint16_t rect[4];  // 1/10000 of the output
  int32_t pan, tilt, fov;
  MapKey key;
  std::vector<Tap> lumaMap, chromaMap;
};

struct Instance {
  ISF_CREATE_PARAM_S param;
  uint32_t outW, outH;
  std::vector<uint8_t> y, u, v;
  uint32_t fix = ~0u, ptz = 0;  // the layout the views belong to
  std::vector<View> views;
};

double Rad(int32_t centiDeg) { return centiDeg * kPi / 18000.0; }

int32_t DefaultTilt(uint32_t fix) { return fix == 0 ? -4500 : fix == 2 ? 4500 : 0; }

void MakeViews(Instance* in, uint32_t fix, uint32_t ptz) {
  in->views.clear();
  const Layout& lay = kLayouts[ptz];
  int flats = 0;
  for (int b = 0; b < lay.count; ++b)
    if (lay.blocks[b].kind == FLAT) flats += lay.blocks[b].cols * lay.blocks[b].rows;
  int flat = 0;
  for (int b = 0; b < lay.count; ++b) {
    const Block& k = lay.blocks[b];
    int n = k.cols * k.rows;
    for (int i = 0; i < n; ++i) {
      View v{};
      v.kind = k.kind;
      int c = i % k.cols, r = i / k.cols;
      v.rect[0] = uint16_t(k.x1 + (k.x2 - k.x1) * c / k.cols);
      v.rect[1] = uint16_t(k.y1 + (k.y2 - k.y1) * r / k.rows);
      v.rect[2] = uint16_t(k.x1 + (k.x2 - k.x1) * (c + 1) / k.cols);
      v.rect[3] = uint16_t(k.y1 + (k.y2 - k.y1) * (r + 1) / k.rows);
      if (k.kind == FLAT) {
        v.pan = kFullTurn * flat++ / flats;
        v.tilt = DefaultTilt(fix);
        v.fov = kFovDefault;
      } else {
        // Halves of one panorama look to either side of the mount.
        v.pan = k.kind == PANO_180 && n == 2 ? 9000 + 18000 * i : 0;
        v.fov = k.kind == PANO_180 ? 18000 : kFullTurn;
      }
      in->views.push_back(std::move(v));
    }
  }
  in->fix = fix;
  in->ptz = ptz;
}

// What a view's rays are made from, worked out once per map.
struct Geometry {
  ViewKind kind;
  double cosPan, sinPan, cosTilt, sinTilt;  // flat views: tilted, then panned
  double tanHalfFov, aspect;
  double pan, halfFov, top;  // panoramas, in radians
};

Geometry GeometryOf(const View& v, uint32_t fix, double aspect) {
  Geometry g{};
  g.kind = v.kind;
  g.cosPan = std::cos(Rad(v.pan));
  g.sinPan = std::sin(Rad(v.pan));
  g.cosTilt = std::cos(Rad(v.tilt));
  g.sinTilt = std::sin(Rad(v.tilt));
  g.tanHalfFov = std::tan(Rad(v.fov) / 2);
  g.aspect = aspect;
  g.pan = Rad(v.pan);
  g.halfFov = Rad(v.fov) / 2;
  g.top = fix == 1 ? kPi / 4 : fix == 2 ? 5 * kPi / 12 : 0;
  return g;
}

// A direction in the room (y down) as the camera sees it: its optical axis looks down from a
// ceiling, forward from a wall, up from a desk.
Vec ToCamera(Vec d, uint32_t fix) {
  if (fix == 0) return {d.x, -d.z, d.y};
  if (fix == 2) return {d.x, d.z, -d.y};
  return d;
}

// The room's direction seen by output position (u, v), each -1..1 across the view.
Vec Ray(const Geometry& g, double u, double v) {
  if (g.kind == FLAT) {
    Vec l{g.tanHalfFov * u, g.tanHalfFov * g.aspect * v, 1.0};
    Vec t{l.x, l.y * g.cosTilt - l.z * g.sinTilt, l.y * g.sinTilt + l.z * g.cosTilt};
    return {t.x * g.cosPan + t.z * g.sinPan, t.y, -t.x * g.sinPan + t.z * g.cosPan};
  }
  // Panoramas: azimuth across, elevation down the rows, over the half of the room in sight.
  double az = g.pan + u * g.halfFov;
  double el = g.top - (v + 1) / 2 * (5 * kPi / 12);
  return {std::sin(az) * std::cos(el), -std::sin(el), std::cos(az) * std::cos(el)};
}

// Fills the map of one plane: 'scale' is 1 for luma, 2 for chroma.
// The neighbour at or before a source position, and the weight of the one after it; a position
// on the last pixel takes the pair before it with all the weight on the last.
void Split(double pos, uint32_t size, uint16_t* at, uint16_t* weight) {
  auto whole = uint32_t(pos);
  uint32_t w = uint32_t((pos - whole) * kOne + 0.5);
  if (w == kOne) {
    whole++;
    w = 0;
  }
  if (whole >= size - 1) {
    whole = size - 2;
    w = kOne;
  }
  *at = uint16_t(whole);
  *weight = uint16_t(w);
}

void FillMap(const Instance& in, const View& view, uint32_t fix, int scale, std::vector<Tap>* map) {
  const ISF_CREATE_PARAM_S& p = in.param;
  uint32_t w = (view.key.x2 - view.key.x1) / scale, h = (view.key.y2 - view.key.y1) / scale;
  map->assign(size_t(w) * h, Tap{kOutside, 0, 0, 0});
  uint32_t srcW = p.ulWidth / scale, srcH = p.ulHeight / scale;
  if (!w || !h || srcW < 2 || srcH < 2) return;
  // Positions are continuous, pixel i covering i..i+1: the circle's centre at x is half a pixel
  // before the middle of pixel x.
  double cx = double(p.usCenterX) / scale - 0.5, cy = double(p.usCenterY) / scale - 0.5;
  double r = double(p.ulRadius) / scale;
  double planeW = double(srcW), planeH = double(srcH);
  Geometry g = GeometryOf(view, fix, double(h) / double(w));
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      Vec c = ToCamera(Ray(g, (2.0 * i + 1) / w - 1, (2.0 * j + 1) / h - 1), fix);
      double len = std::hypot(c.x, c.y);
      double theta = std::atan2(len, c.z);
      if (theta > kPi / 2) continue;  // behind the lens
      double rr = r * theta / (kPi / 2);
      double sx = cx + (len > 0 ? c.x / len * rr : 0), sy = cy + (len > 0 ? c.y / len * rr : 0);
      if (sx < 0 || sy < 0 || sx > planeW - 1 || sy > planeH - 1) continue;
      Tap& t = (*map)[size_t(j) * w + i];
      Split(sx, srcW, &t.x, &t.ax);
      Split(sy, srcH, &t.y, &t.ay);
    }
  }
}

MapKey KeyOf(const Instance& in, const View& v, uint32_t fix) {
  MapKey k;
  k.fix = fix;
  k.w = in.outW;
  k.h = in.outH;
  k.cx = in.param.usCenterX;
  k.cy = in.param.usCenterY;
  k.radius = in.param.ulRadius;
  k.pan = v.pan;
  k.tilt = v.tilt;
  k.fov = v.fov;
  // Even pixel edges keep the chroma rectangle exactly half the luma one.
  k.x1 = uint32_t(uint64_t(v.rect[0]) * in.outW / kUnits) & ~1u;
  k.y1 = uint32_t(uint64_t(v.rect[1]) * in.outH / kUnits) & ~1u;
  k.x2 = uint32_t(uint64_t(v.rect[2]) * in.outW / kUnits) & ~1u;
  k.y2 = uint32_t(uint64_t(v.rect[3]) * in.outH / kUnits) & ~1u;
  return k;
}

bool UpdateMaps(const Instance& in, View* v, uint32_t fix) {
  MapKey k = KeyOf(in, *v, fix);
  if (k == v->key) return true;
  v->key = k;
  try {
    FillMap(in, *v, fix, 1, &v->lumaMap);
    FillMap(in, *v, fix, 2, &v->chromaMap);
  } catch (const std::bad_alloc&) {
    v->key = MapKey{};
    return false;
  }
  return true;
}

struct Plane {
  const uint8_t* src;
  uint32_t srcStride;
  uint8_t* dst;
  uint32_t dstStride;
  uint8_t black;
};

void Remap(const Plane& p, const std::vector<Tap>& map, uint32_t x1, uint32_t y1, uint32_t w, uint32_t h) {
  const Tap* t = map.data();
  for (uint32_t j = 0; j < h; ++j) {
    uint8_t* row = p.dst + size_t(y1 + j) * p.dstStride + x1;
    for (uint32_t i = 0; i < w; ++i, ++t) {
      if (t->x == kOutside) {
        row[i] = p.black;
        continue;
      }
      const uint8_t* r0 = p.src + size_t(t->y) * p.srcStride + t->x;
      const uint8_t* r1 = r0 + p.srcStride;
      uint32_t top = r0[0] * (kOne - t->ax) + r0[1] * t->ax;
      uint32_t bottom = r1[0] * (kOne - t->ax) + r1[1] * t->ax;
      row[i] = uint8_t((top * (kOne - t->ay) + bottom * t->ay + kOne * kOne / 2) / (kOne * kOne));
    }
  }
}

void Draw(Instance* in, const View& v, const ISF_WORK_INPUT_S* pic) {
  const MapKey& k = v.key;
  uint32_t w = k.x2 - k.x1, h = k.y2 - k.y1;
  uint32_t cw = in->outW / 2;
  Remap({pic->pucY, pic->ulStride, in->y.data(), in->outW, kBlackY}, v.lumaMap, k.x1, k.y1, w, h);
  Plane u{pic->pucU, pic->ulUStride, in->u.data(), cw, kBlackUV};
  Remap(u, v.chromaMap, k.x1 / 2, k.y1 / 2, w / 2, h / 2);
  u.src = pic->pucV;
  u.srcStride = pic->ulVStride;
  u.dst = in->v.data();
  Remap(u, v.chromaMap, k.x1 / 2, k.y1 / 2, w / 2, h / 2);
}

struct Step {
  uint32_t command;
  int pan, tilt, zoom;  // directions
};
constexpr Step kSteps[] = {
    {ISF_CMD_ZOOM_IN, 0, 0, -1}, {ISF_CMD_ZOOM_OUT, 0, 0, 1}, {ISF_CMD_UP, 0, 1, 0},
    {ISF_CMD_DOWN, 0, -1, 0},    {ISF_CMD_RIGHT, 1, 0, 0},    {ISF_CMD_LEFT, -1, 0, 0},
    {ISF_CMD_LEFT_UP, -1, 1, 0}, {ISF_CMD_LEFT_DOWN, -1, -1, 0}, {ISF_CMD_RIGHT_UP, 1, 1, 0},
    {ISF_CMD_RIGHT_DOWN, 1, -1, 0},
};

// Applies the input's command to its view, from the values the host's callback gives back.
void Steer(Instance* in, const ISF_WORK_INPUT_S* pic) {
  const Step* step = nullptr;
  for (const Step& s : kSteps)
    if (s.command == pic->ulCommand) step = &s;
  if (!step || pic->ulWndId >= in->views.size()) return;
  View& v = in->views[pic->ulWndId];
  ISF_RESULT_S now{{int32_t(pic->ulWndId), v.pan, v.tilt, v.fov, 0}};
  const ISF_RESULT_S* base = &now;
  if (in->param.pfnResultCB) {
    if (const ISF_RESULT_S* got = in->param.pfnResultCB(&now, in->param.pUser)) base = got;
  }
  int32_t sx = int32_t(std::min<uint32_t>(pic->ulSpeedX, 5)), sy = int32_t(std::min<uint32_t>(pic->ulSpeedY, 5));
  int32_t pan = base->alValue[ISF_VALUE_PAN] % kFullTurn + step->pan * sx * kPanStep;
  v.pan = (pan % kFullTurn + kFullTurn) % kFullTurn;
  if (v.kind != FLAT) return;  // a panorama only turns
  // The host's values are brought into range before a step is added to them.
  int32_t tilt = std::clamp(base->alValue[ISF_VALUE_TILT], -kTiltMax, kTiltMax);
  int32_t fov = std::clamp(base->alValue[ISF_VALUE_FOV], kFovMin, kFovMax);
  v.tilt = std::clamp(tilt + step->tilt * sy * kPanStep, -kTiltMax, kTiltMax);
  v.fov = std::clamp(fov + step->zoom * sx * kZoomStep, kFovMin, kFovMax);
}

void Report(const Instance& in, ISF_WORK_OUTPUT_S* out) {
  std::memset(out, 0, sizeof *out);
  out->pucY = const_cast<uint8_t*>(in.y.data());
  out->pucU = const_cast<uint8_t*>(in.u.data());
  out->pucV = const_cast<uint8_t*>(in.v.data());
  out->ulWidth = in.outW;
  out->ulHeight = in.outH;
  out->ulStride = in.outW;
  out->ulUStride = out->ulVStride = in.outW / 2;
  out->ulViewNum = uint32_t(in.views.size());
  for (size_t i = 0; i < in.views.size(); ++i) {
    const View& v = in.views[i];
    ISF_VIEW_S& o = out->astView[i];
    o.ulId = uint32_t(i);
    o.alValue[ISF_VALUE_ID] = int32_t(i);
    o.alValue[ISF_VALUE_PAN] = v.pan;
    o.alValue[ISF_VALUE_TILT] = v.tilt;
    o.alValue[ISF_VALUE_FOV] = v.fov;
    o.usX1 = v.rect[0];
    o.usY1 = v.rect[1];
    o.usX2 = v.rect[2];
    o.usY2 = v.rect[3];
  }
}

bool InputFits(const Instance& in, const ISF_WORK_INPUT_S* pic) {
  const ISF_CREATE_PARAM_S& p = in.param;
  return pic->pucY && pic->pucU && pic->pucV && pic->ulWidth == p.ulWidth && pic->ulHeight == p.ulHeight &&
         pic->ulStride == p.ulStride && pic->ulUStride >= pic->ulWidth / 2 && pic->ulVStride >= pic->ulWidth / 2 && pic->ulFixMode <= ISF_FIX_MODE_MAX &&
         pic->ulPtzMode >= 1 && pic->ulPtzMode <= ISF_PTZ_MODE_MAX;
}

}  // namespace

extern "C" {

int32_t ISF_Undistort_GetVersion(char* pszVersion) {
  if (!pszVersion) return ISF_ERR_ARG;
  snprintf(pszVersion, ISF_VERSION_LEN + 1, "fisheye_rectify 1.0 (remap, equidistant 180)");
  return 0;
}

int32_t ISF_Undistort_InterfaceInit(const ISF_CREATE_PARAM_S* pstParam, void** phHandle) {
  if (!pstParam || !phHandle) return ISF_ERR_ARG;
  *phHandle = nullptr;
  const ISF_CREATE_PARAM_S& p = *pstParam;
  if (p.ulWidth < 2 || p.ulHeight < 2 || p.ulWidth > kMaxSide || p.ulHeight > kMaxSide || p.ulStride < p.ulWidth)
    return ISF_ERR_ARG;
  if (p.ulRadius == 0) return ISF_ERR_CIRCLE;
  Instance* in = new (std::nothrow) Instance();
  if (!in) return ISF_ERR_MEMORY;
  in->param = p;
  in->outW = p.ulWidth & ~1u;
  in->outH = p.ulHeight & ~1u;
  try {
    in->y.assign(size_t(in->outW) * in->outH, kBlackY);
    in->u.assign(size_t(in->outW / 2) * (in->outH / 2), kBlackUV);
    in->v = in->u;
  } catch (const std::bad_alloc&) {
    delete in;
    return ISF_ERR_MEMORY;
  }
  *phHandle = in;
  return 0;
}

int32_t ISF_Undistort_InterfaceWork(void* hHandle, const ISF_WORK_INPUT_S* pstIn, ISF_WORK_OUTPUT_S* pstOut) {
  auto* in = static_cast<Instance*>(hHandle);
  if (!in || !pstIn || !pstOut || !InputFits(*in, pstIn)) return ISF_ERR_ARG;
  if (pstIn->ulFixMode != in->fix || pstIn->ulPtzMode != in->ptz) {
    MakeViews(in, pstIn->ulFixMode, pstIn->ulPtzMode);
    // A new layout leaves no part of the old one on screen.
    std::fill(in->y.begin(), in->y.end(), kBlackY);
    std::fill(in->u.begin(), in->u.end(), kBlackUV);
    std::fill(in->v.begin(), in->v.end(), kBlackUV);
  }
  Steer(in, pstIn);
  for (View& v : in->views) {
    if (!UpdateMaps(*in, &v, in->fix)) return ISF_ERR_MEMORY;
    Draw(in, v, pstIn);
  }
  Report(*in, pstOut);
  return 0;
}

int32_t ISF_Undistort_InterfaceDestroy(void* hHandle) {
  if (!hHandle) return ISF_ERR_ARG;
  delete static_cast<Instance*>(hHandle);
  return 0;
}

}  // extern "C"
