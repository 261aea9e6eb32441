#include "framebuilder.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "meterframe.h"
#include "testsupport.h"

// The work the window does all day: frames in, the 10 ms fall-back tick, and paints.
class BenchWindow : public QObject
{
    Q_OBJECT

private slots:
    void assembleFrame();
    void fallBackTick();
    void ordinaryPaint();
    void relayoutPaint();
};

void BenchWindow::assembleFrame()
{
    MeterFrameAssembler assembler;
    const QByteArray frame = meterFrame({0xC350, 0x1234, 0xAAAA, 0x0D0A, 0x5555, 0xFFFF});
    QBENCHMARK {
        assembler.feed(frame);
    }
}

void BenchWindow::fallBackTick()
{
    MainWindow w;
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

void BenchWindow::ordinaryPaint()
{
    MainWindow w;
    w.resize(1920, 1080);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.repaint();
    QBENCHMARK {
        w.repaint();
    }
}

void BenchWindow::relayoutPaint()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int flip = 0;
    QBENCHMARK {
        w.resize(flip++ % 2 ? QSize(1920, 1080) : QSize(1500, 900));
        w.repaint();
    }
}

LEVMARK_TEST_MAIN(BenchWindow)
#include "bench_window.moc"
