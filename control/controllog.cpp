#include "controllog.h"

Q_LOGGING_CATEGORY(lcControl, "levmark.control", QtInfoMsg)
