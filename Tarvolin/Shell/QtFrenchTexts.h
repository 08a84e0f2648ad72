#pragma once
// Qt's own texts (the file dialog, the standard buttons, the text fields'
// menus) in French, like the program's: Qt's French translations from the
// system's translations folder, the few texts of this Qt that they lack, and
// French as the default locale (the file types' names), in place while the
// object lives. Sizes and dates in the file dialog follow Qt's system locale,
// which QtFrenchSystemLocale makes French.
//
// Threads: GUI thread, after the QApplication is made.

#include <QLocale>
#include <QTranslator>
#include <memory>

namespace tarvolin {

class QtFrenchTexts {
public:
    QtFrenchTexts();
    ~QtFrenchTexts();
    QtFrenchTexts(const QtFrenchTexts&) = delete;
    QtFrenchTexts& operator=(const QtFrenchTexts&) = delete;

    // False when Qt's translations are not installed: its dialogs then speak English.
    bool isInstalled() const { return installed_; }

private:
    QLocale previousLocale_;
    QTranslator qtTexts_;
    std::unique_ptr<QTranslator> missingTexts_;
    bool installed_ = false;
};

}  // namespace tarvolin
