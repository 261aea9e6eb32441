#pragma once

#include <QLoggingCategory>

// Alarm starts and overload latches as warnings; their ends, resets and changes of
// link health as info lines. On by default.
Q_DECLARE_LOGGING_CATEGORY(lcAlarm)
