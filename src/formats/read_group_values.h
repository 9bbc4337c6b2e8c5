// The values of the read group's fields that readers parse: PI, the
// predicted median insert size, and DT, the date the run was produced. SAM
// gives their forms; Picard's ValidateSamFile, the strictest common reader,
// reads PI as a 32-bit signed integer and DT as an ISO 8601 date.
#pragma once

#include <cstdint>
#include <string>

// The largest PI readers take (Picard's: a Java int).
constexpr int64_t kMaxPredictedInsertSize = 2147483647;

// Whether `value` is a PI readers take: decimal digits only (no sign), at
// most kMaxPredictedInsertSize.
bool isPredictedInsertSize(const std::string& value);

// Whether `value` is an ISO 8601 date, or date and time, in the extended
// form: YYYY-MM-DD, optionally followed by Thh:mm, Thh:mm:ss or
// Thh:mm:ss.fraction and by a zone (Z, +hh:mm, +hhmm or +hh; - likewise);
// the day one of its month's (29 February in leap years), hours 00-23,
// minutes and seconds 00-59.
bool isIso8601Date(const std::string& value);
