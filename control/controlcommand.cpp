#include "controlcommand.h"

QString ControlCommand::programmeTitle(const QString &text)
{
    QString title;
    title.reserve(std::min(text.size(), int(MaxTitleLength)));
    for (const QChar c : text) {
        // Line breaks and escapes would forge lines in the logs and the CSV.
        if (c.category() != QChar::Other_Control && c != QChar::LineSeparator && c != QChar::ParagraphSeparator)
            title.append(c);
    }
    title = title.trimmed();
    if (title.size() > MaxTitleLength) {
        int end = MaxTitleLength;
        // Never half a surrogate pair.
        if (title.at(end - 1).isHighSurrogate())
            --end;
        title.truncate(end);
    }
    return title;
}

std::optional<bool> switchValue(const QByteArray &text)
{
    const QByteArray word = text.trimmed().toLower();
    if (word == "1" || word == "true")
        return true;
    if (word == "0" || word == "false")
        return false;
    return std::nullopt;
}
