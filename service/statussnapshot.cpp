#include "statussnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Fixed names for machines: metric labels and JSON keys never change with a caption.
constexpr const char *PairKeys[StatusState::PairCount] = {"prog", "sub", "crm"};
constexpr const char *MeterKeys[StatusState::MeterCount] = {"ProgLeft", "ProgRight", "SubLeft",
                                                            "SubRight", "CrmLeft",  "CrmRight"};

std::optional<double> secondsSince(std::optional<qint64> thenMs, qint64 nowMs)
{
    if (!thenMs)
        return std::nullopt;
    return qMax<qint64>(0, nowMs - *thenMs) / 1000.0;
}

// A level to a thousandth of a dB: the frame's own resolution.
double rounded(double level)
{
    return std::isfinite(level) ? std::round(level * 1000.0) / 1000.0 : MeterFrame::FloordB;
}

// Label values escape backslash, double quote and line feed; nothing else.
QByteArray labelValue(const QString &text)
{
    QByteArray value;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '"')
            value += "\\\"";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return value;
}

// Local time with its offset from UTC: "2026-12-17T10:08:42+01:00".
QString isoTime(const QDateTime &time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QByteArray number(double value)
{
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return QByteArray::number(value, 'g', 15);
}

// One metric family: its help and type lines, then its samples.
class Family
{
public:
    Family(QByteArray &out, const char *name, const char *type, const char *help)
        : out(out), name(name)
    {
        out += "# HELP " + this->name + ' ' + help + '\n';
        out += "# TYPE " + this->name + ' ' + type + '\n';
    }
    void sample(double value, const QByteArray &labels = QByteArray())
    {
        out += name;
        if (!labels.isEmpty())
            out += '{' + labels + '}';
        out += ' ' + number(value) + '\n';
    }

private:
    QByteArray &out;
    QByteArray name;
};

} // namespace

StatusSnapshot::StatusSnapshot(quint64 sequence, const StatusState &state, qint64 nowMs)
    : sequence(sequence)
    , state(state)
    , publishedMs(nowMs)
{
}

const QByteArray &StatusSnapshot::json() const
{
    // Called from the service's threads at once; the text is made by one of them.
    std::call_once(jsonMade, [this] { jsonText = statusJson(state, publishedMs); });
    return jsonText;
}

const char *linkStateKey(LinkHealth::State state)
{
    switch (state) {
    case LinkHealth::Live:
        return "live";
    case LinkHealth::Silent:
        return "silent";
    case LinkHealth::Down:
        return "down";
    }
    return "down";
}

QByteArray statusJson(const StatusState &state, qint64 nowMs)
{
    QJsonObject link{{QStringLiteral("state"), QLatin1String(linkStateKey(state.health.state))},
                     {QStringLiteral("source"), state.health.source},
                     {QStringLiteral("reason"), state.health.reason}};

    QJsonArray captions;
    for (const QString &caption : state.captions)
        captions.append(caption);

    QJsonArray levels;
    QJsonArray meters;
    for (int i = 0; i < StatusState::MeterCount; ++i) {
        levels.append(rounded(state.levels[i]));
        meters.append(QLatin1String(MeterKeys[i]));
    }

    QJsonArray pairs;
    for (int i = 0; i < StatusState::PairCount; ++i) {
        const GuardSnapshot::Pair &pair = state.guard.pairs[i];
        QJsonObject entry{{QStringLiteral("pair"), QLatin1String(PairKeys[i])},
                          {QStringLiteral("caption"), state.captions[i]},
                          {QStringLiteral("silenceWatch"), pair.silenceWatch},
                          {QStringLiteral("silence"), pair.silenceAlarm},
                          {QStringLiteral("noLevels"), pair.silenceAlarm && pair.noLevels},
                          {QStringLiteral("overload"), pair.overloadLatched},
                          {QStringLiteral("overloadCount"), pair.overloadCount}};
        entry.insert(QStringLiteral("lastOverload"), pair.lastOverload.isValid()
                                                         ? QJsonValue(isoTime(pair.lastOverload))
                                                         : QJsonValue());
        entry.insert(QStringLiteral("silentSeconds"),
                     pair.silenceAlarm ? QJsonValue(qint64(pair.silentForMs / 1000)) : QJsonValue());
        pairs.append(entry);
    }

    const auto sinceFrame = secondsSince(state.lastFrameMs, nowMs);
    QJsonObject frames{{QStringLiteral("accepted"), double(state.framesAccepted)},
                       {QStringLiteral("dropped"), double(state.framesDropped)},
                       {QStringLiteral("secondsSinceLast"), sinceFrame ? QJsonValue(*sinceFrame) : QJsonValue()}};

    QJsonObject root{{QStringLiteral("version"), state.version},
                     {QStringLiteral("time"), state.time.isValid() ? isoTime(state.time) : QString()},
                     {QStringLiteral("timeText"), state.timeText},
                     {QStringLiteral("dateText"), state.dateText},
                     {QStringLiteral("link"), link},
                     {QStringLiteral("captions"), captions},
                     {QStringLiteral("meters"), meters},
                     {QStringLiteral("levels"), levels},
                     {QStringLiteral("pairs"), pairs},
                     {QStringLiteral("clockSynchronised"), state.clockSynchronised},
                     {QStringLiteral("frames"), frames}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray metricsText(const StatusState &state, qint64 nowMs)
{
    QByteArray out;
    Family(out, "levmark_frames_accepted_total", "counter", "Meter frames accepted from the console link.")
        .sample(double(state.framesAccepted));
    Family(out, "levmark_frames_dropped_total", "counter",
           "Input refused as no meter frame: broken frames, stray datagrams, foreign senders.")
        .sample(double(state.framesDropped));
    // No frame yet counts as forever, so an alert on a long gap fires for a link that never came up.
    Family(out, "levmark_seconds_since_last_frame", "gauge", "Seconds since the last accepted meter frame.")
        .sample(secondsSince(state.lastFrameMs, nowMs).value_or(HUGE_VAL));

    // At a scrape's pace these show a programme's presence and long-term loudness, not its peaks.
    Family level(out, "levmark_level_db", "gauge", "A meter's level in the last accepted frame, in dB.");
    for (int i = 0; i < StatusState::MeterCount; ++i)
        level.sample(rounded(state.levels[i]), QByteArray("meter=\"") + MeterKeys[i] + '"');

    Family linkState(out, "levmark_link_state", "gauge",
                     "The console link's health: 1 for the state it is in, 0 for the others.");
    for (const LinkHealth::State s : {LinkHealth::Live, LinkHealth::Silent, LinkHealth::Down})
        linkState.sample(s == state.health.state ? 1 : 0, QByteArray("state=\"") + linkStateKey(s) + '"');

    Family silence(out, "levmark_silence_alarm", "gauge", "1 while the guard's silence alarm of a pair is on.");
    for (int i = 0; i < StatusState::PairCount; ++i)
        silence.sample(state.guard.pairs[i].silenceAlarm ? 1 : 0, QByteArray("pair=\"") + PairKeys[i] + '"');
    Family overloadLamp(out, "levmark_overload_latched", "gauge",
                        "1 while a pair's overload lamp is lit, until the operator resets it.");
    for (int i = 0; i < StatusState::PairCount; ++i)
        overloadLamp.sample(state.guard.pairs[i].overloadLatched ? 1 : 0, QByteArray("pair=\"") + PairKeys[i] + '"');
    Family overloads(out, "levmark_overloads", "gauge",
                     "Overloads of a pair since the operator last reset its lamp.");
    for (int i = 0; i < StatusState::PairCount; ++i)
        overloads.sample(state.guard.pairs[i].overloadCount, QByteArray("pair=\"") + PairKeys[i] + '"');

    int active = 0;
    for (const GuardSnapshot::Pair &pair : state.guard.pairs)
        active += (pair.silenceAlarm ? 1 : 0) + (pair.overloadLatched ? 1 : 0);
    Family(out, "levmark_alarms_active", "gauge", "Silence alarms and lit overload lamps, all pairs together.")
        .sample(active);

    Family(out, "levmark_clock_synchronised", "gauge", "1 while the system clock is synchronised.")
        .sample(state.clockSynchronised ? 1 : 0);
    Family(out, "levmark_build_info", "gauge", "Always 1; the version of Levmark as a label.")
        .sample(1, "version=\"" + labelValue(state.version) + '"');
    return out;
}
