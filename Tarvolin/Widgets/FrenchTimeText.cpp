/*
 * Writes a duration or the distance between two dates as French text, leaving words, plurals and
 * abbreviations to ICU. A duration is rounded once, split into two units, and each part is
 * formatted apart and joined by a space. For dates, a calendar set to now is stepped towards the
 * target, largest unit first, until one unit differs. ICU failures travel in a status code and
 * come back as an empty optional or an empty string, not as an exception.
 */
#include "Tarvolin/Widgets/FrenchTimeText.h"

#include <array>
#include <cmath>
#include <memory>
#include <unicode/calendar.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/reldatefmt.h>
#include <utility>

namespace tarvolin {

namespace {

const icu::Locale& french() {
    static const icu::Locale locale("fr");
    return locale;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// One unit as ICU writes it in the short width ("5 min").
std::optional<std::string> measureText(const icu::MeasureFormat& format, long long value, icu::MeasureUnit* unit) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Measure measure(icu::Formattable(static_cast<int64_t>(value)), unit, status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(&measure, 1, text, position, status);
    if (U_FAILURE(status)) return std::nullopt;
    return utf8(text);
}

}  // namespace

std::optional<std::string> remainingTimeText(double seconds) {
    // The upper bound keeps llround within what a long long can hold.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(french(), UMEASFMT_WIDTH_SHORT, status);
    if (U_FAILURE(status)) return std::nullopt;

    bool inHours = seconds >= 3600;
    // Rounding comes before the split, so the small part stays below 60: 3900 s gives 65 minutes,
    // hence 1 h and 5 min; 200 s gives 3 min and 20 s.
    long long smallest = std::llround(inHours ? seconds / 60 : seconds);
    long long large = smallest / 60;
    long long small = smallest % 60;
    auto* largeUnit = inHours ? icu::MeasureUnit::createHour(status) : icu::MeasureUnit::createMinute(status);
    auto* smallUnit = inHours ? icu::MeasureUnit::createMinute(status) : icu::MeasureUnit::createSecond(status);
    if (U_FAILURE(status)) {
        delete largeUnit;
        delete smallUnit;
        return std::nullopt;
    }
    // ICU's own list joins units with "et"; the abbreviated style only puts a space between them.
    std::optional<std::string> largeText;
    std::optional<std::string> smallText;
    // Measure adopts the unit it is given, so measureText takes ownership; a unit that is not
    // formatted must be deleted here.
    if (large > 0) largeText = measureText(format, large, largeUnit);
    else delete largeUnit;
    // Zero seconds still give a text, since the small unit is kept when the large one is zero.
    if (small > 0 || large == 0) smallText = measureText(format, small, smallUnit);
    else delete smallUnit;
    if (largeText && smallText) return *largeText + " " + *smallText;
    if (largeText) return largeText;
    return smallText;
}

std::string relativeDateText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(french(), status));
    icu::RelativeDateTimeFormatter format(french(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    calendar->setTime(static_cast<UDate>(duration_cast<milliseconds>(now.time_since_epoch()).count()), status);
    UDate target = static_cast<UDate>(duration_cast<milliseconds>(date.time_since_epoch()).count());

    constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> units{{
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
        {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    }};
    // If no unit differs, these defaults stand: zero seconds, which ICU names "maintenant".
    double offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (auto [field, relativeUnit] : units) {
        // Each difference moves the calendar on, so the next unit measures what is left.
        int32_t difference = calendar->fieldDifference(target, field, status);
        if (U_FAILURE(status)) return {};
        if (difference != 0) {
            // Negative for a past date: one 3 h 20 min before now has no full year, month, week or
            // day between, so the hour gives -3 and the minutes are ignored.
            offset = difference;
            unit = relativeUnit;
            break;
        }
    }
    icu::UnicodeString text;
    format.format(offset, unit, text, status);
    if (U_FAILURE(status)) return {};
    return utf8(text);
}

}  // namespace tarvolin
