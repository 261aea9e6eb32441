#include "linklog.h"

Q_LOGGING_CATEGORY(lcLink, "levmark.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLinkData, "levmark.link.data", QtInfoMsg)
