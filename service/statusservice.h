#pragma once

#include "controlcommand.h"
#include "listenaddress.h"
#include "monotonicclock.h"
#include "snapshotboard.h"
#include "statussnapshot.h"
#include "updatepacer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QTimer;
class Station;
class StatusServer;

// The status service as the window sees it, on the GUI thread: the current state,
// which the window edits and then publishes, and the server that serves it. Levels
// are published at most MaxLevelUpdatesPerSecond times a second, everything else at
// once; a publication only swaps a pointer, so the window never waits for a client.
class StatusService : public QObject
{
    Q_OBJECT

public:
    explicit StatusService(QObject *parent = nullptr, const MonotonicClock &clock = MonotonicClock::system());
    ~StatusService() override;

    // Starts serving at address; false, logged and kept in statusLine(), when it
    // cannot be bound. The display goes on either way.
    bool start(const ListenAddress &address);
    // The names a request's Host may carry when the service listens elsewhere than on
    // loopback (the http_hosts setting); empty for the machine's own. For the next start.
    void setHostNames(const QStringList &names) { hostNames = names; }
    // The file whose token a command over HTTP must carry (the http_control_token_file
    // setting); empty, or a file that cannot be used, leaves control off. Read at each
    // start, and at once while serving, so a reload takes a new token.
    void setControlTokenFile(const QString &path);
    bool controlEnabled() const { return controlOn; }
    void stop();
    bool isRunning() const;
    // The address bound, with the port chosen when 0 was asked for.
    ListenAddress boundAddress() const;
    // One line for the About box: where it serves, or why it does not.
    QString statusLine() const;

    // Serves what the station publishes from now on: its levels at their pace, the
    // rest at once. The station outlives the service.
    void follow(const Station *station);

    // The state served; a test edits it, then publishes.
    StatusState &state() { return current; }
    // Health, alarms, captions, the time: out at once.
    void publishNow();
    // Levels: out at once or within the pacing interval, the latest winning.
    void publishLevels();

    const SnapshotBoard &board() const { return snapshots; }
    int connectionCount() const;

signals:
    // A command that passed the token and every other check; on this object's thread.
    void commanded(const ControlCommand &command);

private:
    void readControlToken();

    void publish();

    const MonotonicClock &clock;
    const Station *followed = nullptr;
    StatusState current;
    SnapshotBoard snapshots;
    std::unique_ptr<StatusServer> server;
    UpdatePacer levelPacer;
    QTimer *levelTimer = nullptr;
    // Request deadlines and log summaries, read on this thread's clock.
    QTimer *watchTimer = nullptr;
    QStringList hostNames;
    QString controlTokenFile;
    bool controlOn = false;
    quint64 sequence = 0;
    QString line;
};
