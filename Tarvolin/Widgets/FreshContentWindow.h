#pragma once
// A top-level window whose content is made each time it opens and dropped
// when it closes, so every opening starts from the content's initial state;
// the window itself stays, with its title and actions. Opening it while it is
// open keeps the content. Minimising is neither closing nor opening. The
// window takes the size of its content, again whenever that changes.
//
// Threads: GUI thread.

#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace tarvolin {

class FreshContentWindow final : public QWidget {
    Q_OBJECT
public:
    explicit FreshContentWindow(std::function<QWidget*()> makeContent, QWidget* parent = nullptr);

    // The content while the window is open; null while it is closed.
    QWidget* content() const { return content_; }

    void setVisible(bool visible) override;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    std::function<QWidget*()> makeContent_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
};

}  // namespace tarvolin
