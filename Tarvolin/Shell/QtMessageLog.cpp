#include "Tarvolin/Shell/QtMessageLog.h"

#include "Platform/Log/Log.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstring>

namespace tarvolin {

namespace {

void logMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QByteArray message = text.toUtf8();
    // Qt's named categories ("qt.qpa.xcb") say where a message comes from; its "default" one says nothing.
    const bool named = context.category && std::strcmp(context.category, "default") != 0;
    const auto log = platform::log::logger("qt");
    const auto level = type == QtDebugMsg      ? spdlog::level::debug
                       : type == QtInfoMsg     ? spdlog::level::info
                       : type == QtWarningMsg  ? spdlog::level::warn
                       : type == QtCriticalMsg ? spdlog::level::err
                                               : spdlog::level::critical;
    if (named) log->log(level, "{}: {}", context.category, message.constData());
    else log->log(level, "{}", message.constData());
    // Qt ends the program itself after a fatal message: it must be out first.
    if (type == QtFatalMsg) log->flush();
}

}  // namespace

QtMessageHandler QtMessageLog::install() { return qInstallMessageHandler(logMessage); }

}  // namespace tarvolin
