// levmark-latency: how long a meter frame takes from the serial line to the screen.
//
// Runs the real window on the X display named by $DISPLAY (Xvfb in scripts/bench.sh),
// reading a pseudo-terminal. A second thread plays the console: it writes a frame that
// lifts every meter to 0 dB, then watches, through its own connection to the X server,
// the pixel where the top of the ProgLeft bar will be, until the server shows it in the
// bar's colour. The time between the write and that moment is one sample: the line,
// the window's frame handling and fall-back, the paint, the flush and the X server.
// Then a frame at the floor lets the bar fall back below the pixel, and a random pause
// of up to 15 ms keeps the writes from locking onto the window's 10 ms tick.
//
//   levmark-latency [--frames N] [--size WIDTHxHEIGHT] [--samples FILE]
// prints "frames N median MS p99 MS min MS max MS missed N".

#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "meterscale.h"
#include "pseudoterminal.h"
#include "screenbench.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using ScreenBench::frameAt;
using ScreenBench::percentile;

using Clock = std::chrono::steady_clock;

struct Probe
{
    xcb_window_t window = 0;
    int x = 0;
    int y = 0;
};


// The console and the eye: runs beside the window's thread.
class Console
{
public:
    Console(const PseudoTerminal &line, const Probe &probe, int frames)
        : line(line), probe(probe), frames(frames)
    {
    }

    void run()
    {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "levmark-latency: cannot open the display\n");
            done = true;
            return;
        }
        std::mt19937 random(20260101);
        std::uniform_int_distribution<int> pause(0, 15000);
        const QByteArray lift = frameAt(0.0);
        const QByteArray floor = frameAt(MeterFrame::FloordB);
        // The meters stand at the floor: the pixel shows the background.
        const uint32_t background = pixel();
        for (int i = 0; i < frames; ++i) {
            if (!waitFor([&](uint32_t p) { return p == background; }, std::chrono::seconds(5), 1000))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            const auto written = Clock::now();
            if (!line.write(lift))
                break;
            if (waitFor([&](uint32_t p) { return p != background; }, std::chrono::seconds(1), 100))
                samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
            else
                ++missed;
            // The bar falls back from 0 dB, below the pixel within a few ticks.
            if (!line.write(floor))
                break;
        }
        xcb_disconnect(connection);
        done = true;
    }

    std::vector<double> samples;
    int missed = 0;
    std::atomic<bool> done{false};

private:
    uint32_t pixel()
    {
        const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, probe.window, int16_t(probe.x),
                                          int16_t(probe.y), 1, 1, ~0u);
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(connection, cookie, nullptr), &std::free);
        if (!image || xcb_get_image_data_length(image.get()) < 4)
            return 0;
        const uint8_t *data = xcb_get_image_data(image.get());
        return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
    }

    template <typename Test>
    bool waitFor(Test test, Clock::duration limit, int pollMicroseconds)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (test(pixel()))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(pollMicroseconds));
        }
        return false;
    }

    const PseudoTerminal &line;
    Probe probe;
    int frames;
    xcb_connection_t *connection = nullptr;
};


} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir configHome;
    if (!configHome.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("frames"), QStringLiteral("Samples to take."), QStringLiteral("N"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                      QStringLiteral("986x580")});
    parser.addOption({QStringLiteral("samples"), QStringLiteral("File for every sample, in ms."),
                      QStringLiteral("FILE")});
    parser.process(app);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const int frames = parser.value(QStringLiteral("frames")).toInt();
    if (size.size() != 2 || frames <= 0) {
        std::fprintf(stderr, "levmark-latency: bad --size or --frames\n");
        return 2;
    }

    PseudoTerminal line;
    if (!line.isValid()) {
        std::fprintf(stderr, "levmark-latency: no pseudo-terminal\n");
        return 1;
    }
    ScreenBench::readFrom(line.slavePath());

    MainWindow window;
    window.resize(size.at(0).toInt(), size.at(1).toInt());
    window.show();
    auto *meter = window.findChild<HVRPPMMeter *>(QStringLiteral("ProgLeft"));

    std::unique_ptr<Console> console;
    std::thread player;
    // Once the window is up and laid out, the console starts.
    QTimer::singleShot(1000, &window, [&] {
        // Two rows inside the top of a bar at 0 dB, whichever row an odd height starts it on.
        const int bar = MeterScale().heightOf(0.0, meter->height(), meter->dinCurve());
        const QPoint top = meter->mapTo(&window, QPoint(meter->width() / 2, meter->height() - bar + 2));
        console = std::make_unique<Console>(line, Probe{xcb_window_t(window.winId()), top.x(), top.y()}, frames);
        player = std::thread([&] { console->run(); });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (console && console->done)
            app.quit();
    });
    poll.start(100);
    app.exec();
    if (player.joinable())
        player.join();

    const std::vector<double> &samples = console->samples;
    const QString file = parser.value(QStringLiteral("samples"));
    if (!file.isEmpty()) {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
            for (double s : samples)
                out.write(QByteArray::number(s, 'f', 3) + '\n');
        }
    }
    std::printf("frames %zu median %.2f p99 %.2f min %.2f max %.2f missed %d\n", samples.size(),
                percentile(samples, 0.5), percentile(samples, 0.99),
                samples.empty() ? 0.0 : *std::min_element(samples.begin(), samples.end()),
                samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()), console->missed);
    return samples.size() == size_t(frames) ? 0 : 1;
}
