#pragma once
// Small builders every view uses: labels in a text style (always plain text,
// so data from the service or the disk is never read as markup), text colours,
// and the two button styles ("bordered prominent" is the default push button
// in the accent colour, "plain" is a flat button).
//
// Threads: GUI thread.

#include "Tarvolin/Widgets/ViewStyle.h"

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tarvolin {

QLabel* makeLabel(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
                  QWidget* parent = nullptr);
// Text and icon colours of a widget and its children.
void setForeground(QWidget* widget, const QColor& colour);
void makeBorderedProminent(QPushButton* button);
void makePlain(QAbstractButton* button);
// The "large" control size: a taller button.
void makeLarge(QPushButton* button);
// An indeterminate spinner: a busy progress bar, small or regular.
QProgressBar* makeSpinner(bool small, QWidget* parent = nullptr);
// An indeterminate bar as wide as the layout makes it: a row's spinner in
// the place its progress bar takes once the sending starts.
QProgressBar* makeBusyBar(QWidget* parent = nullptr);
// A horizontal divider line.
QWidget* makeDivider(QWidget* parent = nullptr);
// A vertical stack filling `owner` edge to edge.
QVBoxLayout* makeStack(QWidget* owner, int spacing);
// A push button that Return in a nearby field does not press.
QPushButton* makeButton(const QString& text, const char* objectName);

}  // namespace tarvolin
