#include "benchsupport.h"

#include <qwt_analog_clock.h>
#include <qwt_thermo.h>

#include <QLinearGradient>

// Our meter and analog clock beside the widgets a Qt developer would otherwise take,
// Qwt's thermometer and analog clock, at the same sizes and in the same run, so the
// ratio is measured rather than remembered. Built only where Qwt is installed.
class BenchPeers : public QObject
{
    Q_OBJECT

private slots:
    void meterPaint_data();
    void meterPaint();
    void clockPaint_data();
    void clockPaint();
};

void BenchPeers::meterPaint_data()
{
    QTest::addColumn<bool>("qwt");
    QTest::addColumn<QSize>("size");
    for (const QSize &size : BenchPaint::meterSizes()) {
        QTest::newRow(qPrintable(QStringLiteral("HVRPPMMeter ") + BenchPaint::sizeName(size))) << false << size;
        QTest::newRow(qPrintable(QStringLiteral("QwtThermo ") + BenchPaint::sizeName(size))) << true << size;
    }
}

void BenchPeers::meterPaint()
{
    QFETCH(bool, qwt);
    QFETCH(QSize, size);

    if (!qwt) {
        BenchPaint::benchMeter(size, true, true);
        return;
    }
    // A level bar like ours: no scale, the same range, level and colours.
    QwtThermo thermo;
    thermo.resize(size);
    thermo.setScalePosition(QwtThermo::NoScale);
    thermo.setScale(-50.0, 5.0);
    thermo.setPipeWidth(size.width() - 2 * thermo.borderWidth());
    QLinearGradient gradient(0, size.height(), 0, 0);
    gradient.setColorAt(0.5, Qt::green);
    gradient.setColorAt(1.0, Qt::red);
    thermo.setFillBrush(gradient);
    thermo.setValue(-3.0);
    QImage image = BenchPaint::target(size);
    thermo.render(&image);
    QBENCHMARK {
        thermo.render(&image);
    }
}

void BenchPeers::clockPaint_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("side");
    for (int side : BenchPaint::clockSides()) {
        for (const auto &kind : BenchPaint::clockCases())
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind.first).arg(side))) << int(kind.second) << side;
        QTest::newRow(qPrintable(QStringLiteral("QwtAnalogClock %1").arg(side))) << -1 << side;
    }
}

void BenchPeers::clockPaint()
{
    QFETCH(int, kind);
    QFETCH(int, side);

    if (kind >= 0) {
        BenchPaint::benchClock(BenchPaint::ClockCase(kind), side);
        return;
    }
    // Qwt's clock with its defaults, which also draw a face, numbers and a second hand.
    QDateTime moment = BenchPaint::clockMoment().addSecs(-BenchPaint::WarmUpSeconds);
    QImage image = BenchPaint::target(QSize(side, side));
    QwtAnalogClock clock;
    clock.resize(side, side);
    for (int i = 0; i < BenchPaint::WarmUpSeconds; ++i) {
        moment = moment.addSecs(1);
        clock.setTime(moment.time());
        clock.render(&image);
    }
    QBENCHMARK {
        moment = moment.addSecs(1);
        clock.setTime(moment.time());
        clock.render(&image);
    }
}

LEVMARK_BENCH_MAIN(BenchPeers)
#include "bench_peers.moc"
