#include "hvrppmmeter.h"
#include "meterpainting.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QPainter>
#include <QSet>
#include <QTemporaryDir>

// The meter copies prepared rows instead of drawing its fills. Whatever the size,
// colours, switches, scale and bar height, the copy must be the very pixels the fills
// draw; the fills themselves are checked against the expected colours in
// tst_meterpaint.

namespace {

struct Colours
{
    QColor min;
    QColor max;
    QColor minBackground;
    QColor maxBackground;
};

const QColor Beneath(200, 0, 200); // what lies under the meter before it paints

QImage blank(const QSize &size, QImage::Format format)
{
    QImage image(size, format);
    image.fill(Beneath);
    return image;
}

QImage painted(HVRPPMMeter &meter, QImage::Format format)
{
    QImage image = blank(meter.size(), format);
    meter.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The meter as its fills draw it, the way every meter was painted before.
QImage drawnByFills(const HVRPPMMeter &meter, QImage::Format format)
{
    QImage image = blank(meter.size(), format);
    QPainter painter(&image);
    paintMeterFills(painter, meter.look(), meter.size(), meter.barHeightPixels(), meter.zeroHeightPixels(),
                    meter.background());
    return image;
}

bool samePicture(HVRPPMMeter &meter, QString *failure)
{
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        const QString difference = firstDifference(painted(meter, format), drawnByFills(meter, format),
                                                   QStringLiteral("drawn by fills"));
        if (!difference.isEmpty()) {
            *failure = QStringLiteral("bar %1, zero %2, format %3: %4")
                           .arg(meter.barHeightPixels()).arg(meter.zeroHeightPixels()).arg(int(format))
                           .arg(difference);
            return false;
        }
    }
    return true;
}

void apply(HVRPPMMeter &meter, const Colours &colours)
{
    meter.setMinColor(colours.min);
    meter.setMaxColor(colours.max);
    meter.setMinBackgroundColor(colours.minBackground);
    meter.setMaxBackgroundColor(colours.maxBackground);
}

} // namespace

Q_DECLARE_METATYPE(Colours)

class TestMeterStrips : public QObject
{
    Q_OBJECT

private slots:
    void everyBarHeightAsTheFillsDrawIt_data();
    void everyBarHeightAsTheFillsDrawIt();
    void changesAfterAPaintShowAtOnce_data();
    void changesAfterAPaintShowAtOnce();
    void aMovingBarReusesTheRows();
    void scaledScreenAsTheFillsDrawIt();
    void repaintingTheMovedRowsShowsTheBar_data();
    void repaintingTheMovedRowsShowsTheBar();
    void moreThanTheBarRepaintsEverything();
    void rowsBetweenTwoBarsAreTheRowsThatDiffer();
};

void TestMeterStrips::everyBarHeightAsTheFillsDrawIt_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Colours>("colours");
    QTest::addColumn<bool>("gradientBackground");
    QTest::addColumn<bool>("gradientBar");
    QTest::addColumn<bool>("live");
    QTest::addColumn<double>("mindB");
    QTest::addColumn<double>("maxdB");
    QTest::addColumn<bool>("din");

    const Colours defaults{QColor(0, 255, 0), QColor(255, 0, 0), QColor(0, 64, 0), QColor(64, 0, 0)};
    const Colours custom{QColor(30, 144, 255), QColor(255, 215, 0), QColor(10, 10, 40), QColor(90, 20, 70)};
    const Colours translucentBar{QColor(0, 255, 0, 100), QColor(255, 0, 0, 180), QColor(0, 64, 0),
                                 QColor(64, 0, 0)};
    // Drawn, not copied: what lies beneath shows through.
    const Colours translucentBackground{QColor(0, 255, 0), QColor(255, 0, 0), QColor(0, 64, 0, 128),
                                        QColor(64, 0, 0, 40)};

    const struct
    {
        const char *name;
        Colours colours;
    } palettes[] = {{"defaults", defaults}, {"custom", custom}, {"translucent bar", translucentBar},
                    {"translucent background", translucentBackground}};
    const QList<QSize> sizes = {QSize(12, 415), QSize(22, 772), QSize(12, 101), QSize(3, 4), QSize(1, 1)};

    for (const QSize &size : sizes) {
        for (const auto &palette : palettes) {
            for (int style = 0; style < 4; ++style) {
                const bool gradientBackground = style & 1;
                const bool gradientBar = style & 2;
                for (bool live : {true, false}) {
                    QTest::addRow("%dx%d %s, %s background, %s bar%s", size.width(), size.height(), palette.name,
                                  gradientBackground ? "gradient" : "solid", gradientBar ? "gradient" : "two-colour",
                                  live ? "" : ", not live")
                        << size << palette.colours << gradientBackground << gradientBar << live << -50.0 << 5.0
                        << true;
                }
            }
        }
    }
    // Scales that move the 0 dB point to the edges and beyond, on both curves.
    const struct
    {
        const char *name;
        double mindB;
        double maxdB;
        bool din;
    } scales[] = {{"linear", -50.0, 5.0, false},
                  {"inverted", 0.0, -10.0, true},
                  {"above 0 dB", 5.0, 20.0, true},
                  {"below 0 dB", -50.0, -10.0, false},
                  {"degenerate", 3.0, 3.0, true},
                  // A span this thin puts the 0 dB point at the far end of int.
                  {"near-degenerate", 1.0, 1.000000001, true},
                  {"near-degenerate linear", 1.0, 1.000000001, false}};
    for (const auto &scale : scales) {
        for (int style = 0; style < 4; ++style) {
            const bool gradientBackground = style & 1;
            const bool gradientBar = style & 2;
            QTest::addRow("12x101 %s scale, %s background, %s bar", scale.name,
                          gradientBackground ? "gradient" : "solid", gradientBar ? "gradient" : "two-colour")
                << QSize(12, 101) << defaults << gradientBackground << gradientBar << true << scale.mindB
                << scale.maxdB << scale.din;
        }
    }
}

// The level sweeps the scale finely enough that the bar takes every height it can.
void TestMeterStrips::everyBarHeightAsTheFillsDrawIt()
{
    QFETCH(QSize, size);
    QFETCH(Colours, colours);
    QFETCH(bool, gradientBackground);
    QFETCH(bool, gradientBar);
    QFETCH(bool, live);
    QFETCH(double, mindB);
    QFETCH(double, maxdB);
    QFETCH(bool, din);

    HVRPPMMeter meter;
    meter.resize(size);
    apply(meter, colours);
    meter.setGradientBackground(gradientBackground);
    meter.setGradientForground(gradientBar);
    meter.setSignalLive(live);
    meter.setMindBPosition(mindB);
    meter.setMaxdBPosition(maxdB);
    meter.setDINCurve(din);

    // Tall meters: every height near the edge rows, and a sample of the rest.
    const int h = size.height();
    const int half = (h + 1) / 2;
    auto worthPainting = [&](int bar) {
        for (int edge : {0, half, half + 2, h})
            if (qAbs(bar - edge) <= 3)
                return true;
        return h <= 120 || bar % 11 == 0;
    };

    const double low = qMin(mindB, maxdB);
    const double high = qMax(mindB, maxdB);
    const int steps = 4 * size.height() + 8;
    QSet<int> heights;
    for (int i = 0; i <= steps; ++i) {
        meter.dBValue = low + (high - low) * i / steps;
        meter.calculateBarHeight();
        if (heights.contains(meter.barHeightPixels()))
            continue;
        heights.insert(meter.barHeightPixels());
        if (!worthPainting(meter.barHeightPixels()))
            continue;
        QString failure;
        QVERIFY2(samePicture(meter, &failure), qPrintable(failure));
    }

    // The rows where the bar's parts meet were among them.
    if (high > low && mindB == -50.0) {
        for (int edge : {0, half, half + 1, half + 2, h - 1})
            QVERIFY2(edge > h || edge < 0 || heights.contains(edge), qPrintable(QString::number(edge)));
    }
}

void TestMeterStrips::changesAfterAPaintShowAtOnce_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"resize", "min colour", "max colour", "same max colour", "min background",
                               "max background", "gradient background off", "two-colour bar", "not live",
                               "scale", "linear with recompute", "solid background, linear with recompute",
                               "translucent background with picture"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

// Each change is painted at once, from rows built for it, never from the old ones.
void TestMeterStrips::changesAfterAPaintShowAtOnce()
{
    QFETCH(QString, change);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QImage picture(12, 415, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(temp.filePath(QStringLiteral("meter.png"))));
    ScopedEnv env("LEVMARK_TEST_SKIN", temp.path().toLatin1());

    HVRPPMMeter meter;
    meter.resize(12, 415);
    meter.setGradientForground(true);
    // The 0 dB point is drawn only where the background is solid.
    meter.setGradientBackground(!change.startsWith(QLatin1String("solid background")));
    meter.setSkinEnvironmentVariable(QStringLiteral("LEVMARK_TEST_SKIN"));
    meter.setPPMMeterBackgroundFileName(QStringLiteral("meter.png"));
    meter.dBValue = -2.0;
    meter.calculateBarHeight();
    QString failure;
    QVERIFY2(samePicture(meter, &failure), qPrintable(failure));
    const QImage before = painted(meter, QImage::Format_RGB32);

    if (change == QLatin1String("resize")) {
        meter.resize(14, 300);
        meter.calculateBarHeight();
    } else if (change == QLatin1String("min colour")) {
        meter.setMinColor(QColor(0, 200, 255));
    } else if (change == QLatin1String("max colour")) {
        meter.setMaxColor(QColor(255, 255, 0));
    } else if (change == QLatin1String("same max colour")) {
        meter.setMaxColor(meter.maxColor());
    } else if (change == QLatin1String("min background")) {
        meter.setMinBackgroundColor(QColor(0, 0, 90));
    } else if (change == QLatin1String("max background")) {
        meter.setMaxBackgroundColor(QColor(90, 90, 0));
    } else if (change == QLatin1String("gradient background off")) {
        meter.setGradientBackground(false);
    } else if (change == QLatin1String("two-colour bar")) {
        meter.setGradientForground(false);
    } else if (change == QLatin1String("not live")) {
        meter.setSignalLive(false);
    } else if (change == QLatin1String("scale")) {
        meter.setMaxdBPosition(15.0);
        meter.calculateBarHeight();
    } else if (change.endsWith(QLatin1String("linear with recompute"))) {
        meter.setDINCurve(false);
        meter.calculateBarHeight();
    } else if (change == QLatin1String("translucent background with picture")) {
        meter.setMinBackgroundColor(QColor(0, 64, 0, 100));
        meter.setMaxBackgroundColor(QColor(64, 0, 0, 100));
    }

    QVERIFY2(samePicture(meter, &failure), qPrintable(failure));
    QCOMPARE(painted(meter, QImage::Format_RGB32) == before, change == QLatin1String("same max colour"));
}

// A fall-back tick only moves the bar: nothing is rebuilt, the rows are copied.
void TestMeterStrips::aMovingBarReusesTheRows()
{
    HVRPPMMeter meter;
    meter.resize(22, 772);
    meter.setGradientForground(true);
    meter.setGradientBackground(false);
    meter.calculateBarHeight();
    QImage image = blank(meter.size(), QImage::Format_RGB32);
    meter.render(&image);
    const int builds = meter.stripBuilds();
    for (double level = 5.0; level > -50.0; level -= 0.5) {
        meter.dBValue = level;
        meter.calculateBarHeight();
        meter.render(&image);
    }
    QCOMPARE(meter.stripBuilds(), builds);

    meter.resize(22, 700);
    meter.render(&image);
    QCOMPARE(meter.stripBuilds(), builds + 1);
}

// A screen at twice the pixels gets the fills at its own scale, not rows blown up.
void TestMeterStrips::scaledScreenAsTheFillsDrawIt()
{
    HVRPPMMeter meter;
    meter.resize(12, 101);
    meter.setGradientForground(true);
    meter.dBValue = -1.0;
    meter.calculateBarHeight();
    QImage image(24, 202, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    QImage reference = image;
    image.fill(Beneath);
    reference.fill(Beneath);
    meter.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    {
        QPainter painter(&reference);
        paintMeterFills(painter, meter.look(), meter.size(), meter.barHeightPixels(), meter.zeroHeightPixels());
    }
    const QString difference = firstDifference(image, reference, QStringLiteral("drawn by fills"));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMeterStrips::repaintingTheMovedRowsShowsTheBar_data()
{
    QTest::addColumn<bool>("gradientBackground");
    QTest::addColumn<bool>("gradientBar");
    QTest::newRow("gradient bar, as in the window") << true << true;
    QTest::newRow("two-colour bar over a solid background") << false << false;
    QTest::newRow("gradient bar over a solid background") << false << true;
}

// The window repaints only the rows a tick moved: rises, falls across the middle and
// the 0 dB point, and a picture of the meter taken in between, leave the screen showing
// what a paint of the whole meter shows.
void TestMeterStrips::repaintingTheMovedRowsShowsTheBar()
{
    QFETCH(bool, gradientBackground);
    QFETCH(bool, gradientBar);

    QWidget window;
    window.resize(40, 140);
    auto *meter = new HVRPPMMeter(&window);
    meter->setGeometry(10, 10, 12, 101);
    meter->setGradientBackground(gradientBackground);
    meter->setGradientForground(gradientBar);
    // Laid out as the window lays its meters out: heights first, then shown.
    meter->calculateBarHeight();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    flushPaints();

    const QList<double> levels = {-50.0, 5.0, 4.9, 0.0, -3.0, -20.0, -19.0, -30.0, 2.0, -50.0, -6.0, -6.1};
    for (int i = 0; i < levels.size(); ++i) {
        meter->dBValue = levels.at(i);
        if (meter->calculateBarHeight()) {
            // A picture of the meter at its new height is not what the screen shows.
            if (i == 5)
                meter->grab();
            const QRect rows = meter->rowsToRepaint();
            QVERIFY2(!rows.isEmpty(), qPrintable(QString::number(levels.at(i))));
            QVERIFY(rows.height() < meter->height() || i == 1 || i == 9);
            meter->update(rows);
        }
        flushPaints();
        const QString difference = screenDifference(window, QStringLiteral("drawn by fills"));
        QVERIFY2(difference.isEmpty(), qPrintable(QString::number(levels.at(i)) + QLatin1String(" dB: ") + difference));
    }
    QCOMPARE(meter->rowsToRepaint(), QRect());
}

void TestMeterStrips::moreThanTheBarRepaintsEverything()
{
    HVRPPMMeter meter;
    meter.resize(12, 101);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    flushPaints();
    QCOMPARE(meter.rowsToRepaint(), QRect());
    meter.setSignalLive(false);
    QCOMPARE(meter.rowsToRepaint(), meter.rect());
    flushPaints();
    QCOMPARE(meter.rowsToRepaint(), QRect());
    meter.resize(12, 120);
    QCOMPARE(meter.rowsToRepaint(), meter.rect());
}

// Against a row-by-row comparison, over heights odd and even and every pair of bars.
void TestMeterStrips::rowsBetweenTwoBarsAreTheRowsThatDiffer()
{
    for (int height : {1, 2, 3, 4, 7, 20, 101}) {
        const QSize size(12, height);
        for (bool gradientBar : {true, false}) {
            MeterLook look;
            look.gradientBar = gradientBar;
            for (int a = 0; a <= height; ++a) {
                for (int b = 0; b <= height; ++b) {
                    int first = height;
                    int last = -1;
                    for (int row = 0; row < height; ++row) {
                        if (meterRowFills(look, size, a, row) != meterRowFills(look, size, b, row)) {
                            first = qMin(first, row);
                            last = row;
                        }
                    }
                    const QPair<int, int> rows = meterRowsBetween(look, size, a, b);
                    const QString pair = QStringLiteral("%1 high: %2 to %3").arg(height).arg(a).arg(b);
                    if (last < first)
                        QVERIFY2(rows.first > rows.second, qPrintable(pair));
                    else
                        QCOMPARE(rows, qMakePair(first, last));
                }
            }
        }
    }
}

LEVMARK_TEST_MAIN(TestMeterStrips)
#include "tst_meterstrips.moc"
