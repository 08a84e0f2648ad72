#include "Tarvolin/Shell/QtFrenchTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstring>

namespace tarvolin {

namespace {

// Texts of the file dialog's list that Qt 6 moved to a context its French
// catalogue does not have yet: without these, folders are listed as "Folder".
class MissingQtTexts final : public QTranslator {
public:
    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if (!context || !sourceText || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
        struct Text {
            const char* english;
            const char* french;
        };
        static constexpr Text texts[] = {
            {"Folder", "Dossier"}, {"File", "Fichier"}, {"Drive", "Lecteur"}, {"Shortcut", "Raccourci"}};
        for (const auto& text : texts)
            if (std::strcmp(sourceText, text.english) == 0) return QString::fromUtf8(text.french);
        return {};
    }
};

}  // namespace

QtFrenchTexts::QtFrenchTexts() {
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // "qtbase_fr" holds the widgets' texts; "qt_fr" only points at the modules' files.
    installed_ = qtTexts_.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&qtTexts_);
    // Installed last, so asked first; it answers only for its own few texts.
    if (installed_) {
        missingTexts_ = std::make_unique<MissingQtTexts>();
        QCoreApplication::installTranslator(missingTexts_.get());
    }
}

QtFrenchTexts::~QtFrenchTexts() {
    if (missingTexts_) QCoreApplication::removeTranslator(missingTexts_.get());
    if (installed_) QCoreApplication::removeTranslator(&qtTexts_);
    QLocale::setDefault(previousLocale_);
}

}  // namespace tarvolin
