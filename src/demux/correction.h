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
  Posterior,     // the cell one base away that the run's exact reads and the base's quality
                 // make most probable, only when that probability reaches a threshold
};

// Whether the rule weighs its candidates by the run's exact reads per cell
// (and so needs them counted before the pairs are searched).
inline bool usesCellCounts(Correction c) { return c == Correction::Posterior; }

// The names users give the rules: "first", "unique", "exact", "substitution",
// "posterior".
inline const char* correctionName(Correction c) {
  switch (c) {
    case Correction::First: return "first";
    case Correction::Unique: return "unique";
    case Correction::Exact: return "exact";
    case Correction::Substitution: return "substitution";
    case Correction::Posterior: return "posterior";
  }
  return "first";
}

inline std::optional<Correction> correctionNamed(std::string_view name) {
  for (Correction c : {Correction::First, Correction::Unique, Correction::Exact, Correction::Substitution,
                       Correction::Posterior}) {
    if (name == correctionName(c)) return c;
  }
  return std::nullopt;
}
