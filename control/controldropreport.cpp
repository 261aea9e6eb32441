#include "controldropreport.h"

QString ControlDropReport::drop(const QString &reason, qint64 nowMs)
{
    ++count;
    if (said && nowMs - saidAtMs < windowMs) {
        ++unsaid;
        return QString();
    }
    QString text = reason;
    if (unsaid > 0)
        text += QStringLiteral(" (and %1 more dropped before it)").arg(unsaid);
    said = true;
    saidAtMs = nowMs;
    unsaid = 0;
    return text;
}
