#pragma once
// French time texts from ICU: the remaining time of an upload in the
// abbreviated style ("1 h 5 min", "3 min 20 s") and the age of a transfer in
// the named relative style ("hier", "il y a 3 heures", "maintenant").
//
// Threads: any (each call makes its own formatters).

#include <chrono>
#include <optional>
#include <string>

namespace tarvolin {

// Hours and minutes from 3600 seconds on, minutes and seconds below; units
// that come out as zero are left out. Nothing for a negative or non-finite
// duration.
std::optional<std::string> remainingTimeText(double seconds);

// The largest calendar unit (year, month, week, day, hour, minute, second) in
// which `date` differs from `now`, named where French names it ("hier").
std::string relativeDateText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);

}  // namespace tarvolin
