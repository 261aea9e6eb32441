#include "linkhealth.h"

#include <QCoreApplication>

QString LinkHealth::stateName(State state)
{
    switch (state) {
    case Live:
        return QCoreApplication::translate("LinkHealth", "Live");
    case Silent:
        return QCoreApplication::translate("LinkHealth", "Silent");
    case Down:
        return QCoreApplication::translate("LinkHealth", "Down");
    }
    return QString();
}

QString LinkHealth::description() const
{
    QString text = stateName(state);
    if (!source.isEmpty())
        text += QStringLiteral(": ") + source;
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QStringLiteral(")");
    if (!relayProblem.isEmpty())
        text += QStringLiteral("; ") + relayProblem;
    return text;
}
