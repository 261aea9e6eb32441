#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

// The record of what happened when: one CSV line per event (local time with its UTC
// offset, event, pair, detail), appended and flushed at once since events are rare.
// At 1 MiB the file is rotated, keeping five files in all. Each line goes out whole or
// not at all, with the data folder locked, so Levmarks sharing it lose nothing. A log
// that cannot be written is reported once with the system's reason; the events lost
// meanwhile are counted, and the count is written as soon as the log can be written.
class EventLog
{
public:
    static constexpr qint64 DefaultRotateBytes = 1024 * 1024;
    // events.csv and events.csv.1 to events.csv.4, the oldest last.
    static constexpr int KeptFiles = 5;
    static constexpr char Header[] = "time,event,pair,detail";

    // The columns of a log, and the row that tells how many rows were lost and why.
    struct Layout
    {
        QByteArray header;
        std::function<QStringList(const QDateTime &when, int lost, const QString &reason)> lostRow;
        // What its rows are, in the lines that say they were lost; each is also
        // written to the journal.
        QString rows = QStringLiteral("events");
    };
    static Layout eventLayout();

    // events.csv in the user's data folder for this program.
    static QString defaultPath();

    explicit EventLog(const QString &filePath = defaultPath(), Layout layout = eventLayout());

    // Returns whether the line reached the file.
    bool append(const QDateTime &when, const QString &event, const QString &pair,
                const QString &detail);
    // One row of this log's own columns.
    bool appendRow(const QDateTime &when, const QStringList &fields);

    QString filePath() const { return path; }
    void setRotateBytes(qint64 bytes) { rotateBytes = bytes; }

    // "2026-12-17T10:42:07+01:00": local time, to the second, with its UTC offset.
    static QString timestamp(const QDateTime &when);
    // One CSV line without its line end; fields with a comma, quote or line break quoted.
    static QString csvLine(const QStringList &fields);
    // A text from outside, such as a caption, that no spreadsheet reads as a formula.
    static QString inertText(const QString &text);

private:
    bool rotate();
    // Counts the event as lost; reports the first failure. Always false.
    bool failed(const QString &why);
    // Where the last whole line of the open file ends; -1 when it cannot be read.
    static qint64 wholeLinesEnd(int fd, qint64 size);

    QString path;
    Layout layout;
    qint64 rotateBytes = DefaultRotateBytes;
    // Reported once until a write succeeds again.
    bool failureReported = false;
    int lostLines = 0;
    QString lostReason;
};
