#pragma once

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Every test gets a throwaway settings and data folder and the offscreen platform, whoever
// starts it, so the user's real settings are never read or written, nor the machine's
// site-wide ones read. (Qt's test mode would put the settings in one folder that tests
// running side by side share.)
#define LEVMARK_TEST_MAIN(TestObject)                                              \
    int main(int argc, char **argv)                                                \
    {                                                                              \
        QTemporaryDir configHome;                                                  \
        if (!configHome.isValid())                                                 \
            return 1;                                                              \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));          \
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configHome.path() + "/site")); \
        qputenv("XDG_DATA_HOME", QFile::encodeName(configHome.path() + "/data"));  \
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(configHome.path()));          \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                   \
        QApplication app(argc, argv);                                              \
        TestObject tc;                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                 \
        return QTest::qExec(&tc, argc, argv);                                      \
    }
