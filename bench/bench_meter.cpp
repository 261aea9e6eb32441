#include "hvrppmmeter.h"
#include "testsupport.h"

#include <QImage>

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
    QTest::addColumn<bool>("gradientForground");
    QTest::newRow("gradient bar") << true;
    QTest::newRow("two-colour bar") << false;
}

void BenchMeter::paint()
{
    QFETCH(bool, gradientForground);

    HVRPPMMeter meter;
    meter.resize(12, 415);
    meter.setGradientForground(gradientForground);
    meter.dBValue = 0.0;
    meter.calculateBarHeight();
    QImage image(meter.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QBENCHMARK {
        meter.render(&image);
    }
}

LEVMARK_TEST_MAIN(BenchMeter)
#include "bench_meter.moc"
