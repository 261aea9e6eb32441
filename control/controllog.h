#pragma once

#include <QLoggingCategory>

// What the control inputs refuse or cannot do; on by default, and rate-limited where a
// sender could flood it.
Q_DECLARE_LOGGING_CATEGORY(lcControl)
