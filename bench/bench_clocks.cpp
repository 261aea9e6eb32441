#include "benchsupport.h"
#include "hvrdigitalclock.h"

// Paint cost of the two clocks at the window's two sizes: the analog clock alone, with
// the window's styling, and in the window; its paint at a new minute; the read-out.
class BenchClocks : public QObject
{
    Q_OBJECT

private slots:
    void analogPaint_data();
    void analogPaint();
    void analogPaintAtNewMinute_data();
    void analogPaintAtNewMinute();
    void digitalPaint();
};

void BenchClocks::analogPaint_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("side");
    for (int side : BenchPaint::clockSides()) {
        for (const auto &kind : BenchPaint::clockCases())
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind.first).arg(side))) << int(kind.second) << side;
    }
}

void BenchClocks::analogPaint()
{
    QFETCH(int, kind);
    QFETCH(int, side);
    BenchPaint::benchClock(BenchPaint::ClockCase(kind), side);
}

void BenchClocks::analogPaintAtNewMinute_data()
{
    analogPaint_data();
}

// Once a minute the hands' new minute is drawn as well.
void BenchClocks::analogPaintAtNewMinute()
{
    QFETCH(int, kind);
    QFETCH(int, side);
    BenchPaint::benchClock(BenchPaint::ClockCase(kind), side, true);
}

void BenchClocks::digitalPaint()
{
    HVRDigitalClock digital;
    digital.resize(410, 111);
    const QDateTime moment = BenchPaint::clockMoment();
    digital.setTimeSource([&moment] { return moment; });
    digital.setFont(QFont(QStringLiteral("Bitstream Vera Sans"), 36, QFont::Bold, false));
    QFont timeFont;
    timeFont.setFamily(QStringLiteral("DejaVu Sans"));
    timeFont.setPointSize(40);
    QFont dateFont;
    dateFont.setFamily(QStringLiteral("DejaVu Sans"));
    dateFont.setPointSize(24);
    digital.setTimeDisplayFont(timeFont);
    digital.setTimeDisplayFontColor(Qt::white);
    digital.setDateDisplayFont(dateFont);
    digital.setDateDisplayFontColor(Qt::white);
    digital.checkTime();
    QImage image = BenchPaint::target(digital.size());
    digital.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QBENCHMARK {
        digital.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

LEVMARK_BENCH_MAIN(BenchClocks)
#include "bench_clocks.moc"
