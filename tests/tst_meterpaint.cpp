/*
 * Paints a small HVRPPMMeter off screen and compares the pixels, row by row, with colours worked
 * out separately here. Heights count up from the bottom of the meter while image rows count down
 * from the top, so a height h has its top edge at row H - h. Each test sets the meter up, calls
 * calculateBarHeight() and only then grabs or renders, because painting uses the heights from the
 * last calculation. The helpers in the unnamed namespace turn a named fill and a row into an
 * expected colour, and the data tables say which fill belongs to which rows.
 */
#include "hvrppmmeter.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// What a band of rows should show; the gradients are checked at each row's centre.
enum class Fill { MinColor, MaxColor, MinBackground, MaxBackground, BarGradient, BackgroundGradient };

// A run of rows sharing one fill. Both ends are inclusive, so {9, 9, ...} is a single row and the
// next band has to start at last + 1.
struct Band
{
    int first;
    int last;
    Fill fill;
};

using Bands = QVector<Band>;

// Largest difference allowed per colour channel, on the 0 to 255 scale. It absorbs rounding
// differences between the painter's blending and mix().
const int Tolerance = 3;

// Blends each channel, alpha included, and rounds to the nearest integer: t = 0 gives `from`, t =
// 1 gives `to`.
QColor mix(const QColor &from, const QColor &to, double t)
{
    auto channel = [t](int a, int b) { return int(std::lround(a + t * (b - a))); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()), channel(from.alpha(), to.alpha()));
}

// Linear from stop 0 at row `half` to stop 1 at row 0, padded below the middle.
QColor gradientAt(const QColor &stop0, const QColor &stop1, int half, int row)
{
    // Sampling at row + 0.5 means neither stop is hit exactly. With half = 208, row 0 gives 207.5
    // / 208 = 0.998 and row 207 gives 0.5 / 208 = 0.002; from row 208 down the value is negative
    // and the clamp holds it at stop 0.
    const double t = std::clamp((half - (row + 0.5)) / half, 0.0, 1.0);
    return mix(stop0, stop1, t);
}

// Colours are read from the meter under test, so the tables don't depend on its palette. Only the
// two gradient fills use `half` and `row`.
QColor expectedColour(const HVRPPMMeter &meter, Fill fill, int half, int row)
{
    switch (fill) {
    case Fill::MinColor:
        return meter.minColor();
    case Fill::MaxColor:
        return meter.maxColor();
    case Fill::MinBackground:
        return meter.minBackgroundColor();
    case Fill::MaxBackground:
        return meter.maxBackgroundColor();
    case Fill::BarGradient:
        return gradientAt(meter.minColor(), meter.maxColor(), half, row);
    case Fill::BackgroundGradient:
        return gradientAt(meter.minBackgroundColor(), meter.maxBackgroundColor(), half, row);
    }
    return QColor();
}

// A translucent colour drawn over an opaque one.
QColor over(const QColor &top, const QColor &below)
{
    // The top colour is rebuilt without its alpha, which serves as the blend factor instead, so
    // the result stays opaque. For example (0, 64, 0) at alpha 128 over (0, 0, 255) gives (0, 32,
    // 127).
    return mix(below, QColor(top.red(), top.green(), top.blue()), top.alphaF());
}

// Alpha is not compared, so two colours that differ only in opacity count as close.
bool close(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= Tolerance && std::abs(a.green() - b.green()) <= Tolerance
        && std::abs(a.blue() - b.blue()) <= Tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Every pixel of the row, all columns, close to the expected colour.
bool rowIs(const QImage &image, int row, const QColor &expected, QString *failure)
{
    // Stops at the first bad pixel and describes it in `failure`, which is left untouched when the
    // whole row matches.
    for (int x = 0; x < image.width(); ++x) {
        const QColor actual = image.pixelColor(x, row);
        if (!close(actual, expected)) {
            *failure = QStringLiteral("row %1 column %2: %3, expected %4")
                           .arg(row).arg(x).arg(describe(actual), describe(expected));
            return false;
        }
    }
    return true;
}

int halfOf(int height)
{
    // Rounds up, so the centre row of an odd height belongs to the upper, gradient half: 415 gives
    // 208, making row 207 the last one above the split, while 20 gives 10.
    return (height + 1) / 2;
}

void writePicture(const QString &path, QSize size, const QColor &colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    // QVERIFY returns only from this helper. After a failed save the calling test is marked as
    // failed but still runs on.
    QVERIFY(picture.save(path, "PNG"));
}


} // namespace

// Lets the band list be stored in a test data column and fetched again. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Bands)

class TestMeterPaint : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test and takes its rows from the slot of the same name
    // ending in _data.
    void rows_data();
    void rows();
    void translucentBackground_data();
    void translucentBackground();
    void pictureUnscaledAtTopLeft();
    void oldHeightsUntilRecompute();
};

void TestMeterPaint::rows_data()
{
    // QFETCH looks columns up by name and type, so these must agree with rows(). `bar` and `zero`
    // are expected heights in pixels, not row numbers.
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("mindB");
    QTest::addColumn<double>("maxdB");
    QTest::addColumn<bool>("din");
    QTest::addColumn<double>("level");
    QTest::addColumn<bool>("gradientBackground");
    QTest::addColumn<bool>("gradientForground");
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("zero");
    QTest::addColumn<Bands>("bands");

    QTest::newRow("worked example, 415 high")
        << 415 << -50.0 << 5.0 << true << 0.0 << true << true << 345 << 345
        << Bands{{0, 70, Fill::BackgroundGradient}, {71, 207, Fill::BarGradient}, {208, 414, Fill::MinColor}};
    // For an odd height the gradient part starts one row below H - bar.
    QTest::newRow("odd height 101")
        << 101 << -50.0 << 5.0 << true << 0.0 << true << true << 83 << 83
        << Bands{{0, 18, Fill::BackgroundGradient}, {19, 50, Fill::BarGradient}, {51, 100, Fill::MinColor}};
    QTest::newRow("empty bar")
        << 415 << -50.0 << 5.0 << true << -50.0 << true << true << 0 << 345
        << Bands{{0, 207, Fill::BackgroundGradient}, {208, 414, Fill::MinBackground}};
    // With the DIN curve off, heights are linear and truncated: (-18 + 50) / 55 * 20 = 11.6 gives
    // a bar of 11, whose top is row 20 - 11 = 9. The 0 dB point is 50 / 55 * 20 = 18.2, so 18.
    QTest::newRow("bar one above the middle")
        << 20 << -50.0 << 5.0 << false << -18.0 << true << true << 11 << 18
        << Bands{{0, 8, Fill::BackgroundGradient}, {9, 9, Fill::BarGradient}, {10, 19, Fill::MinColor}};
    // The solid part reaches two rows above the middle; the gradient is drawn over it.
    QTest::newRow("gradient covers the solid overlap")
        << 20 << -50.0 << 5.0 << false << -8.0 << true << true << 15 << 18
        << Bands{{0, 4, Fill::BackgroundGradient}, {5, 9, Fill::BarGradient}, {10, 19, Fill::MinColor}};
    // The bar's top is row 415 - 385 = 30 and 0 dB is at row 415 - 345 = 70, so rows 30 to 69 are
    // the part of the bar above 0 dB.
    QTest::newRow("gradient off, split at 0 dB")
        << 415 << -50.0 << 5.0 << true << 3.0 << true << false << 385 << 345
        << Bands{{0, 29, Fill::BackgroundGradient}, {30, 69, Fill::MaxColor}, {70, 414, Fill::MinColor}};
    QTest::newRow("gradient off, bar at 0 dB")
        << 415 << -50.0 << 5.0 << true << 0.0 << true << false << 345 << 345
        << Bands{{0, 69, Fill::BackgroundGradient}, {70, 414, Fill::MinColor}};
    QTest::newRow("solid background split at 0 dB")
        << 415 << -50.0 << 5.0 << true << -20.0 << false << false << 147 << 345
        << Bands{{0, 69, Fill::MaxBackground}, {70, 267, Fill::MinBackground}, {268, 414, Fill::MinColor}};
    QTest::newRow("solid background, linear, gradient bar")
        << 415 << -50.0 << 5.0 << false << -10.0 << false << true << 301 << 377
        << Bands{{0, 37, Fill::MaxBackground}, {38, 114, Fill::MinBackground},
                 {115, 207, Fill::BarGradient}, {208, 414, Fill::MinColor}};
    // The 0 dB height is not limited to the meter. Here -4 lies below the bottom edge, so all rows
    // are above 0 dB; in the next case 29 exceeds the 20 rows, so all are below it.
    QTest::newRow("solid background, scale above 0 dB")
        << 20 << 5.0 << 20.0 << true << 0.0 << false << false << 0 << -4
        << Bands{{0, 19, Fill::MaxBackground}};
    QTest::newRow("solid background, scale below 0 dB")
        << 20 << -50.0 << -10.0 << true << -50.0 << false << false << 0 << 29
        << Bands{{0, 19, Fill::MinBackground}};
    // A span this thin puts the 0 dB point at the far end of int below the meter.
    QTest::newRow("zeroRowOverflowNearDegenerateScale")
        << 20 << 1.0 << 1.000000001 << true << 1.0 << false << false << 0 << std::numeric_limits<int>::min()
        << Bands{{0, 19, Fill::MaxBackground}};
}

void TestMeterPaint::rows()
{
    QFETCH(int, height);
    QFETCH(double, mindB);
    QFETCH(double, maxdB);
    QFETCH(bool, din);
    QFETCH(double, level);
    QFETCH(bool, gradientBackground);
    QFETCH(bool, gradientForground);
    QFETCH(int, bar);
    QFETCH(int, zero);
    QFETCH(Bands, bands);

    HVRPPMMeter meter;
    meter.resize(12, height);
    meter.setMindBPosition(mindB);
    meter.setMaxdBPosition(maxdB);
    meter.setDINCurve(din);
    meter.setGradientBackground(gradientBackground);
    meter.setGradientForground(gradientForground);
    meter.dBValue = level;
    meter.calculateBarHeight();
    // Checking the heights first separates an error in the level calculation from one in the
    // painting.
    QCOMPARE(meter.barHeightPixels(), bar);
    QCOMPARE(meter.zeroHeightPixels(), zero);

    const QImage image = meter.grab().toImage();
    // A grab follows the device pixel ratio, so this also makes sure that one image row is one
    // widget row before rows are indexed.
    QCOMPARE(image.size(), QSize(12, height));

    int covered = 0;
    for (const Band &band : bands) {
        // Together with the final check on `covered`, this proves that the bands leave no gap,
        // don't overlap and end at the last row, so no row goes untested.
        QCOMPARE(band.first, covered);
        for (int row = band.first; row <= band.last; ++row) {
            QString failure;
            QVERIFY2(rowIs(image, row, expectedColour(meter, band.fill, halfOf(height), row), &failure),
                     qPrintable(failure));
        }
        covered = band.last + 1;
    }
    QCOMPARE(covered, height);
}

void TestMeterPaint::translucentBackground_data()
{
    // Alpha applies to both background colours. At 0 the expected colour is exactly that of the
    // picture.
    QTest::addColumn<int>("alpha");
    QTest::addColumn<bool>("gradientBackground");

    QTest::newRow("half transparent gradient") << 128 << true;
    QTest::newRow("half transparent solid") << 128 << false;
    QTest::newRow("mostly transparent gradient") << 40 << true;
    QTest::newRow("fully transparent") << 0 << true;
}

void TestMeterPaint::translucentBackground()
{
    QFETCH(int, alpha);
    QFETCH(bool, gradientBackground);

    const int height = 415;
    const QColor pictureColour(0, 0, 255);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    writePicture(temp.filePath(QStringLiteral("meter.png")), QSize(12, height), pictureColour);
    ScopedEnv env("LEVMARK_TEST_SKIN", temp.path().toLatin1());

    HVRPPMMeter meter;
    meter.resize(12, height);
    meter.setSkinEnvironmentVariable(QStringLiteral("LEVMARK_TEST_SKIN"));
    meter.setPPMMeterBackgroundFileName(QStringLiteral("meter.png"));
    // Confirms that the picture was found through the environment variable and loaded; otherwise a
    // missing file would only show up as wrong colours further down.
    QVERIFY(!meter.background().isNull());
    meter.setMinBackgroundColor(QColor(0, 64, 0, alpha));
    meter.setMaxBackgroundColor(QColor(64, 0, 0, alpha));
    meter.setGradientBackground(gradientBackground);
    meter.setGradientForground(true);
    meter.dBValue = -20.0;
    meter.calculateBarHeight();
    // No scale is set in this test, so these values also depend on the meter's defaults giving the
    // same heights as the -20 dB case in rows_data().
    QCOMPARE(meter.barHeightPixels(), 147);
    QCOMPARE(meter.zeroHeightPixels(), 345);

    const QImage image = meter.grab().toImage();
    const int half = halfOf(height);
    // The bar starts at row 415 - 147 = 268, below the middle at 208. It is therefore plain
    // minColor() even with its gradient on, and rows 208 to 267 show the flat lower part of the
    // background.
    const int barTop = height - meter.barHeightPixels();
    const int zeroRow = height - meter.zeroHeightPixels();
    for (int row = 0; row < height; ++row) {
        QColor expected;
        if (row >= barTop)
            expected = meter.minColor(); // the opaque bar hides both
        else if (gradientBackground)
            expected = over(expectedColour(meter, row < half ? Fill::BackgroundGradient : Fill::MinBackground, half, row),
                            pictureColour);
        else
            expected = over(row < zeroRow ? meter.maxBackgroundColor() : meter.minBackgroundColor(), pictureColour);
        QString failure;
        QVERIFY2(rowIs(image, row, expected, &failure), qPrintable(failure));
    }
}

void TestMeterPaint::pictureUnscaledAtTopLeft()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    writePicture(temp.filePath(QStringLiteral("small.png")), QSize(5, 7), Qt::blue);
    ScopedEnv env("LEVMARK_TEST_SKIN", temp.path().toLatin1());

    HVRPPMMeter meter;
    meter.resize(12, 40);
    meter.setSkinEnvironmentVariable(QStringLiteral("LEVMARK_TEST_SKIN"));
    meter.setPPMMeterBackgroundFileName(QStringLiteral("small.png"));
    meter.setMinBackgroundColor(Qt::transparent);
    meter.setMaxBackgroundColor(Qt::transparent);
    meter.calculateBarHeight();

    // The meter paints opaquely, so whatever lies under it stays where nothing is drawn.
    QImage image(12, 40, QImage::Format_ARGB32_Premultiplied);
    // White marks the pixels that the meter leaves alone, which is why this test renders onto a
    // prepared image instead of grabbing.
    image.fill(Qt::white);
    meter.render(&image);
    // The 5 by 7 picture ends at pixel (4, 6). Its neighbours to the right and below must stay
    // white, which rules out scaling and tiling; the far corner also needs the bar to be empty at
    // the default level.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(4, 6), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(5, 6), QColor(Qt::white));
    QCOMPARE(image.pixelColor(4, 7), QColor(Qt::white));
    QCOMPARE(image.pixelColor(11, 39), QColor(Qt::white));
}

void TestMeterPaint::oldHeightsUntilRecompute()
{
    HVRPPMMeter meter;
    meter.resize(12, 415);
    meter.dBValue = 0.0;
    meter.calculateBarHeight();
    const QImage din = meter.grab().toImage();
    QString failure;
    // On the DIN curve the bar is 345 high, so row 70 is its top and row 69 must already differ.
    // Checking both sides pins the edge to one row.
    QVERIFY2(rowIs(din, 70, meter.minColor(), &failure), qPrintable(failure));
    QVERIFY(!rowIs(din, 69, meter.minColor(), &failure));

    meter.setDINCurve(false);
    // Changing the curve alone must not move anything: the repaint has to be identical to the
    // earlier image until the heights are calculated again.
    QCOMPARE(meter.grab().toImage(), din);

    QVERIFY(meter.calculateBarHeight());
    const QImage linear = meter.grab().toImage();
    // The linear height for 0 dB is 377, which moves the top edge up to row 415 - 377 = 38.
    QVERIFY2(rowIs(linear, 38, meter.minColor(), &failure), qPrintable(failure));
    QVERIFY(!rowIs(linear, 37, meter.minColor(), &failure));
}

// Because the Q_OBJECT class is defined in a .cpp file, its moc output is included at the end,
// after the full class definition.
LEVMARK_TEST_MAIN(TestMeterPaint)
#include "tst_meterpaint.moc"
