#pragma once

#include <cstdio>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextCodec>

// One run of a program a test starts as a user would: its exit status and what it printed.
struct ProgramRun
{
    int exitCode = -1; // -1: it crashed or hung
    QString out;
    QString err;
};

// What a started program did. The timeout guards against a hung program; it is no speed limit.
inline ProgramRun finishedRun(QProcess &process, int timeoutMs)
{
    ProgramRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

inline ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    return finishedRun(process, timeoutMs);
}

// As runProgram, but each argument's characters below U+0100 go out as that one byte, so a
// test can hand over a file name that is not UTF-8 ("\u00ff" for the byte 0xFF).
inline ProgramRun runProgramWithBytes(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    QTextCodec *locale = QTextCodec::codecForLocale();
    // QProcess encodes the arguments as file names, in the locale's codec.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    process.start(program, arguments);
    QTextCodec::setCodecForLocale(locale);
    return finishedRun(process, timeoutMs);
}

// A file given a name of bytes that need not be UTF-8 (as above), by renaming `from`.
inline bool renameToBytes(const QString &from, const QString &toLatin1)
{
    return std::rename(QFile::encodeName(from).constData(), toLatin1.toLatin1().constData()) == 0;
}

// Takes such a file away again: QTemporaryDir cannot, as Qt cannot name it.
inline bool removeBytesName(const QString &latin1)
{
    return std::remove(latin1.toLatin1().constData()) == 0;
}

inline QString describe(const ProgramRun &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.exitCode).arg(run.out, run.err);
}
