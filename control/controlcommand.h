#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <optional>

// One thing the studio's control system tells the display, from whichever input said it:
// the inputs only translate their protocol into these, and the station alone acts on them.
struct ControlCommand
{
    enum class Kind {
        OnAir,
        MicLive,
        Programme,     // title: the programme now on air; empty for none
        LoudnessReset, // the measured pair's integrated loudness starts again
        OverloadReset, // every overload lamp goes out
    };

    // Longer titles are cut: a title is a name for a list, not a document.
    static constexpr int MaxTitleLength = 200;

    Kind kind = Kind::OnAir;
    bool on = false;
    QString title;
    // Who said it, for the event log: "OSC 127.0.0.1", "TSL 192.0.2.7", "HTTP", "MQTT", "menu".
    QString source;

    static ControlCommand onAir(bool on, const QString &source) { return {Kind::OnAir, on, {}, source}; }
    static ControlCommand micLive(bool on, const QString &source) { return {Kind::MicLive, on, {}, source}; }
    static ControlCommand programme(const QString &title, const QString &source)
    {
        return {Kind::Programme, false, programmeTitle(title), source};
    }
    static ControlCommand loudnessReset(const QString &source) { return {Kind::LoudnessReset, false, {}, source}; }
    static ControlCommand overloadReset(const QString &source) { return {Kind::OverloadReset, false, {}, source}; }

    // A title as the display, the logs and the status show it: control characters
    // removed, blanks at either end trimmed, at most MaxTitleLength characters.
    static QString programmeTitle(const QString &text);
};

Q_DECLARE_METATYPE(ControlCommand)

// A switch sent as text (an HTTP body, an MQTT payload): "1", "0", "true" or "false",
// blanks around it ignored; nothing for anything else.
std::optional<bool> switchValue(const QByteArray &text);

// The commands as the text inputs name them, after /api/control/ and <prefix>/set/:
// "onair", "mic", "programme", "loudness/reset", "overload/reset".
std::optional<ControlCommand::Kind> controlKind(const QByteArray &name);
QByteArray controlName(ControlCommand::Kind kind);

// The most a text input's body or payload may hold: a title of MaxTitleLength
// characters in UTF-8, with room to spare.
constexpr int MaxControlTextBytes = 1024;

// A command from the text an HTTP body or an MQTT payload carries: a switch for on air
// and the microphone, the title as UTF-8 for the programme, nothing for the resets.
// Empty, with the reason in words a sender can act on, for anything else.
std::optional<ControlCommand> controlCommandFromText(ControlCommand::Kind kind, const QByteArray &text,
                                                     const QString &source, QString *problem = nullptr);
