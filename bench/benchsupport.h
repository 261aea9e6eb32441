#pragma once

#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "throwawayhome.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QtTest>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LEVMARK_BENCH_PAUSE_CALLGRIND() CALLGRIND_STOP_INSTRUMENTATION
#define LEVMARK_BENCH_RESUME_CALLGRIND() CALLGRIND_START_INSTRUMENTATION
#else
#define LEVMARK_BENCH_PAUSE_CALLGRIND()
#define LEVMARK_BENCH_RESUME_CALLGRIND()
#endif

// Benchmarks keep the user's settings and data out of reach like the tests do, but run on the
// platform they are given (scripts/bench.sh runs them on xcb under Xvfb); offscreen
// when none is set.
#define LEVMARK_BENCH_MAIN(BenchObject)                                            \
    int main(int argc, char **argv)                                                \
    {                                                                              \
        QTemporaryDir configHome;                                                  \
        if (!configHome.isValid())                                                 \
            return 1;                                                              \
        useThrowawayHome(configHome);                                              \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                         \
            qputenv("QT_QPA_PLATFORM", "offscreen");                               \
        QApplication app(argc, argv);                                              \
        BenchObject bench;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                 \
        return QTest::qExec(&bench, argc, argv);                                   \
    }

namespace BenchPaint {

// Work done before the measured block that callgrind must not count. The window's
// first layout scales its pictures on Qt's worker threads, and -callgrind adds every
// thread's count since the start to the measured one, so the set-up is not recorded.
class UnrecordedSetUp
{
public:
    UnrecordedSetUp() { LEVMARK_BENCH_PAUSE_CALLGRIND(); }
    ~UnrecordedSetUp() { done(); }
    void done()
    {
        if (paused)
            LEVMARK_BENCH_RESUME_CALLGRIND();
        paused = false;
    }

private:
    bool paused = true;
};

// The two meter sizes of the window: at its design size and at 1920 x 1080.
inline QList<QSize> meterSizes()
{
    return {QSize(12, 415), QSize(22, 772)};
}

// The analog clock's square at the same two window sizes.
inline QList<int> clockSides()
{
    return {410, 763};
}

inline QSize windowSizeForClock(int side)
{
    return side == 410 ? QSize(986, 580) : QSize(1920, 1080);
}

// Seconds shown before a clock is measured: callgrind measures one paint only, and it
// must not be the one that fills the caches.
constexpr int WarmUpSeconds = 60;

// Nine past nine, one second before the warm-up ends on the full ring of 60 dots: the
// second dots are most of the face, so this is the dearest second of the minute.
inline QDateTime clockMoment()
{
    return QDateTime(QDate(2018, 3, 5), QTime(9, 8, 58));
}

inline QString sizeName(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The window's clocks show one moment, so that a paint of the window does not depend
// on the second the benchmark happens to run in.
inline void pinClocks(MainWindow &window)
{
    const QDateTime moment = clockMoment();
    auto *analog = window.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digital = window.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    analog->setTimeSource([moment] { return moment; });
    digital->setTimeSource([moment] { return moment; });
    analog->checkTime();
    digital->checkTime();
}

// Lets the window finish its first layout and every paint that follows from it, so a
// measured repaint paints only what it asked for.
inline void settle(QWidget &window)
{
    for (int i = 0; i < 3; ++i) {
        window.repaint();
        QTest::qWait(20);
    }
}

// The window at size, its clocks pinned, shown and settled; false when it never showed.
inline bool showSettled(MainWindow &window, const QSize &size)
{
    window.resize(size);
    pinClocks(window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    settle(window);
    return true;
}

inline QImage target(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// A meter as the window shows one: gradient bar, its top in the gradient half.
inline void styleMeterLikeWindow(HVRPPMMeter &meter, const QSize &size)
{
    meter.resize(size);
    meter.setGradientForground(true);
    meter.dBValue = -3.0;
    meter.calculateBarHeight();
}

// Every property the window gives its analog clock, read from a real window so the
// benchmark cannot drift from it.
inline void styleClockLikeWindow(HVRAnalogClock &clock)
{
    MainWindow window;
    const auto *styled = window.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    const QMetaObject &meta = HVRAnalogClock::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        meta.property(i).write(&clock, meta.property(i).read(styled));
}

// One meter paint into an image, as the meter of the window paints.
inline void benchMeter(const QSize &size, bool gradientBar, bool live)
{
    HVRPPMMeter meter;
    BenchPaint::styleMeterLikeWindow(meter, size);
    meter.setGradientForground(gradientBar);
    meter.setSignalLive(live);
    QImage image = target(size);
    meter.render(&image);
    QBENCHMARK {
        meter.render(&image);
    }
}

enum class ClockCase {
    Alone,    // default properties, rendered into an image
    Styled,   // the window's properties, rendered into an image
    InWindow, // its once-a-second update in a shown window: what moved, with what lies under it
};

inline QList<QPair<QString, ClockCase>> clockCases()
{
    return {{QStringLiteral("HVRAnalogClock alone"), ClockCase::Alone},
            {QStringLiteral("HVRAnalogClock styled"), ClockCase::Styled},
            {QStringLiteral("HVRAnalogClock in window"), ClockCase::InWindow}};
}

// Each measured paint shows the next second, as the clock's once-a-second repaint does;
// a minute goes by first, so glyph and picture caches are as warm as in use. With
// minuteChange the measured second is the first of a new minute instead.
inline void benchClock(ClockCase kind, int side, bool minuteChange = false)
{
    UnrecordedSetUp setUp;
    QDateTime moment = clockMoment().addSecs(minuteChange ? 1 : 0);
    QImage image = target(QSize(side, side));
    QScopedPointer<MainWindow> window;
    QScopedPointer<HVRAnalogClock> own;
    HVRAnalogClock *clock = nullptr;
    if (kind == ClockCase::InWindow) {
        window.reset(new MainWindow);
        window->resize(windowSizeForClock(side));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        clock = window->findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    } else {
        own.reset(new HVRAnalogClock);
        clock = own.data();
        if (kind == ClockCase::Styled)
            styleClockLikeWindow(*clock);
        clock->resize(side, side);
    }
    clock->setTimeSource([&moment] { return moment; });
    auto paint = [&] {
        if (window)
            QCoreApplication::sendPostedEvents(window.data(), QEvent::UpdateRequest);
        else
            clock->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    };
    moment = moment.addSecs(-WarmUpSeconds);
    clock->checkTime();
    if (window)
        settle(*window);
    QCOMPARE(clock->size(), QSize(side, side));
    for (int i = 0; i < WarmUpSeconds; ++i) {
        moment = moment.addSecs(1);
        clock->checkTime();
        paint();
    }
    setUp.done();
    QBENCHMARK {
        moment = moment.addSecs(1);
        clock->checkTime();
        paint();
    }
}

} // namespace BenchPaint
