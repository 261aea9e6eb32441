#include "statusserver.h"

#include "servicelimits.h"
#include "servicelog.h"
#include "monotonicclock.h"
#include "snapshotboard.h"

#include <QFile>
#include <QHash>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static void initServiceResources()
{
    // The pages live in a static library; this keeps the linker from dropping them.
    Q_INIT_RESOURCE(service);
}

namespace {

// What a connection's socket context points at: whether it is one of the clients
// served, or one over the limit that only gets its 503.
char admittedTag;
char refusedTag;
// A request past its first call: the library keeps a connection open only for an
// answer given once the request is complete.
char seenTag;

struct Page
{
    QByteArray contentType;
    QByteArray body;
};

// Nothing maps a URL to a file: these are all the pages there are.
QHash<QByteArray, Page> loadPages()
{
    initServiceResources();
    const struct {
        const char *url;
        const char *resource;
        const char *contentType;
    } pages[] = {
        {"/", ":/service/index.html", "text/html; charset=utf-8"},
        {"/view.js", ":/service/view.js", "text/javascript; charset=utf-8"},
        {"/view.css", ":/service/view.css", "text/css; charset=utf-8"},
        {"/favicon.svg", ":/service/favicon.svg", "image/svg+xml"},
    };
    QHash<QByteArray, Page> loaded;
    for (const auto &page : pages) {
        QFile file(QString::fromLatin1(page.resource));
        if (file.open(QIODevice::ReadOnly))
            loaded.insert(page.url, {page.contentType, file.readAll()});
    }
    return loaded;
}

// Bound here rather than by the library, so a failure carries the system's reason.
int listeningSocket(const ListenAddress &address, QString *error, ListenAddress *bound)
{
    sockaddr_storage storage = {};
    socklen_t length = 0;
    const bool ipv6 = address.address.protocol() == QAbstractSocket::IPv6Protocol;
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        const Q_IPV6ADDR raw = address.address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, raw.c, sizeof raw.c);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        in4->sin_addr.s_addr = htonl(address.address.toIPv4Address());
        length = sizeof *in4;
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // A restarted Levmark gets its port back at once; a second one still cannot share it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ipv6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    *bound = address;
    bound->port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                             : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return fd;
}

} // namespace

struct StatusServer::Impl
{
    explicit Impl(SnapshotBoard &board)
        : board(board)
    {
    }

    SnapshotBoard &board;
    QHash<QByteArray, Page> pages;
    MHD_Daemon *daemon = nullptr;
    ListenAddress bound;
    QString error;
    std::atomic<bool> stopping{false};
    std::atomic<int> admitted{0};
    std::atomic<int> connections{0};

    // On a request's first call: an answer that closes the connection, or nothing.
    MHD_Result refuse(MHD_Connection *connection, const char *method);
    // Once the request is complete.
    MHD_Result serve(MHD_Connection *connection, const char *url, bool head);
    MHD_Result serveStream(MHD_Connection *connection, bool head);
};

namespace {

MHD_Result queue(MHD_Connection *connection, unsigned status, MHD_Response *response, const char *contentType,
                 bool close = false)
{
    if (!response)
        return MHD_NO;
    // On every answer: nothing loads from elsewhere, nothing is taken for another type.
    MHD_add_response_header(response, "Content-Security-Policy", "default-src 'self'");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result answerText(MHD_Connection *connection, unsigned status, const char *text, bool close = false)
{
    MHD_Response *response
        = MHD_create_response_from_buffer(std::strlen(text), const_cast<char *>(text), MHD_RESPMEM_PERSISTENT);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    return queue(connection, status, response, "text/plain; charset=utf-8", close);
}

MHD_Result answerBytes(MHD_Connection *connection, const QByteArray &body, const char *contentType)
{
    MHD_Response *response = MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()),
                                                             MHD_RESPMEM_MUST_COPY);
    return queue(connection, MHD_HTTP_OK, response, contentType);
}

// One stream client: the last snapshot it was sent, and what of the current message
// the library has not taken yet. Never more than one message is held.
struct StreamClient
{
    StatusServer::Impl *server = nullptr;
    quint64 lastSequence = 0;
    bool started = false;
    QByteArray message;
    int offset = 0;
};

ssize_t readStream(void *cls, uint64_t, char *buffer, size_t max)
{
    auto *client = static_cast<StreamClient *>(cls);
    StatusServer::Impl *server = client->server;
    if (client->offset >= client->message.size()) {
        if (server->stopping)
            return MHD_CONTENT_READER_END_OF_STREAM;
        client->message.clear();
        client->offset = 0;
        SnapshotBoard::Snapshot snapshot;
        if (!client->started) {
            client->started = true;
            client->message = "retry: " + QByteArray::number(ServiceLimits::StreamRetryMs) + "\n\n";
            snapshot = server->board.latest();
        } else {
            // This connection's own thread waits here; the GUI thread never does.
            snapshot = server->board.waitNewer(client->lastSequence,
                                               std::chrono::milliseconds(ServiceLimits::StreamHeartbeatMs));
        }
        if (server->stopping)
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (snapshot) {
            client->lastSequence = snapshot->sequence;
            client->message += "data: " + snapshot->json() + "\n\n";
        } else {
            client->message += ":\n\n";
        }
    }
    const size_t count = qMin(max, size_t(client->message.size() - client->offset));
    std::memcpy(buffer, client->message.constData() + client->offset, count);
    client->offset += int(count);
    return ssize_t(count);
}

void freeStream(void *cls)
{
    delete static_cast<StreamClient *>(cls);
}

MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                     const char *, size_t *uploadSize, void **requestContext)
{
    auto *d = static_cast<StatusServer::Impl *>(cls);
    if (!*requestContext) {
        *requestContext = &seenTag;
        // A refusal goes at once, and the connection closes with it.
        return d->refuse(connection, method);
    }
    if (*uploadSize != 0) {
        // A body with a GET is read and dropped, never kept.
        *uploadSize = 0;
        return MHD_YES;
    }
    return d->serve(connection, url, std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0);
}

void onConnection(void *cls, MHD_Connection *, void **socketContext, MHD_ConnectionNotificationCode code)
{
    auto *d = static_cast<StatusServer::Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        ++d->connections;
        int served = d->admitted.load();
        while (served < ServiceLimits::MaxClients && !d->admitted.compare_exchange_weak(served, served + 1)) {
        }
        *socketContext = served < ServiceLimits::MaxClients ? &admittedTag : &refusedTag;
    } else {
        if (*socketContext == &admittedTag)
            --d->admitted;
        --d->connections;
    }
}

void onLibraryMessage(void *, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    qCWarning(lcService).noquote() << QString::fromLocal8Bit(text).trimmed();
}

} // namespace

MHD_Result StatusServer::Impl::refuse(MHD_Connection *connection, const char *method)
{
    const MHD_ConnectionInfo *context = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!context || context->socket_context != &admittedTag)
        return answerText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many clients\n", true);

    if (std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0 && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
        return answerText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD\n", true);

    const MHD_ConnectionInfo *headSize = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!headSize || headSize->header_size > size_t(ServiceLimits::MaxHeaderBytes))
        return answerText(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "Request header too large\n", true);
    return MHD_YES;
}

MHD_Result StatusServer::Impl::serve(MHD_Connection *connection, const char *url, bool head)
{
    const QByteArray path(url);
    if (path == "/api/status")
        return answerBytes(connection, board.latest()->json(), "application/json");
    if (path == "/api/stream")
        return serveStream(connection, head);
    if (path == "/metrics") {
        const SnapshotBoard::Snapshot snapshot = board.latest();
        return answerBytes(connection, metricsText(snapshot->state, MonotonicClock::system().nowMs()),
                           "text/plain; version=0.0.4; charset=utf-8");
    }
    const auto page = pages.constFind(path);
    if (page != pages.constEnd()) {
        MHD_Response *response = MHD_create_response_from_buffer(
            size_t(page->body.size()), const_cast<char *>(page->body.constData()), MHD_RESPMEM_PERSISTENT);
        return queue(connection, MHD_HTTP_OK, response, page->contentType.constData());
    }
    return answerText(connection, MHD_HTTP_NOT_FOUND, "Not found\n");
}

MHD_Result StatusServer::Impl::serveStream(MHD_Connection *connection, bool head)
{
    if (head) {
        MHD_Response *response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        return queue(connection, MHD_HTTP_OK, response, "text/event-stream");
    }
    // A client that takes nothing for this long is closed; the socket's small send
    // buffer is all it ever holds up.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned int>(ServiceLimits::StreamStallSeconds));
    if (const MHD_ConnectionInfo *fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        const int bytes = ServiceLimits::StreamSendBufferBytes;
        ::setsockopt(fd->connect_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    auto *client = new StreamClient;
    client->server = this;
    MHD_Response *response
        = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &readStream, client, &freeStream);
    if (!response) {
        delete client;
        return MHD_NO;
    }
    return queue(connection, MHD_HTTP_OK, response, "text/event-stream");
}

StatusServer::StatusServer(SnapshotBoard &board)
    : d(std::make_unique<Impl>(board))
{
    d->pages = loadPages();
}

StatusServer::~StatusServer()
{
    stop();
}

bool StatusServer::start(const ListenAddress &address)
{
    stop();
    d->error.clear();
    const int fd = listeningSocket(address, &d->error, &d->bound);
    if (fd < 0)
        return false;

    unsigned int flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC
                         | MHD_USE_ERROR_LOG;
    if (address.address.protocol() == QAbstractSocket::IPv6Protocol)
        flags |= MHD_USE_IPv6;
    d->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &onRequest, d.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &onLibraryMessage, nullptr,
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(ServiceLimits::MaxClients
                                                               + ServiceLimits::RefusedConnectionSlots),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(ServiceLimits::ConnectionMemoryBytes),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(ServiceLimits::IdleTimeoutSeconds),
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, d.get(),
        MHD_OPTION_END);
    if (!d->daemon) {
        ::close(fd);
        d->error = QStringLiteral("the HTTP library could not start");
        return false;
    }
    return true;
}

void StatusServer::stop()
{
    if (!d->daemon)
        return;
    d->stopping = true;
    d->board.wakeAll();
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    d->stopping = false;
}

bool StatusServer::isRunning() const
{
    return d->daemon != nullptr;
}

ListenAddress StatusServer::boundAddress() const
{
    return d->bound;
}

QString StatusServer::errorString() const
{
    return d->error;
}

int StatusServer::connectionCount() const
{
    return d->connections.load();
}
