#pragma once

#include "guard.h"
#include "linkhealth.h"
#include "meterframe.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <array>
#include <mutex>
#include <optional>

// What the status service tells about the display: the GUI thread keeps it up to
// date, and the service's threads only ever see it frozen in a StatusSnapshot.
struct StatusState
{
    static constexpr int MeterCount = MeterFrame::LevelCount;
    static constexpr int PairCount = GuardPair::Count;

    QString version;
    // The wall-clock second of the last publication, and the window clock's texts.
    QDateTime time;
    QString timeText;
    QString dateText;
    LinkHealth health;
    std::array<QString, PairCount> captions;
    // The levels of the last accepted frame, in dB, meter index order.
    std::array<double, MeterCount> levels;
    // Silence alarms and overload lamps, as the guard keeps them.
    GuardSnapshot guard;
    bool clockSynchronised = false;
    quint64 framesAccepted = 0;
    quint64 framesDropped = 0;
    // When the last frame was accepted, on the monotonic clock; none yet when empty.
    std::optional<qint64> lastFrameMs;

    StatusState();
};

// One published state, never changed after it is made: service threads read it
// while the GUI thread goes on.
struct StatusSnapshot
{
    StatusSnapshot(quint64 sequence, const StatusState &state, qint64 nowMs);

    // Counts up with every publication; a stream sends a snapshot newer than its last.
    const quint64 sequence;
    const StatusState state;
    // The monotonic time of publication.
    const qint64 publishedMs;
    // /api/status, made at the first client's asking and then shared by all: levels
    // are published 50 times a second, whether or not anybody is reading.
    const QByteArray &json() const;

private:
    mutable std::once_flag jsonMade;
    mutable QByteArray jsonText;
};

// Whether going from before to after starts or ends an alarm or lights or darkens a
// lamp: such a change goes out at once. A further over counted while the lamp is lit
// is not one; a level that flaps around the threshold counts hundreds a second.
bool alarmsChanged(const GuardSnapshot &before, const GuardSnapshot &after);

// "live", "silent", "down": fixed names for machines, whatever the language.
const char *linkStateKey(LinkHealth::State state);

// The status as a JSON object; nowMs places the last frame in time.
QByteArray statusJson(const StatusState &state, qint64 nowMs);

// The Prometheus text exposition format (version 0.0.4) of the state at nowMs.
QByteArray metricsText(const StatusState &state, qint64 nowMs);
