#pragma once

#include "mainwindow.h"
#include "settingskeys.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QSize>
#include <QtTest>

// The window's store under the program's own names, emptied.
inline void clearSettings()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

// Shown, at the size asked for, laid out by one paint.
inline bool showAt(MainWindow &w, const QSize &size)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    w.resize(size);
    QCoreApplication::processEvents();
    w.repaint();
    return w.size() == size;
}
