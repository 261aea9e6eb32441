#include "benchsupport.h"

// The fall-back recomputes six meters every 10 ms and repaints those whose bar moved.
class BenchMeter : public QObject
{
    Q_OBJECT

private slots:
    void calculateBarHeightDin();
    void paint_data();
    void paint();
};

void BenchMeter::calculateBarHeightDin()
{
    HVRPPMMeter meter;
    meter.resize(12, 415);
    double level = -50.0;
    int moved = 0;
    QBENCHMARK {
        // A falling level, as the fall-back produces it.
        level = level <= -50.0 ? 5.0 : level - 0.133;
        meter.dBValue = level;
        if (meter.calculateBarHeight())
            ++moved;
    }
    QVERIFY(moved > 0);
}

void BenchMeter::paint_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("gradientForground");
    QTest::addColumn<bool>("live");
    for (const QSize &size : BenchPaint::meterSizes()) {
        const QString name = BenchPaint::sizeName(size);
        QTest::newRow(qPrintable(name + QStringLiteral(" gradient bar"))) << size << true << true;
        QTest::newRow(qPrintable(name + QStringLiteral(" two-colour bar"))) << size << false << true;
        QTest::newRow(qPrintable(name + QStringLiteral(" gradient bar, not live"))) << size << true << false;
    }
}

void BenchMeter::paint()
{
    QFETCH(QSize, size);
    QFETCH(bool, gradientForground);
    QFETCH(bool, live);
    BenchPaint::benchMeter(size, gradientForground, live);
}

LEVMARK_BENCH_MAIN(BenchMeter)
#include "bench_meter.moc"
