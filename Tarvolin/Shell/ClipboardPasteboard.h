#pragma once
// The general pasteboard as Qt's clipboard (the desktop's CLIPBOARD
// selection). Any thread: each call hops to the GUI thread and waits for it,
// until its owner's stop is requested: then a call that has not reached the
// GUI thread does nothing (string() answers nullopt).

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Pasteboard/Pasteboard.h"

#include <stop_token>

namespace tarvolin {

class ClipboardPasteboard final : public platform::pasteboard::Pasteboard {
public:
    ClipboardPasteboard(platform::MainQueue& mainQueue, std::stop_token stop)
        : mainQueue_(mainQueue), stop_(std::move(stop)) {}
    void clearContents() override;
    void setString(std::string_view text) override;
    std::optional<std::string> string() const override;

private:
    platform::MainQueue& mainQueue_;
    std::stop_token stop_;
};

}  // namespace tarvolin
