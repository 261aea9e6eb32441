#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The "About Levmark" box: name and version, what it is, who makes it, where the
// event log is kept, and the notes other parts of the program add, one line each
// (such as where the status service listens, or why it could not).
QString aboutText(const QString &eventLogPath, const QStringList &notes);
void showAboutBox(QWidget *parent, const QString &eventLogPath, const QStringList &notes);
