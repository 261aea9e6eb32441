#pragma once

#include <QtGlobal>

// Under a service manager whose journal takes standard error, each message goes to
// the journal itself, with its priority and its logging category (a field of its own,
// and before the text), so `journalctl -u levmark` can be read and filtered by both.
// Elsewhere nothing changes. Returns whether the journal took over.
bool logToJournalWhenThere();

// The journal's priority for a Qt message type (syslog's numbers).
int journalPriority(QtMsgType type);
