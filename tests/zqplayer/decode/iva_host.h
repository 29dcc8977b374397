// The host-order records the analytics parser stores for the blocks the SEI writer makes.
#pragma once
#include <cstring>

#include "../../peers/sei_writer.h"
#include "decode/module_iva.h"

// The record is zeroed first, so point slots past ulPointNum stay zero in the bytes a test
// compares.
inline sei::Bytes HostRule(const sei::IvaRule& r) {
  IVA_V2_RULE_S h{};
  h.ulRuleId = r.id;
  h.ulRuleType = r.type;
  h.ulDirection = r.direction;
  for (size_t k = 0; k < r.points.size(); ++k) h.astPoint[k] = {r.points[k].first, r.points[k].second};
  h.ulPointNum = uint32_t(r.points.size());
  h.ulColor = r.colour;
  sei::Bytes b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

// The attribute bytes follow the fixed record directly. The last field is 1 when there are
// attributes and 0 when not, so a target without them is just the record.
inline sei::Bytes HostTarget(const sei::IvaTarget& t) {
  IVA_V2_TARGET_S h{t.id, t.alarm, t.x1, t.y1, t.x2, t.y2, t.colour, t.track, 0, uint32_t(t.attributes.size()),
                    t.attributes.empty() ? 0u : 1u};
  sei::Bytes b(sizeof h);
  std::memcpy(b.data(), &h, sizeof h);
  b.insert(b.end(), t.attributes.begin(), t.attributes.end());
  return b;
}
