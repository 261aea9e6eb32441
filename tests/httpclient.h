#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QtTest>

// Plain HTTP/1.1 over loopback for the status service's tests: exactly the bytes a
// test means to send, and the answer as it came. The server runs in its own threads,
// so waiting here blocks nothing it needs.
struct HttpAnswer
{
    int status = 0; // 0: closed without an answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return QByteArray();
    }
};

// Reads the whole answer of a connection the server closes (the request says so).
inline HttpAnswer readAnswer(QTcpSocket &socket, int timeoutMs = 5000)
{
    QByteArray raw;
    QElapsedTimer waited;
    waited.start();
    while (socket.state() == QAbstractSocket::ConnectedState && waited.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        raw += socket.readAll();
    }
    raw += socket.readAll();

    HttpAnswer answer;
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    answer.status = statusLine.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            answer.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    answer.body = raw.mid(end + 4);
    return answer;
}

inline HttpAnswer httpRequest(quint16 port, const QByteArray &method, const QByteArray &path,
                              const QByteArray &extraHeaders = QByteArray(), const QByteArray &body = QByteArray())
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return HttpAnswer();
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    if (!body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    socket.waitForBytesWritten(3000);
    return readAnswer(socket);
}

inline HttpAnswer httpGet(quint16 port, const QByteArray &path)
{
    return httpRequest(port, "GET", path);
}

// A Server-Sent Events client: the data of each event, in order.
class EventStreamClient
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(3000))
            return false;
        socket.write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        return socket.waitForBytesWritten(3000);
    }

    // Waits until an event's data satisfies test; false when none did in time.
    template<typename Test>
    bool waitFor(Test test, int timeoutMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            while (!events.isEmpty()) {
                const QByteArray data = events.takeFirst();
                if (test(data))
                    return true;
            }
            if (waited.elapsed() > timeoutMs || socket.state() != QAbstractSocket::ConnectedState)
                return false;
            if (socket.waitForReadyRead(50) || socket.bytesAvailable())
                takeEvents();
            QCoreApplication::processEvents();
        }
    }

    QTcpSocket socket;
    QList<QByteArray> events;
    int received = 0;

private:
    // Chunked framing is left in the text: chunk sizes stand on lines of their own,
    // which an event's "data:" lines never are.
    void takeEvents()
    {
        buffer += socket.readAll();
        int at;
        while ((at = buffer.indexOf("\n\n")) >= 0) {
            const QByteArray block = buffer.left(at);
            buffer.remove(0, at + 2);
            for (const QByteArray &line : block.split('\n')) {
                if (line.startsWith("data: ")) {
                    events.append(line.mid(6).trimmed());
                    ++received;
                }
            }
        }
    }

    QByteArray buffer;
};
