#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// Tests that broadcast or multicast run in a private network they make: the program
// runs itself again under `unshare --net --mount`, where the test's shell script builds
// the network (and pins further namespaces at files the run names) before it executes
// the test. Nothing is ever sent in the machine's own network.

inline QByteArray networkNamespaceId()
{
    char target[128] = {};
    const ssize_t n = ::readlink("/proc/thread-self/ns/net", target, sizeof target - 1);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

// Moves the calling thread into another network namespace for its lifetime. Sockets
// keep the namespace they were made in.
class NamespaceSwitch
{
public:
    explicit NamespaceSwitch(int target)
        : home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        enter(target);
    }
    explicit NamespaceSwitch(const QByteArray &path)
        : home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        enter(target);
        if (target >= 0)
            ::close(target);
    }
    ~NamespaceSwitch()
    {
        if (entered && ::setns(home, CLONE_NEWNET) != 0)
            qFatal("cannot return to the server's network namespace");
        if (home >= 0)
            ::close(home);
    }
    NamespaceSwitch(const NamespaceSwitch &) = delete;
    NamespaceSwitch &operator=(const NamespaceSwitch &) = delete;

    bool ok() const { return entered; }

private:
    void enter(int target) { entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0; }

    int home;
    bool entered = false;
};

// A set-up script for PrivateNetwork: a veth pair from the run's own namespace (its
// end serverLink at serverAddress, with the default route) to a second namespace
// pinned at the file farVariable names (its end farLink at farAddress), /24 both.
// Runs in the new namespace (mount namespace too, so the pin disappears with the
// run), then executes its arguments.
inline QString vethPairScript(const char *serverLink, const char *farLink, const char *serverAddress,
                              const char *farAddress, const char *farVariable, int setupFailed)
{
    return QStringLiteral("PATH=/usr/sbin:/sbin:$PATH; far=\"$%6\"; "
                          "unshare --net=\"$far\" true && "
                          "ip link set lo up && "
                          "ip link add %1 type veth peer name %2 netns \"$far\" && "
                          "ip addr add %3/24 dev %1 && ip link set %1 up && "
                          // Like a real host, with somewhere for a stray broadcast to go.
                          "ip route add default dev %1 && "
                          "nsenter --net=\"$far\" ip link set lo up && "
                          "nsenter --net=\"$far\" ip addr add %4/24 dev %2 && "
                          "nsenter --net=\"$far\" ip link set %2 up || exit %5; "
                          "exec \"$@\"")
        .arg(QLatin1String(serverLink), QLatin1String(farLink), QLatin1String(serverAddress),
             QLatin1String(farAddress))
        .arg(setupFailed)
        .arg(QLatin1String(farVariable));
}

// The two runs of one test program: the outer one makes the private network once as a
// dry run, then once for each test function (and row) that runs inside it.
class PrivateNetwork
{
public:
    // The script's answer when the network cannot be made.
    static constexpr int SetupFailed = 77;

    // script: builds the network, using the namespace files the pin variables name;
    // exits with SetupFailed when it cannot, and ends in `exec "$@"`.
    PrivateNetwork(const char *outerVariable, const QList<const char *> &pinVariables, const QString &script)
        : outerVariable(outerVariable), pinVariables(pinVariables), script(script)
    {
    }

    // Set for the inner run: the network namespace of the outer run.
    bool inside() const { return qEnvironmentVariableIsSet(outerVariable); }
    QByteArray outerNamespace() const { return qgetenv(outerVariable); }

    // Outer run, from initTestCase. False when the files the runs need cannot be made;
    // otherwise unavailable() says why no private network can be made here, if it
    // cannot: cannotMake, then the dry run's output.
    bool probe(const QString &cannotMake)
    {
        if (!scratch.isValid())
            return false;
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
            whyNot = QStringLiteral("`unshare` not found (util-linux)");
            return true;
        }
        // A dry run of the set-up tells a machine without namespaces from a failing test.
        QProcess dryRun;
        if (!start(dryRun, {QStringLiteral("true")}))
            return false;
        if (!dryRun.waitForFinished(60000) || dryRun.exitStatus() != QProcess::NormalExit || dryRun.exitCode() != 0)
            whyNot = cannotMake + QString::fromLocal8Bit(dryRun.readAll()).trimmed();
        return true;
    }

    QString unavailable() const { return whyNot; }

    // Outer run: runs the current test function (and row) again inside, and fails it
    // with the inner run's output unless that passed it.
    void runCurrentTest(const char *testClass)
    {
        if (!whyNot.isEmpty()) {
            QTest::qSkip(qPrintable(whyNot), __FILE__, __LINE__);
            return;
        }
        const QString function = QString::fromLatin1(QTest::currentTestFunction());
        QString test = function;
        if (QTest::currentDataTag())
            test += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());

        QProcess child;
        if (!start(child, {QCoreApplication::applicationFilePath(), test})) {
            QTest::qFail("cannot prepare the private network", __FILE__, __LINE__);
            return;
        }
        // A guard against a hung child, not a speed limit.
        const bool finished = child.waitForFinished(240000);
        if (!finished)
            child.kill();
        const QString output = QString::fromLocal8Bit(child.readAll());
        QString failure;
        if (!finished)
            failure = QStringLiteral("did not finish");
        else if (child.exitStatus() != QProcess::NormalExit)
            failure = QStringLiteral("crashed");
        else if (child.exitCode() == SetupFailed)
            failure = QStringLiteral("could not set up its network");
        else if (child.exitCode() != 0)
            failure = QStringLiteral("failed with exit code %1").arg(child.exitCode());
        else if (!output.contains(QStringLiteral("PASS   : %1::%2").arg(QLatin1String(testClass), function)))
            failure = QStringLiteral("passed nothing");
        if (!failure.isEmpty())
            QTest::qFail(qPrintable(QStringLiteral("run in the private network %1:\n%2").arg(failure, output)),
                         __FILE__, __LINE__);
    }

private:
    bool start(QProcess &child, const QStringList &command)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(outerVariable), QString::fromLatin1(networkNamespaceId()));
        // Empty files for the script to bind the further namespaces on.
        for (const char *variable : pinVariables) {
            const QString pin = scratch.filePath(QString::fromLatin1(variable));
            QFile file(pin);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            environment.insert(QLatin1String(variable), pin);
        }
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"), QStringList{QStringLiteral("--net"), QStringLiteral("--mount"),
                                                           QStringLiteral("--"), QStringLiteral("sh"),
                                                           QStringLiteral("-c"), script,
                                                           QStringLiteral("levmark-private-network")}
                                                   + command);
        return true;
    }

    const char *outerVariable;
    QList<const char *> pinVariables;
    QString script;
    QTemporaryDir scratch;
    QString whyNot;
};
