/*
 * Checks the text of PI and DT values in two steps, first the form and then the numeric range, so
 * that no conversion meets text it cannot read.
 */
#include "formats/read_group_values.h"

#include <algorithm>
#include <cctype>
#include <regex>

bool isPredictedInsertSize(const std::string& value) {
  // Ten digits hold the largest PI and cannot overflow stoll; leading zeros count towards them.
  if (value.empty() || value.size() > 10) return false;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  return std::stoll(value) <= kMaxPredictedInsertSize;
}

bool isIso8601Date(const std::string& value) {
  static const std::regex kForm(
      "([0-9]{4})-([0-9]{2})-([0-9]{2})"
      "(T([0-9]{2}):([0-9]{2})(:([0-9]{2})(\\.[0-9]+)?)?(Z|[+-]([0-9]{2})(:?([0-9]{2}))?)?)?");
  std::smatch m;
  // The whole text must match. Groups 4, 8, 11 and 13 (time, seconds, zone hours and minutes) are
  // optional, hence the `matched` tests below.
  if (!std::regex_match(value, m, kForm)) return false;
  const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is already known to be 1-12, so the index is valid; 2024-02-29 passes and 1900-02-29
  // fails.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  if (!m[4].matched) return true;
  if (std::stoi(m[5]) > 23 || std::stoi(m[6]) > 59) return false;
  if (m[8].matched && std::stoi(m[8]) > 59) return false;
  if (m[11].matched && std::stoi(m[11]) > 23) return false;
  if (m[13].matched && std::stoi(m[13]) > 59) return false;
  return true;
}
