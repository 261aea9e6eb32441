#include "alarmlog.h"

Q_LOGGING_CATEGORY(lcAlarm, "levmark.alarm", QtInfoMsg)
