// The rules a run may follow for a barcode that has no exact hit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class Correction : uint8_t {
  First,         // the first single-bit variant present, in bit order (the library's rule)
  Unique,        // a single-bit variant, only when exactly one cell is that close
  Exact,         // no correction
  Substitution,  // any other base at one position, only when exactly one cell is that close
};

// The names users give the rules: "first", "unique", "exact", "substitution".
inline const char* correctionName(Correction c) {
  switch (c) {
    case Correction::First: return "first";
    case Correction::Unique: return "unique";
    case Correction::Exact: return "exact";
    case Correction::Substitution: return "substitution";
  }
  return "first";
}

inline std::optional<Correction> correctionNamed(std::string_view name) {
  for (Correction c : {Correction::First, Correction::Unique, Correction::Exact, Correction::Substitution}) {
    if (name == correctionName(c)) return c;
  }
  return std::nullopt;
}
