#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <sndfile.h>
#include <vector>

#include <jack/jack.h>
#include <jack/ringbuffer.h>

// Plays a sound file into JACK output ports, one per channel of the file. The file is
// read here, a little ahead, into a bounded ring; the server's thread only copies out
// of it, and plays silence (counted) when it runs dry.
class FilePlayer : public QObject
{
    Q_OBJECT

public:
    ~FilePlayer() override;

    // Empty when playing; otherwise why not, in one line.
    QString start(const QString &file, const QString &clientName, const QStringList &connections, bool loop);
    quint64 underruns() const { return dry.load(); }

signals:
    void finished();

private:
    static int process(unsigned frames, void *arg);
    void fill();

    SNDFILE *sound = nullptr;
    SF_INFO info{};
    jack_client_t *client = nullptr;
    std::vector<jack_port_t *> ports;
    jack_ringbuffer_t *ring = nullptr;
    std::vector<float> block;
    bool looping = false;
    bool readSinceRewind = false;
    std::atomic<bool> ended{false};
    std::atomic<quint64> dry{0};
};
