// levmark-realtime: whether what the window shows keeps to real time, read back from
// the X server's pixels as a viewer would see them.
//
// Runs the real window on the X display named by $DISPLAY (Xvfb), reading a
// pseudo-terminal. A second thread, raised to the highest priority so that it is never
// the one waiting, plays the console and watches the screen over its own connection:
//
//   fall    a frame lifts every meter to +5 dB, then frames at the floor follow at 50 a
//           second; the ProgLeft bar's height is read back through the DIN scale, and
//           the rate is the 30 dB from -5 to -35 dB over the time the screen took to
//           show them. Nominal 13.3 dB a second.
//   second  the time's last digit on the digital clock: the lag from each second
//           boundary of the wall clock to the first picture with the new digit.
//
// --busy N starts N busy loops beside the window, at --busy-nice (default -10, which
// needs root), so the window competes with work that outranks it.
//
//   levmark-realtime [--falls N] [--seconds N] [--busy N] [--busy-nice NICE] [--size WxH]
// prints "fall dB/s median M min A max B runs N" and "second lag ms median M p90 P
// max X samples N".

#include "hvrdigitalclock.h"
#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "meterscale.h"
#include "pseudoterminal.h"
#include "screenbench.h"
#include "throwawayhome.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ScreenBench::frameAt;
using ScreenBench::percentile;

double monotonicSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleepSeconds(double s)
{
    if (s > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
}


double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}


template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Where the watcher looks, in window coordinates, measured by the GUI thread.
struct Places
{
    xcb_window_t window = 0;
    QRect meter;     // the ProgLeft bar, one column down its middle is read
    QRect lastDigit; // the time's last digit on the digital clock
};

class Watcher
{
public:
    Watcher(const PseudoTerminal &line, const Places &places, int falls, int seconds)
        : line(line), places(places), falls(falls), seconds(seconds)
    {
    }

    void run()
    {
        // The eye must never be the one that waits.
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -20);
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "levmark-realtime: cannot open the display\n");
            done = true;
            return;
        }
        for (int i = 0; i < falls; ++i)
            measureFall();
        for (int i = 0; i < seconds; ++i)
            measureSecond();
        xcb_disconnect(connection);
        done = true;
    }

    std::vector<double> fallRates;
    std::vector<double> secondLags;
    std::atomic<bool> done{false};

private:
    QByteArray image(const QRect &area)
    {
        const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, places.window, int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u);
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection, cookie, nullptr), &std::free);
        if (!reply)
            return {};
        return QByteArray(reinterpret_cast<const char *>(xcb_get_image_data(reply.get())),
                          xcb_get_image_data_length(reply.get()));
    }

    // The bar's height in pixels: bar rows are bright, the background at most 64.
    int barHeight()
    {
        const QRect column(places.meter.center().x(), places.meter.top(), 1, places.meter.height());
        const QByteArray pixels = image(column);
        const int rows = int(pixels.size() / 4);
        int height = 0;
        for (int row = rows - 1; row >= 0; --row) {
            const auto *p = reinterpret_cast<const uchar *>(pixels.constData() + 4 * row);
            if (std::max({p[0], p[1], p[2]}) < 100)
                break;
            ++height;
        }
        return height;
    }

    // The lowest level a bar of this height shows, through the meter's own scale.
    double levelOf(int height)
    {
        const MeterScale scale;
        const int h = places.meter.height();
        double low = scale.mindB;
        double high = scale.maxdB;
        for (int i = 0; i < 60; ++i) {
            const double mid = (low + high) / 2;
            if (scale.heightOf(mid, h, true) >= height)
                high = mid;
            else
                low = mid;
        }
        return high;
    }

    void measureFall()
    {
        const QByteArray lift = frameAt(5.0);
        const QByteArray floor = frameAt(MeterFrame::FloordB);
        line.write(lift);
        const double liftedAt = monotonicSeconds();
        while (levelOf(barHeight()) < 4.0) {
            if (monotonicSeconds() - liftedAt > 5) {
                std::fprintf(stderr, "levmark-realtime: the bar never rose\n");
                return;
            }
            usleep(1000);
        }
        // The console goes on sending at 50 frames a second, as consoles do.
        double nextFrame = monotonicSeconds();
        double upper = 0;
        double lower = 0;
        const double start = monotonicSeconds();
        double level = 5.0;
        while (monotonicSeconds() - start < 60) {
            const double now = monotonicSeconds();
            if (now >= nextFrame) {
                line.write(floor);
                nextFrame += 0.02;
            }
            level = levelOf(barHeight());
            const double seen = monotonicSeconds();
            if (!upper && level <= -5.0)
                upper = seen;
            if (!lower && level <= -35.0) {
                lower = seen;
                break;
            }
            usleep(500);
        }
        if (upper && lower)
            fallRates.push_back(30.0 / (lower - upper));
        else
            std::fprintf(stderr, "levmark-realtime: the bar stood at %.1f dB after a minute\n", level);
        // Rest on the floor before the next lift.
        for (int i = 0; i < 50; ++i) {
            line.write(floor);
            usleep(20000);
        }
    }

    void measureSecond()
    {
        // From 30 ms before a boundary, as fast as the server answers.
        const double boundary = std::floor(wallSeconds()) + 1.0;
        sleepSeconds(boundary - 0.03 - wallSeconds());
        const QByteArray before = image(places.lastDigit);
        while (wallSeconds() < boundary + 0.5) {
            const QByteArray now = image(places.lastDigit);
            const double seen = wallSeconds();
            if (now != before) {
                if (seen >= boundary)
                    secondLags.push_back((seen - boundary) * 1000.0);
                else
                    std::fprintf(stderr, "levmark-realtime: the second changed %.2f ms early\n",
                                 (boundary - seen) * 1000.0);
                return;
            }
            usleep(100);
        }
    }

    const PseudoTerminal &line;
    Places places;
    int falls;
    int seconds;
    xcb_connection_t *connection = nullptr;
};

// Busy loops in processes of their own, at a niceness given to each.
std::vector<pid_t> startBusyLoops(int count, int nice)
{
    std::vector<pid_t> loops;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setpriority(PRIO_PROCESS, 0, nice) != 0)
                _exit(1);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            loops.push_back(pid);
    }
    return loops;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir configHome;
    if (!configHome.isValid())
        return 1;
    useThrowawayHome(configHome);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("falls"), QStringLiteral("Falls to time."), QStringLiteral("N"),
                      QStringLiteral("5")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Second boundaries to time."), QStringLiteral("N"),
                      QStringLiteral("30")});
    parser.addOption({QStringLiteral("busy"), QStringLiteral("Busy loops beside the window."), QStringLiteral("N"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("busy-nice"), QStringLiteral("Their niceness."), QStringLiteral("NICE"),
                      QStringLiteral("-10")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                      QStringLiteral("986x580")});
    parser.process(app);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    if (size.size() != 2) {
        std::fprintf(stderr, "levmark-realtime: bad --size\n");
        return 2;
    }

    PseudoTerminal line;
    if (!line.isValid()) {
        std::fprintf(stderr, "levmark-realtime: no pseudo-terminal\n");
        return 1;
    }
    ScreenBench::readFrom(line.slavePath());

    MainWindow window;
    window.resize(size.at(0).toInt(), size.at(1).toInt());
    window.show();

    const std::vector<pid_t> loops =
        startBusyLoops(parser.value(QStringLiteral("busy")).toInt(), parser.value(QStringLiteral("busy-nice")).toInt());

    std::unique_ptr<Watcher> watcher;
    std::thread eye;
    QTimer::singleShot(1500, &window, [&] {
        Places places;
        places.window = xcb_window_t(window.winId());
        auto *meter = window.findChild<HVRPPMMeter *>(QStringLiteral("ProgLeft"));
        places.meter = QRect(meter->mapTo(&window, QPoint(0, 0)), meter->size());
        auto *digital = window.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
        // The last digit of the centred "hh:mm:ss" in the time's band.
        const QFontMetrics metrics(digital->timeDisplayFont().resolve(digital->font()));
        const QRect band = HVRDigitalClock::lineRows(HVRDigitalClock::timeBand(digital->size()), metrics.height());
        const int textRight = band.center().x() + metrics.horizontalAdvance(digital->timeText()) / 2;
        const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
        places.lastDigit = QRect(digital->mapTo(&window, QPoint(textRight - digit, band.top())),
                                 QSize(digit, band.height()));
        watcher = std::make_unique<Watcher>(line, places, parser.value(QStringLiteral("falls")).toInt(),
                                            parser.value(QStringLiteral("seconds")).toInt());
        eye = std::thread([&] { watcher->run(); });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (watcher && watcher->done)
            app.quit();
    });
    poll.start(200);
    app.exec();
    if (eye.joinable())
        eye.join();
    for (pid_t loop : loops) {
        kill(loop, SIGKILL);
        waitpid(loop, nullptr, 0);
    }

    const auto &rates = watcher->fallRates;
    const auto &lags = watcher->secondLags;
    if (!rates.empty())
        std::printf("fall dB/s median %.2f min %.2f max %.2f runs %zu\n", median(rates),
                    *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()),
                    rates.size());
    if (!lags.empty())
        std::printf("second lag ms median %.2f p90 %.2f max %.2f samples %zu\n", median(lags),
                    percentile(lags, 0.9), *std::max_element(lags.begin(), lags.end()), lags.size());
    return 0;
}
