#include "player.h"

#include "rawarguments.h"
#include "soundfileopen.h"

#include <QTimer>
#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <algorithm>

namespace {

constexpr double AheadSeconds = 2.0;
constexpr int FillIntervalMs = 20;

} // namespace

FilePlayer::~FilePlayer()
{
    if (client)
        jack_client_close(client);
    if (ring)
        jack_ringbuffer_free(ring);
    if (sound)
        sf_close(sound);
}

QString FilePlayer::start(const QString &file, const QString &clientName, const QStringList &connections, bool loop)
{
    looping = loop;
    const QString shown = RawArguments::printable(file);
    QString problem;
    sound = openSoundFile(file, &info, &problem);
    if (!sound)
        return QStringLiteral("%1: %2").arg(shown, problem);
    if (info.channels < 1 || info.channels > 64)
        return QStringLiteral("%1: %2 channels; 1 to 64 can be played").arg(shown).arg(info.channels);
    // Looping nothing would read nothing forever.
    if (info.frames <= 0)
        return QStringLiteral("%1: holds no sound (no frames), nothing to play").arg(shown);
    jack_status_t status = {};
    client = jack_client_open(clientName.toUtf8().constData(), JackNoStartServer, &status);
    if (!client)
        return QStringLiteral("no JACK server to play into");
    if (jack_get_sample_rate(client) != jack_nframes_t(info.samplerate))
        return QStringLiteral("%1 is at %2 Hz, the JACK server at %3 Hz; levmark-play does not resample: "
                              "convert the file to %3 Hz first, or run the server at %2 Hz")
            .arg(shown)
            .arg(info.samplerate)
            .arg(jack_get_sample_rate(client));
    for (int channel = 0; channel < info.channels; ++channel) {
        jack_port_t *port = jack_port_register(client, QByteArray("out_" + QByteArray::number(channel + 1)).constData(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!port)
            return QStringLiteral("the JACK server did not take the output ports");
        ports.push_back(port);
    }
    ring = jack_ringbuffer_create(size_t(info.samplerate * AheadSeconds) * size_t(info.channels) * sizeof(float));
    block.resize(size_t(info.samplerate / 10) * size_t(info.channels));
    fill();
    jack_set_process_callback(client, &FilePlayer::process, this);
    if (jack_activate(client) != 0)
        return QStringLiteral("the JACK server did not start the client");
    // Port i takes the file's channel i, round again when fewer channels than ports.
    for (int i = 0; i < connections.size(); ++i) {
        if (connections[i].isEmpty())
            continue;
        jack_port_t *from = ports[size_t(i % info.channels)];
        if (jack_connect(client, jack_port_name(from), connections[i].toUtf8().constData()) != 0)
            return QStringLiteral("cannot connect to %1").arg(RawArguments::printable(connections[i]));
    }
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &FilePlayer::fill);
    timer->start(FillIntervalMs);
    return QString();
}

void FilePlayer::fill()
{
    const size_t frameBytes = size_t(info.channels) * sizeof(float);
    while (!ended) {
        const size_t room = jack_ringbuffer_write_space(ring) / frameBytes;
        const sf_count_t want = sf_count_t(std::min(room, block.size() / size_t(info.channels)));
        if (want == 0)
            break;
        const sf_count_t got = sf_readf_float(sound, block.data(), want);
        if (got > 0) {
            jack_ringbuffer_write(ring, reinterpret_cast<const char *>(block.data()), size_t(got) * frameBytes);
            readSinceRewind = true;
        }
        if (got < want) {
            // A header that promised frames the file does not hold gives nothing after
            // a rewind either: that ends the play rather than spinning.
            if (looping && readSinceRewind && sf_seek(sound, 0, SEEK_SET) == 0) {
                readSinceRewind = false;
                continue;
            }
            ended = true;
        }
    }
    if (ended && jack_ringbuffer_read_space(ring) < frameBytes)
        emit finished();
}

int FilePlayer::process(unsigned frames, void *arg)
{
    auto *self = static_cast<FilePlayer *>(arg);
    const size_t channels = self->ports.size();
    float *outs[64];
    for (size_t c = 0; c < channels; ++c) {
        outs[c] = static_cast<float *>(jack_port_get_buffer(self->ports[c], frames));
        std::fill(outs[c], outs[c] + frames, 0.0f);
    }
    const size_t frameBytes = channels * sizeof(float);
    for (unsigned n = 0; n < frames; ++n) {
        float frame[64];
        if (jack_ringbuffer_read(self->ring, reinterpret_cast<char *>(frame), frameBytes) < frameBytes) {
            if (!self->ended.load())
                self->dry.fetch_add(1);
            break;
        }
        for (size_t c = 0; c < channels; ++c)
            outs[c][n] = frame[c];
    }
    return 0;
}
