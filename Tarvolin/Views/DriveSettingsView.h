#pragma once
// The content of the settings window: four sections over the shared models.
// "Drive orvessa" follows the Drive domain manager's status (the desktop
// shortcut toggle while the Drive is ready), "Démarrage" the login item,
// "Mises à jour" the update checker, and the file-manager menu section tells
// whether the "Envoyer avec orvessa…" entry is installed. Every change goes
// through the models; the view keeps only that last flag.
//
// Threads: GUI thread. The check button's check runs on a task of the view's
// own, which lives as long as the view.

#include "Platform/Concurrency/Observed.h"
#include "Tarvolin/App/FileManagerEntry.h"

#include <QWidget>
#include <list>
#include <memory>
#include <string_view>

class QVBoxLayout;

namespace tarvolin {

class AppEnvironment;
class ViewTask;

class DriveSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 440;
    static constexpr int formHeight = 600;

    explicit DriveSettingsView(AppEnvironment& environment, QWidget* parent = nullptr);
    ~DriveSettingsView() override;

    // Whether the file managers' "Envoyer avec orvessa…" entry is installed.
    platform::Observed<bool> finderExtensionEnabled{false};

    // When the form is shown: the entry's state, then the login item's status.
    void refreshOnAppear();
    // When the application becomes active while the form is shown.
    void refreshFinderExtensionState();
    void checkForUpdates();
    void openPricing();
    void turnOnFinderExtension();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeSection(const QString& header, const char* objectName, QWidget* content);
    QWidget* makeDriveSection();
    QWidget* makeStartupSection();
    QWidget* makeUpdatesSection();
    QWidget* makeFinderMenuSection();

    AppEnvironment& environment_;
    FileManagerEntry entry_ = FileManagerEntry::forCurrentUser();
    bool shown_ = false;
    std::list<std::unique_ptr<ViewTask>> checkTasks_;
};

}  // namespace tarvolin
