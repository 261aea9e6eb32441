#include "settingsstore.h"

#include <QStringList>

QString storedText(const QVariant &value)
{
    // Qt drops the blanks around each comma: ", " is how such values are typed.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}
