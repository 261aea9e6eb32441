#pragma once

#include <QLoggingCategory>

// Changes of link health, one info line each; on by default.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
// A line for every input notification; off unless asked for, as it would flood the journal.
Q_DECLARE_LOGGING_CATEGORY(lcLinkData)
