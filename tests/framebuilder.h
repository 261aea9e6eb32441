#pragma once

#include <QByteArray>
#include <QVector>

// Builds console frames for tests: levels as raw counts, markers optional.
inline QByteArray meterFrame(const QVector<quint16> &raw, bool marked = true)
{
    QByteArray frame;
    frame.append(char(marked ? 0xAA : 0x00));
    frame.append(char(marked ? 0xAA : 0x00));
    for (int i = 0; i < 6; ++i) {
        const quint16 r = raw.value(i, 0);
        frame.append(char(r >> 8));
        frame.append(char(r & 0xFF));
    }
    frame.append(char(marked ? 0x55 : 0x00));
    frame.append(char(marked ? 0x55 : 0x00));
    return frame;
}

inline QByteArray meterFrame(quint16 all)
{
    return meterFrame(QVector<quint16>(6, all));
}
