// Whether the two records of a pair are mates by their names: the name
// field (the header up to the first whitespace) of read 1 and of read 2,
// each with a trailing "/1" or "/2" removed, must be equal. Illumina names
// (the read's number in the comment), MGI and older names ("/1", "/2") and
// archive names (the same name twice) all pass.
#pragma once

#include <string>
#include <string_view>

// `name` without a trailing "/1" or "/2".
std::string_view mateName(std::string_view name);

inline bool areMateNames(std::string_view name1, std::string_view name2) {
  return mateName(name1) == mateName(name2);
}

// `name` for a message: quoted, bytes outside printable ASCII as \xHH, cut
// after 80 bytes with "...".
std::string quotedName(std::string_view name);
