#pragma once
// Qt's own messages (its warnings, and its plugins' notes) in the program's
// log under the category "qt", so they follow the log's rules: its notes at
// the debug level (shown with TARVOLIN_LOG=debug), its information to the
// journal, its warnings and errors to the terminal as well, one line each.
//
// Threads: install() on the main thread, before the QApplication is made;
// the messages then come from any thread.

#include <QtGlobal>

namespace tarvolin {

class QtMessageLog {
public:
    // Returns the handler it replaces.
    static QtMessageHandler install();
};

}  // namespace tarvolin
