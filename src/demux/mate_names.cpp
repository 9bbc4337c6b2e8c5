/*
 * Strips the mate suffix so that a pair's names can be compared, and makes names printable for
 * messages.
 */
#include "demux/mate_names.h"

#include <cstdio>

std::string_view mateName(std::string_view name) {
  const size_t n = name.size();
  // The length is tested first to keep both indexes in range: "r/1" gives "r", "r/3" stays whole.
  if (n >= 2 && name[n - 2] == '/' && (name[n - 1] == '1' || name[n - 1] == '2')) {
    name.remove_suffix(2);
  }
  return name;
}

std::string quotedName(std::string_view name) {
  constexpr size_t kMost = 80;
  std::string text = "'";
  for (size_t i = 0; i < name.size() && i < kMost; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  if (name.size() > kMost) text += "...";
  return text + "'";
}
