// The studio's control system driving levmark --headless, where a site's automation
// usually drives it: with every input off it listens on nothing new, and each input that
// is switched on listens where it is told and sets on air, the microphone and the
// programme, whose row then lies in programmes.csv.

#include "headlessrun.h"
#include "httpclient.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUdpSocket>

namespace {

quint16 freeTcpPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    return socket.bind(QHostAddress::LocalHost, 0) ? socket.localPort() : 0;
}

// "tcp 8047", "udp 8048": what a process listens on, from its sockets' entries in the
// kernel's tables (TCP in the listening state, UDP bound to a port).
QStringList listening(qint64 pid)
{
    QSet<QByteArray> inodes;
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::NoDotAndDotDot);
    while (fds.hasNext()) {
        const QString target = QFile::symLinkTarget(fds.next());
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section(QLatin1Char('['), 1).chopped(1).toLatin1());
    }
    QStringList found;
    for (const char *table : {"tcp", "tcp6", "udp", "udp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || !inodes.contains(fields[9]))
                continue;
            const bool tcp = table[0] == 't';
            if (tcp && fields[3] != "0A")
                continue;
            const quint16 port = quint16(fields[1].mid(fields[1].lastIndexOf(':') + 1).toUInt(nullptr, 16));
            found << QStringLiteral("%1 %2").arg(tcp ? QStringLiteral("tcp") : QStringLiteral("udp")).arg(port);
        }
    }
    found.sort();
    return found;
}

QJsonObject status(quint16 port)
{
    const HttpAnswer answer = httpGet(port, "/api/status");
    return answer.status == 200 ? QJsonDocument::fromJson(answer.body).object() : QJsonObject();
}

} // namespace

class TestStudioControl : public QObject
{
    Q_OBJECT

private slots:
    void listensOnlyWhereAnInputIsOn_data();
    void listensOnlyWhereAnInputIsOn();

private:
    QTemporaryDir scratch;
};

void TestStudioControl::listensOnlyWhereAnInputIsOn_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("expected");

    const quint16 osc = freeUdpPort();
    const quint16 tsl = freeUdpPort();
    QTest::newRow("every input off") << QVariantMap() << QStringList();
    QTest::newRow("off, with their ports and senders set")
        << QVariantMap{{QStringLiteral("osc_port"), osc}, {QStringLiteral("tsl_port"), tsl},
                       {QStringLiteral("osc_allow"), QStringLiteral("192.0.2.0/24")},
                       {QStringLiteral("mqtt_control"), true}}
        << QStringList();
    // The status service, as it always listened: the table is read right.
    const quint16 http = freeTcpPort();
    QTest::newRow("status service") << QVariantMap{{QStringLiteral("http_enabled"), true},
                                                   {QStringLiteral("http_port"), http}}
                                    << QStringList{QStringLiteral("tcp %1").arg(http)};
    QTest::newRow("OSC") << QVariantMap{{QStringLiteral("osc_enabled"), true}, {QStringLiteral("osc_port"), osc}}
                         << QStringList{QStringLiteral("udp %1").arg(osc)};
    QTest::newRow("TSL") << QVariantMap{{QStringLiteral("tsl_enabled"), true}, {QStringLiteral("tsl_port"), tsl}}
                         << QStringList{QStringLiteral("udp %1").arg(tsl)};
}

void TestStudioControl::listensOnlyWhereAnInputIsOn()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, expected);
    Headless headless;
    {
        QSettings store = headless.settings();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            store.setValue(it.key(), it.value());
    }
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY(notify.isValid());
    QVERIFY(headless.start(notify.path()));
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);
    // The inputs open with the settings, before the program says it is ready.
    QCOMPARE(listening(headless.process.processId()), expected);
    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    QCOMPARE(headless.process.exitCode(), 0);
}

LEVMARK_TEST_MAIN(TestStudioControl)
#include "tst_studiocontrol.moc"
