#pragma once

#include <QLoggingCategory>

// The status service starting, stopping, failing to bind, and what the HTTP library
// reports. On by default: a service that is not there must say why.
Q_DECLARE_LOGGING_CATEGORY(lcService)
