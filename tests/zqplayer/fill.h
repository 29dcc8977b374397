// Puts values in place of the keys of a command template.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

// One pass over the template: text already put in is never searched again, so a value that
// happens to hold a key (a temporary folder's random name holding "SR") stays as it is.
inline std::string Fill(const std::string& s, std::initializer_list<std::pair<std::string, std::string>> keys) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (const auto& [key, value] : keys) {
      if (key.empty() || s.compare(i, key.size(), key) != 0) continue;
      out += value;
      i += key.size();
      hit = true;
      break;
    }
    if (!hit) out += s[i++];
  }
  return out;
}

inline std::string Fill(const std::string& s, const std::string& key, const std::string& value) {
  return Fill(s, {{key, value}});
}
