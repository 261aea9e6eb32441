// The studio's control system driving levmark --headless, where a site's automation
// usually drives it: with every input off it listens on nothing new, and each input that
// is switched on listens where it is told and sets on air, the microphone and the
// programme, whose row then lies in programmes.csv.

#include "headlessrun.h"
#include "httpclient.h"
#include "loopback.h"
#include "mosquittobroker.h"
#include "settingskeys.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUdpSocket>

namespace {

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
    void everyInputDrivesTheHeadlessProgram();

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

void TestStudioControl::everyInputDrivesTheHeadlessProgram()
{
    const QString oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
    if (oscsend.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
        QSKIP("oscsend (liblo-tools) and mosquitto are needed: scripts/install-deps.sh --test");
    QTemporaryDir folder;
    Broker broker(folder.path(), freeTcpPort());
    QVERIFY(broker.start());
    const QString tokenFile = folder.filePath(QStringLiteral("token"));
    {
        QFile token(tokenFile);
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("s3cret-token\n");
        QVERIFY(token.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    const quint16 osc = freeUdpPort();
    const quint16 tsl = freeUdpPort();
    const quint16 http = freeTcpPort();
    Headless headless;
    {
        QSettings store = headless.settings();
        store.setValue(QStringLiteral("osc_enabled"), true);
        store.setValue(QStringLiteral("osc_port"), osc);
        store.setValue(QStringLiteral("tsl_enabled"), true);
        store.setValue(QStringLiteral("tsl_port"), tsl);
        store.setValue(QStringLiteral("tsl_index"), 12);
        store.setValue(QString::fromLatin1(SettingsKey::HttpEnabled), true);
        store.setValue(QString::fromLatin1(SettingsKey::HttpPort), http);
        store.setValue(QString::fromLatin1(SettingsKey::HttpControlTokenFile), tokenFile);
        store.setValue(QStringLiteral("mqtt_enabled"), true);
        store.setValue(QStringLiteral("mqtt_url"), broker.url());
        store.setValue(QStringLiteral("mqtt_name"), QStringLiteral("studio1"));
        store.setValue(QStringLiteral("mqtt_control"), true);
    }
    NotifySocket notify(scratch.filePath(QStringLiteral("notify-drive")));
    QVERIFY(headless.start(notify.path()));
    QTRY_VERIFY_WITH_TIMEOUT(notify.count(QStringLiteral("READY=1")) == 1, 20000);

    // A control surface: the title, then on air.
    const auto send = [&](const QStringList &message) {
        return QProcess::execute(oscsend, QStringList{QStringLiteral("127.0.0.1"), QString::number(osc)} + message) == 0;
    };
    QVERIFY(send({QStringLiteral("/levmark/programme"), QStringLiteral("s"), QStringLiteral("Evening News")}));
    QVERIFY(send({QStringLiteral("/levmark/onair"), QStringLiteral("i"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(status(http).value(QStringLiteral("onAir")).toBool(), 10000);
    QCOMPARE(status(http).value(QStringLiteral("programme")).toString(), QStringLiteral("Evening News"));

    // A script with the token: the microphone live.
    const HttpAnswer answer = httpRequest(http, "POST", "/api/control/mic", "Authorization: Bearer s3cret-token\r\n", "1");
    QCOMPARE(answer.status, 204);
    QTRY_VERIFY_WITH_TIMEOUT(status(http).value(QStringLiteral("micLive")).toBool(), 10000);

    // The central system on the broker: the microphone closed. Sent again until the
    // program has subscribed.
    QTRY_VERIFY_WITH_TIMEOUT(
        QProcess::execute(QStringLiteral("mosquitto_pub"),
                          {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(broker.listenPort()), QStringLiteral("-t"),
                           QStringLiteral("levmark/studio1/set/mic"), QStringLiteral("-m"), QStringLiteral("0")})
                == 0
            && !status(http).value(QStringLiteral("micLive")).toBool(),
        15000);

    // The vision mixer: display 12's left lamp dark, so off air.
    QUdpSocket mixer;
    const QByteArray dark("\x0c\x00\x00\x00\x00\x00\x0c\x00\x00\x00\x02\x00PG", 14);
    QVERIFY(mixer.writeDatagram(dark, QHostAddress::LocalHost, tsl) == dark.size());
    QTRY_VERIFY_WITH_TIMEOUT(!status(http).value(QStringLiteral("onAir")).toBool(), 10000);

    const QByteArray metrics = httpGet(http, "/metrics").body;
    QVERIFY2(metrics.contains("levmark_control_messages_total{input=\"osc\",outcome=\"accepted\"} 2\n"), metrics.constData());
    QVERIFY(metrics.contains("levmark_control_messages_total{input=\"tsl\",outcome=\"accepted\"} 1\n"));
    QVERIFY(metrics.contains("levmark_control_input_listening{input=\"osc\"} 1\n"));

    headless.signal(SIGTERM);
    QVERIFY(headless.process.waitForFinished(15000));
    QCOMPARE(headless.process.exitCode(), 0);

    QFile events(headless.eventLog());
    QVERIFY(events.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(events.readAll());
    for (const char *line : {",programme set,,OSC 127.0.0.1: Evening News\n", ",on-air start,,OSC 127.0.0.1\n",
                             ",mic-live start,,HTTP 127.0.0.1\n", ",mic-live end,,MQTT\n", ",on-air end,,TSL 127.0.0.1\n"})
        QVERIFY2(log.contains(QLatin1String(line)), qPrintable(log));
    QFile programmes(QFileInfo(headless.eventLog()).absolutePath() + QStringLiteral("/programmes.csv"));
    QVERIFY(programmes.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = programmes.readAll().trimmed().split('\n');
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[1].contains(",Evening News,Prog,,,,,,-23.0,not measured"), rows[1].constData());
}

LEVMARK_TEST_MAIN(TestStudioControl)
#include "tst_studiocontrol.moc"
