#include "journallog.h"

#include <QString>

#include <systemd/sd-journal.h>

#include <syslog.h>

namespace {

void toJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "default";
    const QByteArray text = message.toUtf8();
    sd_journal_send("MESSAGE=%s: %s", category, text.constData(), "PRIORITY=%d", journalPriority(type),
                    "QT_CATEGORY=%s", category, nullptr);
    if (type == QtFatalMsg)
        abort();
}

} // namespace

int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

bool logToJournalWhenThere()
{
    // Set by the service manager when standard error is connected to the journal.
    if (!qEnvironmentVariableIsSet("JOURNAL_STREAM"))
        return false;
    qInstallMessageHandler(toJournal);
    return true;
}
