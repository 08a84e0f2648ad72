/*
 * Builds the question box afresh for each call, then either hands it to the test hook or runs it
 * modally; true means the first button was clicked.
 */
#include "Tarvolin/Shell/MessageBoxLoginAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tarvolin {

namespace {
// The size goes along because a string_view need not be null-terminated.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }
}  // namespace

bool MessageBoxLoginAlert::ask(std::string_view message, std::string_view informative, std::string_view firstButton,
                               std::string_view secondButton) {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Tarvolin"));
    box.setText(text(message));
    box.setInformativeText(text(informative));
    QPushButton* first = box.addButton(text(firstButton), QMessageBox::AcceptRole);
    box.addButton(text(secondButton), QMessageBox::RejectRole);
    box.setDefaultButton(first);
    if (answerForTests) return answerForTests(box);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    // Compares buttons, since exec()'s result is opaque with custom buttons; Escape counts as the
    // reject button, hence false.
    return box.clickedButton() == first;
}

}  // namespace tarvolin
