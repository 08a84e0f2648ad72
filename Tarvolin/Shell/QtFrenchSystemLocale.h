#pragma once
// French as the system locale Qt formats with, whatever the machine's locale:
// Qt's own widgets (the file dialog's sizes and dates) format with
// QLocale::system(), which Qt reads from the environment once, while the
// application object is made, and which QLocale::setDefault() leaves alone.
// Made before the QApplication, this object has Qt read French there (LC_ALL
// and LANGUAGE, for that moment only); settle(), right after the QApplication
// is made, puts the environment back as it was and the C library's locale with
// it, so the C library (numbers in text), GLib and the programs started later
// see the user's locale, not this.
//
// Threads: main thread, first thing in main (before other threads start,
// since the environment changes) and right after the QApplication.

#include <optional>
#include <string>

namespace tarvolin {

class QtFrenchSystemLocale {
public:
    static constexpr const char* localeName = "fr_FR.UTF-8";

    QtFrenchSystemLocale();
    // Settles, if settle() was not called.
    ~QtFrenchSystemLocale();
    QtFrenchSystemLocale(const QtFrenchSystemLocale&) = delete;
    QtFrenchSystemLocale& operator=(const QtFrenchSystemLocale&) = delete;

    // Call right after the QApplication is made: Qt's system locale is read now if it was not yet, then the
    // environment and the C library's locale are the user's again.
    void settle();

private:
    std::optional<std::string> allCategories_;  // LC_ALL as it was
    std::optional<std::string> languages_;      // LANGUAGE as it was
    bool settled_ = false;
};

}  // namespace tarvolin
