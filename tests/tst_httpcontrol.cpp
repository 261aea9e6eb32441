#include "controlcommand.h"
#include "httpclient.h"
#include "listenaddress.h"
#include "settingskeys.h"
#include "statusservice.h"
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/types.h>

// Commands over the status service's HTTP: refused unless a token file is set, and
// then only with its token, from no page elsewhere, with a body that means something;
// what is taken reaches the GUI thread as a command. The read-only addresses answer
// as they always did.

namespace {

const QByteArray Token = "k3Jx-9wQ.t0ken_for~tests";

QStringList serviceLines;
QtMessageHandler previousHandler = nullptr;

void collectServiceLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "levmark.service")
        serviceLines.append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

// A request as a browser or curl sends it: the Host names the port.
HttpAnswer ask(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &headers,
               const QByteArray &body = QByteArray())
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return HttpAnswer();
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\n" + headers;
    if (method == "POST" && !headers.contains("Transfer-Encoding"))
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    socket.waitForBytesWritten(3000);
    return readAnswer(socket);
}

QByteArray bearer(const QByteArray &token)
{
    return "Authorization: Bearer " + token + "\r\n";
}

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return QFile::setPermissions(path, permissions);
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace

class TestHttpControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void noUsableTokenFileMeansNoControl_data();
    void noUsableTokenFileMeansNoControl();
    void readOnlyAddressesUnchanged_data();
    void readOnlyAddressesUnchanged();
    void newTokenTakesOverWhileServing();
    void headlessTakesItsTokenFromTheSettings();

private:
    quint16 port() const { return service->boundAddress().port; }
    // A command known to pass: what arrived before it is in the spy once it is.
    bool followedByKnownCommand(QSignalSpy &spy, int before);

    QTemporaryDir scratch;
    QString tokenFile;
    ManualClock clock;
    std::unique_ptr<StatusService> service;
};

void TestHttpControl::initTestCase()
{
    QVERIFY(scratch.isValid());
    qRegisterMetaType<ControlCommand>();
    previousHandler = qInstallMessageHandler(collectServiceLines);
}

void TestHttpControl::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestHttpControl::init()
{
    tokenFile = scratch.filePath(QStringLiteral("control-token"));
    QVERIFY(writeFile(tokenFile, Token + "\n", OwnerOnly | QFile::ReadGroup));
    service = std::make_unique<StatusService>(nullptr, clock);
    service->setControlTokenFile(tokenFile);
    ListenAddress any;
    any.address = QHostAddress(QHostAddress::LocalHost);
    any.port = 0;
    QVERIFY(service->start(any));
    QVERIFY(service->controlEnabled());
    serviceLines.clear();
}

void TestHttpControl::cleanup()
{
    service.reset();
}

bool TestHttpControl::followedByKnownCommand(QSignalSpy &spy, int before)
{
    if (ask(port(), "POST", "/api/control/overload/reset", bearer(Token)).status != 204)
        return false;
    if (!QTest::qWaitFor([&] { return spy.count() > before; }, 5000))
        return false;
    return spy.last().at(0).value<ControlCommand>().kind == ControlCommand::Kind::OverloadReset;
}

void TestHttpControl::commands_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("kind"); // -1: no command arrives
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("title");

    using Kind = ControlCommand::Kind;
    const QByteArray right = bearer(Token);
    QTest::newRow("on air") << QByteArray("POST") << QByteArray("/api/control/onair") << right << QByteArray("1")
                            << 204 << int(Kind::OnAir) << true << QString();
    QTest::newRow("off air, as a word") << QByteArray("POST") << QByteArray("/api/control/onair") << right
                                        << QByteArray("false\n") << 204 << int(Kind::OnAir) << false << QString();
    QTest::newRow("mic live") << QByteArray("POST") << QByteArray("/api/control/mic") << right << QByteArray("true")
                              << 204 << int(Kind::MicLive) << true << QString();
    QTest::newRow("programme") << QByteArray("POST") << QByteArray("/api/control/programme") << right
                               << QString::fromUtf8("Nachrichten – 18:00 Uhr").toUtf8() << 204 << int(Kind::Programme)
                               << false << QString::fromUtf8("Nachrichten – 18:00 Uhr");
    QTest::newRow("programme with a forged line") << QByteArray("POST") << QByteArray("/api/control/programme")
                                                  << right << QByteArray("News\r\nlevmark: fake\x1b[0m") << 204
                                                  << int(Kind::Programme) << false
                                                  << QStringLiteral("Newslevmark: fake[0m");
    QTest::newRow("loudness reset") << QByteArray("POST") << QByteArray("/api/control/loudness/reset") << right
                                    << QByteArray() << 204 << int(Kind::LoudnessReset) << false << QString();
    QTest::newRow("scheme in capitals") << QByteArray("POST") << QByteArray("/api/control/mic")
                                        << "Authorization: BEARER " + Token + "\r\n" << QByteArray("0") << 204
                                        << int(Kind::MicLive) << false << QString();
    QTest::newRow("same-origin page") << QByteArray("POST") << QByteArray("/api/control/onair")
                                      << right + "Origin: http://127.0.0.1:%PORT%\r\n" << QByteArray("1") << 204
                                      << int(Kind::OnAir) << true << QString();

    QTest::newRow("no Authorization") << QByteArray("POST") << QByteArray("/api/control/onair") << QByteArray()
                                      << QByteArray("1") << 401 << -1 << false << QString();
    QTest::newRow("wrong token") << QByteArray("POST") << QByteArray("/api/control/onair")
                                 << bearer("k3Jx-9wQ.t0ken_for~test5") << QByteArray("1") << 401 << -1 << false
                                 << QString();
    QTest::newRow("the token and more") << QByteArray("POST") << QByteArray("/api/control/onair") << bearer(Token + "x")
                                        << QByteArray("1") << 401 << -1 << false << QString();
    QTest::newRow("the token as Basic") << QByteArray("POST") << QByteArray("/api/control/onair")
                                        << "Authorization: Basic " + Token + "\r\n" << QByteArray("1") << 401 << -1
                                        << false << QString();
    QTest::newRow("two Authorizations") << QByteArray("POST") << QByteArray("/api/control/onair")
                                        << right + bearer("other") << QByteArray("1") << 401 << -1 << false
                                        << QString();
    QTest::newRow("cross-site page") << QByteArray("POST") << QByteArray("/api/control/onair")
                                     << right + "Origin: http://evil.example\r\n" << QByteArray("1") << 403 << -1
                                     << false << QString();
    QTest::newRow("page on another port") << QByteArray("POST") << QByteArray("/api/control/onair")
                                          << right + "Origin: http://127.0.0.1:1\r\n" << QByteArray("1") << 403
                                          << -1 << false << QString();
    QTest::newRow("sandboxed page") << QByteArray("POST") << QByteArray("/api/control/onair")
                                    << right + "Origin: null\r\n" << QByteArray("1") << 403 << -1 << false
                                    << QString();
    QTest::newRow("not a switch") << QByteArray("POST") << QByteArray("/api/control/onair") << right
                                  << QByteArray("yes") << 400 << -1 << false << QString();
    QTest::newRow("title not UTF-8") << QByteArray("POST") << QByteArray("/api/control/programme") << right
                                     << QByteArray("Caf\xe9") << 400 << -1 << false << QString();
    QTest::newRow("reset with a value") << QByteArray("POST") << QByteArray("/api/control/loudness/reset") << right
                                        << QByteArray("1") << 400 << -1 << false << QString();
    QTest::newRow("body too large") << QByteArray("POST") << QByteArray("/api/control/programme") << right
                                    << QByteArray(2000, 'a') << 413 << -1 << false << QString();
    QTest::newRow("chunked body too large") << QByteArray("POST") << QByteArray("/api/control/programme")
                                            << right + "Transfer-Encoding: chunked\r\n"
                                            << "800\r\n" + QByteArray(0x800, 'a') + "\r\n0\r\n\r\n" << 413 << -1
                                            << false << QString();
    QTest::newRow("GET of a command") << QByteArray("GET") << QByteArray("/api/control/onair") << right
                                      << QByteArray() << 405 << -1 << false << QString();
}

void TestHttpControl::commands()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, kind);
    headers.replace("%PORT%", QByteArray::number(port()));
    QSignalSpy spy(service.get(), &StatusService::commanded);

    const HttpAnswer answer = ask(port(), method, path, headers, body);
    QCOMPARE(answer.status, status);
    if (status == 401)
        QCOMPARE(answer.header("WWW-Authenticate"), QByteArray("Bearer"));
    if (status == 405)
        QCOMPARE(answer.header("Allow"), QByteArray("POST"));
    if (status != 204)
        QVERIFY(!answer.body.isEmpty());
    // Every answer, refusals too, carries the headers of every answer.
    QCOMPARE(answer.header("X-Content-Type-Options"), QByteArray("nosniff"));

    QVERIFY(followedByKnownCommand(spy, kind < 0 ? 0 : 1));
    QCOMPARE(spy.count(), kind < 0 ? 1 : 2);
    if (kind < 0)
        return;
    const ControlCommand command = spy.first().at(0).value<ControlCommand>();
    QCOMPARE(int(command.kind), kind);
    QTEST(command.on, "on");
    QTEST(command.title, "title");
    QCOMPARE(command.source, QStringLiteral("HTTP 127.0.0.1"));
    // The token is never written down, whoever sent what.
    for (const QString &line : qAsConst(serviceLines))
        QVERIFY2(!line.contains(QString::fromLatin1(Token)), qPrintable(line));
}

void TestHttpControl::noUsableTokenFileMeansNoControl_data()
{
    QTest::addColumn<QString>("file"); // empty: none set
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("reason");

    const int ownerOnly = int(OwnerOnly);
    QTest::newRow("none set") << QString() << QByteArray() << ownerOnly << QString();
    QTest::newRow("missing") << "missing" << QByteArray() << ownerOnly << "cannot be read";
    QTest::newRow("empty") << "blank" << QByteArray(" \n") << ownerOnly << "is empty";
    QTest::newRow("readable by every user") << "open" << Token + "\n" << int(OwnerOnly | QFile::ReadOther)
                                            << "every user";
    QTest::newRow("too large") << "large" << Token + QByteArray(5000, 'x') << ownerOnly << "larger than";
    QTest::newRow("two words") << "words" << Token + " " + Token << ownerOnly << "visible ASCII";
}

void TestHttpControl::noUsableTokenFileMeansNoControl()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, permissions);
    QFETCH(QString, reason);
    const QString path = file.isEmpty() ? QString() : scratch.filePath(file);
    if (file != QLatin1String("missing") && !file.isEmpty())
        QVERIFY(writeFile(path, content, QFile::Permissions(permissions)));
    QSignalSpy spy(service.get(), &StatusService::commanded);

    // While serving: as a reload gives it.
    service->setControlTokenFile(path);
    QVERIFY(!service->controlEnabled());
    for (const QByteArray &command : {QByteArray("onair"), QByteArray("loudness/reset")}) {
        const HttpAnswer answer = ask(port(), "POST", "/api/control/" + command, bearer(Token), "1");
        QCOMPARE(answer.status, 404);
    }
    QCOMPARE(httpGet(port(), "/api/status").status, 200);
    // A command is handed over before its answer goes out: any would be queued by now.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);

    // One warning, naming the file and why, never what it holds.
    const QStringList warned = serviceLines.filter(QStringLiteral("no control over HTTP"));
    if (file.isEmpty()) {
        QVERIFY(warned.isEmpty());
        return;
    }
    QCOMPARE(warned.size(), 1);
    QVERIFY2(warned.first().contains(path) && warned.first().contains(reason), qPrintable(warned.first()));
    for (const QString &line : qAsConst(serviceLines))
        QVERIFY2(!line.contains(QString::fromLatin1(Token)), qPrintable(line));
}

void TestHttpControl::readOnlyAddressesUnchanged_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allow");

    QTest::newRow("GET /api/status") << QByteArray("GET") << QByteArray("/api/status") << 200 << QByteArray();
    QTest::newRow("HEAD /api/status") << QByteArray("HEAD") << QByteArray("/api/status") << 200 << QByteArray();
    QTest::newRow("GET /metrics") << QByteArray("GET") << QByteArray("/metrics") << 200 << QByteArray();
    QTest::newRow("GET /") << QByteArray("GET") << QByteArray("/") << 200 << QByteArray();
    QTest::newRow("POST /api/status") << QByteArray("POST") << QByteArray("/api/status") << 405
                                      << QByteArray("GET, HEAD");
    QTest::newRow("POST /") << QByteArray("POST") << QByteArray("/") << 405 << QByteArray("GET, HEAD");
    QTest::newRow("POST of no command") << QByteArray("POST") << QByteArray("/api/control/launch") << 405
                                        << QByteArray("GET, HEAD");
    QTest::newRow("GET of no command") << QByteArray("GET") << QByteArray("/api/control/launch") << 404
                                       << QByteArray();
}

// With the token given, as a control system would: the read-only side does not care.
void TestHttpControl::readOnlyAddressesUnchanged()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    const HttpAnswer answer = ask(port(), method, path, bearer(Token), method == "POST" ? "1" : "");
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("Allow"), allow);
}

void TestHttpControl::newTokenTakesOverWhileServing()
{
    QVERIFY(writeFile(tokenFile, "rotated-token-2\n", OwnerOnly));
    service->setControlTokenFile(tokenFile);
    QVERIFY(service->controlEnabled());
    QCOMPARE(ask(port(), "POST", "/api/control/onair", bearer(Token), "1").status, 401);
    QCOMPARE(ask(port(), "POST", "/api/control/onair", bearer("rotated-token-2"), "1").status, 204);
}

// The settings key reaches the service of the program a site runs, and a reload reads
// the file again.
void TestHttpControl::headlessTakesItsTokenFromTheSettings()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("etc")) && QDir(folder.path()).mkpath(QStringLiteral("state")));
    const QString token = folder.filePath(QStringLiteral("etc/control-token"));
    QVERIFY(writeFile(token, Token + "\n", OwnerOnly));
    const quint16 http = freePort();
    {
        QSettings settings(folder.filePath(QStringLiteral("etc/levmark.conf")), QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(SettingsKey::HttpEnabled), true);
        settings.setValue(QString::fromLatin1(SettingsKey::HttpPort), http);
        settings.setValue(QString::fromLatin1(SettingsKey::HttpControlTokenFile), token);
    }
    QProcess levmark;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CONFIGURATION_DIRECTORY"), folder.filePath(QStringLiteral("etc")));
    environment.insert(QStringLiteral("STATE_DIRECTORY"), folder.filePath(QStringLiteral("state")));
    levmark.setProcessEnvironment(environment);
    levmark.setProcessChannelMode(QProcess::MergedChannels);
    levmark.start(QStringLiteral(LEVMARK_EXECUTABLE), {QStringLiteral("--headless")});
    QVERIFY(levmark.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(httpGet(http, "/api/status").status, 200, 20000);

    QCOMPARE(ask(http, "POST", "/api/control/onair", bearer(Token), "1").status, 204);
    QCOMPARE(ask(http, "POST", "/api/control/onair", bearer("guess"), "1").status, 401);

    QVERIFY(writeFile(token, "rotated-token-3\n", OwnerOnly));
    ::kill(pid_t(levmark.processId()), SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(ask(http, "POST", "/api/control/mic", bearer("rotated-token-3"), "0").status, 204, 10000);
    QCOMPARE(ask(http, "POST", "/api/control/mic", bearer(Token), "0").status, 401);

    levmark.terminate();
    QVERIFY(levmark.waitForFinished(15000));
    const QString output = QString::fromLocal8Bit(levmark.readAll());
    QVERIFY2(!output.contains(QString::fromLatin1(Token)) && !output.contains(QStringLiteral("rotated-token-3")),
             qPrintable(output));
}

LEVMARK_TEST_MAIN(TestHttpControl)
#include "tst_httpcontrol.moc"
