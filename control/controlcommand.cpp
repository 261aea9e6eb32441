#include "controlcommand.h"

#include <QTextCodec>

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

namespace {

struct NamedKind
{
    const char *name;
    ControlCommand::Kind kind;
};

const NamedKind ControlNames[] = {
    {"onair", ControlCommand::Kind::OnAir},
    {"mic", ControlCommand::Kind::MicLive},
    {"programme", ControlCommand::Kind::Programme},
    {"loudness/reset", ControlCommand::Kind::LoudnessReset},
    {"overload/reset", ControlCommand::Kind::OverloadReset},
};

} // namespace

std::optional<ControlCommand::Kind> controlKind(const QByteArray &name)
{
    for (const NamedKind &named : ControlNames) {
        if (name == named.name)
            return named.kind;
    }
    return std::nullopt;
}

QByteArray controlName(ControlCommand::Kind kind)
{
    for (const NamedKind &named : ControlNames) {
        if (named.kind == kind)
            return named.name;
    }
    return QByteArray();
}

std::optional<ControlCommand> controlCommandFromText(ControlCommand::Kind kind, const QByteArray &text,
                                                     const QString &source, QString *problem)
{
    const auto refuse = [problem](const char *why) -> std::optional<ControlCommand> {
        if (problem)
            *problem = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (text.size() > MaxControlTextBytes)
        return refuse("longer than 1024 bytes");
    switch (kind) {
    case ControlCommand::Kind::OnAir:
    case ControlCommand::Kind::MicLive: {
        const std::optional<bool> on = switchValue(text);
        if (!on)
            return refuse("not 1, 0, true or false");
        return kind == ControlCommand::Kind::OnAir ? ControlCommand::onAir(*on, source)
                                                   : ControlCommand::micLive(*on, source);
    }
    case ControlCommand::Kind::Programme: {
        // Replacement characters would stand in the logs and the CSV as if meant.
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        const QString title = QTextCodec::codecForMib(106)->toUnicode(text.constData(), text.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            return refuse("the title is not UTF-8");
        return ControlCommand::programme(title, source);
    }
    case ControlCommand::Kind::LoudnessReset:
    case ControlCommand::Kind::OverloadReset:
        if (!text.trimmed().isEmpty())
            return refuse("a reset takes no value");
        return kind == ControlCommand::Kind::LoudnessReset ? ControlCommand::loudnessReset(source)
                                                           : ControlCommand::overloadReset(source);
    }
    return refuse("no such command");
}
