#include "httpclient.h"
#include "servicelimits.h"
#include "statusservice.h"
#include "testsupport.h"

#include <QDir>

#include <memory>
#include <vector>

// The status service serves every connection from one polling thread: stream clients
// with nothing new are set aside and taken up again by a new snapshot or their
// heartbeat. Clients on loopback.

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Streams that have had their first event, so the server has set them aside.
std::vector<std::unique_ptr<EventStreamClient>> openStreams(quint16 port, int count)
{
    std::vector<std::unique_ptr<EventStreamClient>> streams;
    for (int i = 0; i < count; ++i) {
        auto stream = std::make_unique<EventStreamClient>();
        if (!stream->open(port) || !stream->waitFor([](const QByteArray &) { return true; }))
            return {};
        streams.push_back(std::move(stream));
    }
    return streams;
}

// Whether the server closed the connection within timeoutMs, whatever it sent first.
bool closedByServer(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return true;
        socket.waitForReadyRead(50);
        socket.readAll();
        QCoreApplication::processEvents();
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}

} // namespace

class TestServiceThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heartbeatDue_data();
    void heartbeatDue();

    void oneThreadServesEveryStream_data();
    void oneThreadServesEveryStream();
    void idleStreamGetsItsHeartbeats();
    void stopEndsStreamsSetAside_data();
    void stopEndsStreamsSetAside();
    void streamClosedWhileSetAsideIsLetGo();

private:
    quint16 port() const { return service->boundAddress().port; }
    bool start()
    {
        ListenAddress any;
        any.address = QHostAddress::LocalHost;
        any.port = 0;
        return service->start(any);
    }

    ManualClock clock;
    std::unique_ptr<StatusService> service;
};

void TestServiceThread::init()
{
    service = std::make_unique<StatusService>(nullptr, clock);
    QVERIFY(start());
}

void TestServiceThread::cleanup()
{
    service.reset();
}

void TestServiceThread::heartbeatDue_data()
{
    QTest::addColumn<qint64>("lastSentMs");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<bool>("due");

    using ServiceLimits::StreamHeartbeatMs;
    QTest::newRow("just sent") << qint64(5000) << qint64(5000) << false;
    QTest::newRow("a moment short") << qint64(5000) << qint64(5000 + StreamHeartbeatMs - 1) << false;
    QTest::newRow("exactly due") << qint64(5000) << qint64(5000 + StreamHeartbeatMs) << true;
    QTest::newRow("long overdue") << qint64(5000) << qint64(5000 + 60 * StreamHeartbeatMs) << true;
    QTest::newRow("a new stream counts from zero") << qint64(0) << qint64(5000) << true;
}

void TestServiceThread::heartbeatDue()
{
    QFETCH(qint64, lastSentMs);
    QFETCH(qint64, nowMs);
    QFETCH(bool, due);
    QCOMPARE(ServiceLimits::heartbeatDue(lastSentMs, nowMs), due);
}

void TestServiceThread::oneThreadServesEveryStream_data()
{
    QTest::addColumn<int>("clients");
    QTest::newRow("one") << 1;
    QTest::newRow("every slot of one address") << ServiceLimits::MaxClients;
}

void TestServiceThread::oneThreadServesEveryStream()
{
    QFETCH(int, clients);
    const int before = threadCount();
    auto streams = openStreams(port(), clients);
    QCOMPARE(int(streams.size()), clients);
    QCOMPARE(service->connectionCount(), clients);
    // No thread of its own for any connection.
    QCOMPARE(threadCount(), before);

    // Every stream set aside is taken up by each new snapshot, changes coming fast.
    for (int change = 1; change <= 3; ++change) {
        service->state().framesAccepted = quint64(1000 + change);
        service->publishNow();
        const QByteArray expected = "\"accepted\":" + QByteArray::number(1000 + change);
        for (auto &stream : streams)
            QVERIFY2(stream->waitFor([&](const QByteArray &data) { return data.contains(expected); }),
                     expected.constData());
    }
    QCOMPARE(threadCount(), before);
}

void TestServiceThread::idleStreamGetsItsHeartbeats()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(socket.waitForConnected(3000));
    socket.write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).contains("data: "), 5000);

    // Nothing is published: only the heartbeat takes the stream up again. Two
    // comments, with room for a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).count(":\n\n") >= 2, 10 * ServiceLimits::StreamHeartbeatMs);
    QCOMPARE(received.count("data: "), 1);
}

void TestServiceThread::stopEndsStreamsSetAside_data()
{
    QTest::addColumn<int>("clients");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("several") << 8;
}

void TestServiceThread::stopEndsStreamsSetAside()
{
    QFETCH(int, clients);
    auto streams = openStreams(port(), clients);
    QCOMPARE(int(streams.size()), clients);
    // Set aside with nothing new; the library must not be stopped so.
    QTest::qWait(100);
    service->stop();
    QVERIFY(!service->isRunning());
    for (auto &stream : streams)
        QVERIFY(closedByServer(stream->socket, 5000));
    QCOMPARE(service->connectionCount(), 0);

    // And it serves again.
    QVERIFY(start());
    auto again = openStreams(port(), 1);
    QCOMPARE(int(again.size()), 1);
    service->state().framesAccepted = 9;
    service->publishNow();
    QVERIFY(again.front()->waitFor([](const QByteArray &data) { return data.contains("\"accepted\":9"); }));
}

void TestServiceThread::streamClosedWhileSetAsideIsLetGo()
{
    auto streams = openStreams(port(), 4);
    QCOMPARE(int(streams.size()), 4);
    QCOMPARE(service->connectionCount(), 4);
    for (auto &stream : streams)
        stream->socket.abort();
    // Nothing is published: the heartbeat finds them gone.
    QTRY_COMPARE_WITH_TIMEOUT(service->connectionCount(), 0, 10 * ServiceLimits::StreamHeartbeatMs);
    QCOMPARE(httpGet(port(), "/api/status").status, 200);
}

LEVMARK_TEST_MAIN(TestServiceThread)
#include "tst_servicethread.moc"
