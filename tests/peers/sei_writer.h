// Writes the recorder cameras' SEI units, which no public encoder emits: the vendor container
// (payload type 5 with a subtype byte and no UUID) and the typed units (u-code, fisheye,
// watermark, debug), as H.264 NAL type 6 or H.265 prefix SEI (type 39), and inserts them
// before the first slice of chosen pictures of an Annex-B stream.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sei {

using Bytes = std::vector<uint8_t>;

// 03 after every two zeros that precede a byte of 00..03.
inline Bytes Escape(const Bytes& in) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : in) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// ff-coded size: FF for every 255, then the rest.
inline void PutSize(Bytes* out, uint32_t size) {
  for (; size >= 255; size -= 255) out->push_back(0xFF);
  out->push_back(uint8_t(size));
}

inline void PutU16(Bytes* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}

inline void PutU32(Bytes* out, uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v);
}

inline Bytes NalStart(bool h265) {
  Bytes out{0, 0, 0, 1};
  if (h265) {
    out.push_back(39 << 1);
    out.push_back(1);
  } else {
    out.push_back(6);
  }
  return out;
}

// A typed unit (u-code 33/230, fisheye 34/231, watermark 26, debug 25): its size counts the
// escaped payload bytes.
inline Bytes TypedUnit(uint8_t type, const Bytes& payload, bool h265) {
  Bytes out = NalStart(h265), esc = Escape(payload);
  out.push_back(type);
  PutSize(&out, uint32_t(esc.size()));
  out.insert(out.end(), esc.begin(), esc.end());
  out.push_back(0x80);
  return out;
}

// A vendor unit. Most subtypes count the escaped bytes in their size; the privacy-mask ones
// (64, 65) count the body's own bytes.
inline Bytes VendorUnit(uint8_t subtype, const Bytes& body, bool h265) {
  Bytes out = NalStart(h265), esc = Escape(body);
  bool sizedByBody = subtype == 64 || subtype == 65;
  out.push_back(5);
  PutSize(&out, uint32_t(1 + (sizedByBody ? body.size() : esc.size())));
  out.push_back(subtype);
  out.insert(out.end(), esc.begin(), esc.end());
  out.push_back(0x80);
  return out;
}

// ---- bodies

inline Bytes PosBody(uint32_t value, const std::u16string& text) {
  Bytes b{1};
  PutU32(&b, value);
  PutU32(&b, uint32_t(text.size() * 2));
  for (char16_t c : text) PutU16(&b, c);
  return b;
}

inline Bytes RandBody(uint32_t rand) {
  Bytes b{3, 0};
  PutU32(&b, rand);
  return b;
}

// The fisheye unit's values (typed unit 34 or 231): the circle's centre in pixels and its
// radius in 1/10000 of the picture width.
inline Bytes FisheyeBody(uint16_t centerX, uint16_t centerY, uint16_t radius) {
  Bytes b;
  for (uint16_t v : {centerX, centerY, radius}) PutU16(&b, v);
  return b;
}

inline Bytes BlockUnitBody(uint32_t unit, uint8_t rows, uint8_t columns, uint8_t column, uint8_t row) {
  Bytes b;
  PutU32(&b, unit);
  b.insert(b.end(), {rows, columns, column, row});
  return b;
}

inline Bytes BlockGroupBody(const std::vector<uint32_t>& lengths) {
  Bytes b{uint8_t(lengths.size())};
  for (uint32_t l : lengths) PutU32(&b, l);
  return b;
}

inline Bytes MaskInfoBody(const Bytes& kinds, const Bytes& key) {
  Bytes b = kinds;
  PutU16(&b, uint32_t(key.size()));
  b.insert(b.end(), key.begin(), key.end());
  return b;
}

// ---- analytics blocks (version 2, SEI form: big-endian fields, points x then y)

inline Bytes IvaHead(uint32_t valid, uint16_t num, uint16_t showTime) {
  Bytes b;
  PutU32(&b, 0x49564132);
  PutU32(&b, valid);
  PutU16(&b, num);
  PutU16(&b, showTime);
  return b;
}

struct IvaRule {
  uint32_t id, type, direction;
  std::vector<std::pair<uint16_t, uint16_t>> points;  // at most 16
  uint32_t colour;
};

inline Bytes IvaRuleRecord(const IvaRule& r) {
  Bytes b;
  for (uint32_t v : {r.id, 0u, r.type, r.direction}) PutU32(&b, v);
  for (size_t k = 0; k < 16; ++k) {
    PutU16(&b, k < r.points.size() ? r.points[k].first : 0);
    PutU16(&b, k < r.points.size() ? r.points[k].second : 0);
  }
  PutU32(&b, uint32_t(r.points.size()));
  PutU32(&b, r.colour);
  for (int k = 0; k < 5; ++k) PutU32(&b, 0);
  return b;
}

struct IvaTarget {
  uint32_t id, alarm;
  uint16_t x1, y1, x2, y2;
  uint32_t colour, track;
  Bytes attributes;
};

inline Bytes IvaTargetRecord(const IvaTarget& t) {
  Bytes b;
  PutU32(&b, t.id);
  PutU32(&b, t.alarm);
  for (uint16_t v : {t.x1, t.y1, t.x2, t.y2}) PutU16(&b, v);
  for (uint32_t v : {t.colour, t.track, 0u, uint32_t(t.attributes.size()), t.attributes.empty() ? 0u : 1u})
    PutU32(&b, v);
  b.insert(b.end(), t.attributes.begin(), t.attributes.end());
  return b;
}

// ---- thermal blocks (kinds 32 to 34; head as IvaHead)

inline Bytes ThermalFire(uint32_t id, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint32_t colour,
                         bool hasTemp, int32_t maxTemp) {
  Bytes b;
  PutU32(&b, id);
  for (uint16_t v : {x1, y1, x2, y2}) PutU16(&b, v);
  for (uint32_t v : {colour, 0u, hasTemp ? 1u : 0u, uint32_t(maxTemp)}) PutU32(&b, v);
  return b;
}

inline Bytes ThermalExtreme(uint32_t kind, uint16_t x, uint16_t y, uint32_t colour, bool hasTemp, int32_t temp) {
  Bytes b;
  PutU32(&b, kind);
  PutU16(&b, x);
  PutU16(&b, y);
  for (uint32_t v : {colour, 0u, hasTemp ? 1u : 0u, uint32_t(temp)}) PutU32(&b, v);
  return b;
}

struct ThermalPoint {
  uint32_t kind;
  int32_t value;
  uint16_t x, y;
  uint32_t colour;
};

// A temperature rule with its result points behind it; pointNum may claim more points than
// listed (at most 16 are written).
inline Bytes ThermalRule(uint32_t id, uint32_t shape, uint32_t pointNum,
                         const std::vector<std::pair<uint16_t, uint16_t>>& points, uint32_t colour,
                         const std::vector<ThermalPoint>& results) {
  Bytes b;
  for (uint32_t v : {id, shape, pointNum}) PutU32(&b, v);
  for (size_t k = 0; k < 16; ++k) {
    PutU16(&b, k < points.size() ? points[k].first : 0);
    PutU16(&b, k < points.size() ? points[k].second : 0);
  }
  for (uint32_t v : {colour, 0u, 0u, 0u, uint32_t(results.size())}) PutU32(&b, v);
  for (const ThermalPoint& p : results) {
    PutU32(&b, p.kind);
    PutU32(&b, uint32_t(p.value));
    PutU16(&b, p.x);
    PutU16(&b, p.y);
    PutU32(&b, p.colour);
    PutU32(&b, 0);
  }
  return b;
}

// ---- insertion into an Annex-B stream

inline uint32_t StartCode(const Bytes& s, size_t i) {
  if (i + 3 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return 3;
  if (i + 4 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) return 4;
  return 0;
}

// The first slice of a picture: first_mb_in_slice 0 (H.264) or first_slice_segment_in_pic_flag
// (H.265), both the first bit after the NAL header.
inline bool FirstSliceAt(const Bytes& s, size_t nal, bool h265) {
  if (h265) {
    uint32_t t = (s[nal] >> 1) & 0x3F;
    return t <= 21 && nal + 2 < s.size() && (s[nal + 2] & 0x80);
  }
  uint32_t t = s[nal] & 0x1F;
  return (t == 1 || t == 5) && nal + 1 < s.size() && (s[nal + 1] & 0x80);
}

// Units from units(picture) (empty for none) before the first slice of every picture.
inline Bytes Insert(const Bytes& es, bool h265, const std::function<Bytes(size_t)>& units) {
  Bytes out;
  size_t picture = 0;
  for (size_t i = 0; i < es.size();) {
    uint32_t sc = StartCode(es, i);
    if (sc && i + sc < es.size() && FirstSliceAt(es, i + sc, h265)) {
      Bytes add = units(picture++);
      out.insert(out.end(), add.begin(), add.end());
    }
    size_t n = sc ? sc : 1;
    out.insert(out.end(), es.begin() + long(i), es.begin() + long(i + n));
    i += n;
  }
  return out;
}

}  // namespace sei
