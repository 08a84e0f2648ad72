#include "Tarvolin/Shell/QtFrenchSystemLocale.h"

#include <QLocale>
#include <clocale>
#include <cstdlib>

namespace tarvolin {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

}  // namespace

QtFrenchSystemLocale::QtFrenchSystemLocale() : allCategories_(variable("LC_ALL")), languages_(variable("LANGUAGE")) {
    // The user's locale first: the QApplication's own setlocale() fails where no French locale is installed,
    // and a failed setlocale() leaves the C library as it is, in this locale (UTF-8, so Qt is content with it).
    std::setlocale(LC_ALL, "");
    ::setenv("LC_ALL", localeName, 1);
    // Qt takes the first of LANGUAGE over a locale it contradicts.
    ::setenv("LANGUAGE", "fr_FR:fr", 1);
}

QtFrenchSystemLocale::~QtFrenchSystemLocale() { settle(); }

void QtFrenchSystemLocale::settle() {
    if (settled_) return;
    settled_ = true;
    (void)QLocale::system();  // read while the environment says French; kept for the whole run
    restore("LC_ALL", allCategories_);
    restore("LANGUAGE", languages_);
    std::setlocale(LC_ALL, "");
}

}  // namespace tarvolin
