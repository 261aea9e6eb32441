#include "benchsupport.h"
#include "framebuilder.h"
#include "hvrdigitalclock.h"
#include "mainwindowaccess.h"
#include "meterframe.h"

#include <QElapsedTimer>

// The work the window does all day: frames in, the 10 ms fall-back tick, and paints.
class BenchWindow : public QObject
{
    Q_OBJECT

private slots:
    void assembleFrame_data();
    void assembleFrame();
    void framerRate();
    void fallBackTick();
    void fallingMetersRepaint_data();
    void fallingMetersRepaint();
    void windowPaint_data();
    void windowPaint();
    void clocksTick_data();
    void clocksTick();
    void relayoutPaint();
};

namespace {

// A second of the serial line at its limit: 720 frames, one level moving.
QByteArray framesOfOneSecond()
{
    QByteArray stream;
    for (int i = 0; i < 720; ++i)
        stream += meterFrame({quint16(1000 + i * 50), 0x1234, 0xAAAA, 0x0E0B, 0x5555, 0xFFFF});
    return stream;
}

} // namespace

void BenchWindow::assembleFrame_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("720 frames, 16-byte reads") << 16;
    QTest::newRow("720 frames, 7-byte reads") << 7;
    QTest::newRow("720 frames, 64-byte reads") << 64;
}

// A second of the line at 720 frames a second, in reads of the given size: divide by
// 720 for the cost of one frame.
void BenchWindow::assembleFrame()
{
    QFETCH(int, chunkSize);
    MeterFrameAssembler assembler;
    const QByteArray stream = framesOfOneSecond();
    QList<QByteArray> reads;
    for (int offset = 0; offset < stream.size(); offset += chunkSize)
        reads.append(stream.mid(offset, chunkSize));
    int frames = 0;
    QBENCHMARK {
        frames = 0;
        for (const QByteArray &read : qAsConst(reads))
            frames += assembler.feed(read).size();
    }
    QCOMPARE(frames, 720);
}

// Frames a second through the framer, 16 bytes a read, by the wall clock.
void BenchWindow::framerRate()
{
    MeterFrameAssembler assembler;
    const QByteArray stream = framesOfOneSecond();
    QElapsedTimer clock;
    qint64 frames = 0;
    clock.start();
    QList<QByteArray> reads;
    for (int offset = 0; offset < stream.size(); offset += MeterFrame::Size)
        reads.append(stream.mid(offset, MeterFrame::Size));
    while (clock.elapsed() < 500) {
        for (const QByteArray &read : qAsConst(reads))
            frames += assembler.feed(read).size();
    }
    const qint64 ns = clock.nsecsElapsed();
    QTest::setBenchmarkResult(qreal(frames) * 1e9 / qreal(ns), QTest::FramesPerSecond);
}

void BenchWindow::fallBackTick()
{
    BenchPaint::UnrecordedSetUp setUp;
    MainWindow w;
    MainWindowTestAccess::waitForBackground(w);
    setUp.done();
    MainWindowTestAccess::releaseTimer(w)->stop();
    auto &targets = MainWindowTestAccess::meterTarget(w);
    QBENCHMARK {
        // A fresh peak on every meter, then one tick of fall.
        targets.fill(0.0);
        MainWindowTestAccess::meterRelease(w);
        targets.fill(-50.0);
        MainWindowTestAccess::meterRelease(w);
    }
}

void BenchWindow::fallingMetersRepaint_data()
{
    windowPaint_data();
}

// One tick of six meters falling, as the window shows it: the fall, the repaint of
// what moved and the flush to the screen.
void BenchWindow::fallingMetersRepaint()
{
    QFETCH(QSize, size);
    BenchPaint::UnrecordedSetUp setUp;
    MainWindow w;
    QVERIFY(BenchPaint::showSettled(w, size));
    MainWindowTestAccess::releaseTimer(w)->stop();
    auto &targets = MainWindowTestAccess::meterTarget(w);
    targets.fill(5.0);
    MainWindowTestAccess::meterRelease(w);
    targets.fill(-50.0);
    auto tick = [&] {
        MainWindowTestAccess::meterRelease(w);
        QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
    };
    // Some way down the scale, where a tick moves every bar by a pixel or two.
    for (int i = 0; i < 100; ++i)
        tick();
    setUp.done();
    QBENCHMARK {
        tick();
    }
}

void BenchWindow::windowPaint_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("986x580") << QSize(986, 580);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

// A repaint of the whole window as it stands, with no new layout.
void BenchWindow::windowPaint()
{
    QFETCH(QSize, size);
    BenchPaint::UnrecordedSetUp setUp;
    MainWindow w;
    QVERIFY(BenchPaint::showSettled(w, size));
    QCOMPARE(w.size(), size);
    setUp.done();
    QBENCHMARK {
        w.repaint();
    }
}

void BenchWindow::clocksTick_data()
{
    windowPaint_data();
}

// What a new second costs the window: both clocks take it and repaint what changed.
void BenchWindow::clocksTick()
{
    QFETCH(QSize, size);
    BenchPaint::UnrecordedSetUp setUp;
    MainWindow w;
    w.resize(size);
    auto *analog = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digital = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    QDateTime moment = BenchPaint::clockMoment().addSecs(-BenchPaint::WarmUpSeconds);
    analog->setTimeSource([&moment] { return moment; });
    digital->setTimeSource([&moment] { return moment; });
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    BenchPaint::settle(w);
    auto tick = [&] {
        moment = moment.addSecs(1);
        analog->checkTime();
        digital->checkTime();
        QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
    };
    for (int i = 0; i < BenchPaint::WarmUpSeconds; ++i)
        tick();
    setUp.done();
    QBENCHMARK {
        tick();
    }
}

void BenchWindow::relayoutPaint()
{
    MainWindow w;
    BenchPaint::pinClocks(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int flip = 0;
    QBENCHMARK {
        w.resize(flip++ % 2 ? QSize(1920, 1080) : QSize(1500, 900));
        w.repaint();
    }
}

LEVMARK_BENCH_MAIN(BenchWindow)
#include "bench_window.moc"
