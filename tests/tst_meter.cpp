/*
 * Checks a level meter widget from outside: its defaults, how a dB level becomes a bar height in
 * pixels, which property writes cause a repaint, and how its background picture is located and
 * loaded. Most tests follow one path: build a meter, set its size, scale and level, call
 * calculateBarHeight(), then read the pixel heights back. That call matters, because the heights
 * are a stored result which setters and resizing leave alone. Table-driven tests take their rows
 * from the function with the same name plus _data. The picture tests work through environment
 * variables and temporary folders, so they change state of the whole process.
 */
#include "hvrppmmeter.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QMetaProperty>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

// NaN compares unequal even to itself, so code that checks for it needs std::isnan rather than ==.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Lets every pending update request run to its paint.
void settle()
{
    // Handling one event can post another, such as an update request that leads to a paint, so the
    // queue is drained several times instead of once.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// QVERIFY returns from this helper alone: a failed save marks the running test as failed, but the
// calling test function carries on.
void writePicture(const QString &path, const char *format, QColor colour)
{
    // The sides differ so that a size check would also notice swapped width and height.
    QImage picture(3, 5, QImage::Format_RGB32);
    picture.fill(colour);
    // The format is passed explicitly because QImage::save() otherwise derives it from the file
    // suffix, and one caller uses a suffix that names no picture format.
    QVERIFY(picture.save(path, format));
}


} // namespace

// Qt Test runs the private slots as tests, so a new test must be declared there. A slot ending in
// _data is not run as a test itself; it fills the table for its partner, which then runs once per
// row. Column names and types must match the QFETCH lines of the partner.
class TestMeter : public QObject
{
    Q_OBJECT

private slots:
    void freshMeter();
    void defaultScaleConstants();
    void heightTable_data();
    void heightTable();
    void topOfScale_data();
    void topOfScale();
    void clampSticks_data();
    void clampSticks();
    void degenerateScale_data();
    void degenerateScale();
    void recomputeResult_data();
    void recomputeResult();
    void settersKeepOldHeights();
    void repaintRequests_data();
    void repaintRequests();
    void recomputeDoesNotRepaint();
    void backgroundPath_data();
    void backgroundPath();
    void backgroundLoads_data();
    void backgroundLoads();
    void failedReloadDropsPicture_data();
    void failedReloadDropsPicture();
};

// Pins the state of a meter nobody has configured, including the names and order of its
// properties. Changing a default or adding a property means updating this test.
void TestMeter::freshMeter()
{
    HVRPPMMeter meter;
    QCOMPARE(meter.metaObject()->className(), "HVRPPMMeter");

    const QList<QByteArray> expected = {
        "dBPosition", "MindBPosition", "MaxdBPosition", "ReleasePerSecond", "DINCurve",
        "GradientBackground", "GradientForground", "MaxColor", "MinColor",
        "MaxBackgroundColor", "MinBackgroundColor", "SkinEnvironmentVariable",
        "PPMMeterBackgroundFileName"};
    const QMetaObject *mo = meter.metaObject();
    QList<QByteArray> declared;
    // Starting at propertyOffset() leaves out the properties inherited from the base classes, so
    // only the meter's own are compared, in declaration order.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        declared << mo->property(i).name();
    QCOMPARE(declared, expected);

    QCOMPARE(meter.dBPosition(), -50.0);
    QCOMPARE(meter.mindBPosition(), -50.0);
    QCOMPARE(meter.maxdBPosition(), 5.0);
    QCOMPARE(meter.releasePerSecond(), 18.0);
    QVERIFY(meter.dinCurve());
    QVERIFY(meter.gradientBackground());
    QVERIFY(!meter.gradientForground());
    QCOMPARE(meter.maxColor(), QColor(255, 0, 0));
    QCOMPARE(meter.minColor(), QColor(0, 255, 0));
    QCOMPARE(meter.maxBackgroundColor(), QColor(64, 0, 0));
    QCOMPARE(meter.minBackgroundColor(), QColor(0, 64, 0));
    QCOMPARE(meter.maxColor().alpha(), 255);
    QVERIFY(meter.skinEnvironmentVariable().isEmpty());
    QVERIFY(meter.ppmMeterBackgroundFileName().isEmpty());

    QCOMPARE(meter.windowTitle(), QStringLiteral("PPM Meter"));
    QCOMPARE(meter.size(), QSize(16, 200));
    // With this attribute Qt does not erase the widget before a paint event, so the meter has to
    // cover its whole area itself.
    QVERIFY(meter.testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(meter.background().isNull());

    // Both heights stay 0 until the first calculateBarHeight().
    QCOMPARE(meter.barHeightPixels(), 0);
    QCOMPARE(meter.zeroHeightPixels(), 0);
    // The result reports on the bar only. At -50 dB the bar stays at 0, so the call returns false
    // although the zero mark moves from 0 to 166.
    QVERIFY(!meter.calculateBarHeight());
    QCOMPARE(meter.barHeightPixels(), 0);
    QCOMPARE(meter.zeroHeightPixels(), 166);
}

void TestMeter::defaultScaleConstants()
{
    // The cached defaults must be exactly what a recompute of the default scale gives.
    const MeterScale cached;
    const MeterScale computed = MeterScale::fromRange(-50.0, 5.0);
    // Plain == is used on purpose: QCOMPARE on doubles accepts small relative differences, while
    // these values must match to the last bit.
    QVERIFY(cached.dinBase == computed.dinBase);
    QVERIFY(cached.dinSpan == computed.dinSpan);
    QVERIFY(cached.linearSpan == computed.linearSpan);
    QVERIFY(cached.dinBase == 0.23713737056616552);
    QVERIFY(cached.dinSpan == 0.9176446141232928);
    // The linear span is the plain difference of the ends: 5 - (-50) = 55.
    QVERIFY(cached.linearSpan == 55.0);
}

// Each row gives a scale, a widget height, a curve and a level, with the expected pixel heights of
// the bar and of the 0 dB mark.
void TestMeter::heightTable_data()
{
    QTest::addColumn<double>("mindB");
    QTest::addColumn<double>("maxdB");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("din");
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("zero");

    // Levels run from -50 to 0 dB in steps of 10. Linear heights are 415 * (level + 50) / 55 with
    // the fraction cut off: -30 dB gives 150.9, hence 150. The DIN steps grow towards the top
    // instead, from 35 rows for the first 10 dB to 114 for the last.
    const int dinBars[] = {0, 35, 83, 147, 231, 345};
    const int linearBars[] = {0, 75, 150, 226, 301, 377};
    for (int i = 0; i < 6; ++i) {
        const double level = -50.0 + 10.0 * i;
        // The zero mark depends on scale, curve and height but not on the level, so it is the same
        // in each row of a curve. In the last row the level is 0 dB and the bar meets the mark.
        QTest::addRow("DIN %g dB", level) << -50.0 << 5.0 << 415 << true << level << dinBars[i] << 345;
        QTest::addRow("linear %g dB", level) << -50.0 << 5.0 << 415 << false << level << linearBars[i] << 377;
    }
    // The constants must follow a changed scale.
    QTest::newRow("DIN -40..0") << -40.0 << 0.0 << 400 << true << -20.0 << 143 << 400;
    // -20 dB is halfway up this scale, so the bar is 400 * 20 / 40 = 200. 0 dB is the top, which
    // puts the zero mark at the full height.
    QTest::newRow("linear -40..0") << -40.0 << 0.0 << 400 << false << -20.0 << 200 << 400;
    QTest::newRow("DIN -60..10") << -60.0 << 10.0 << 300 << true << -20.0 << 99 << 213;
    // The bar is 300 * 35 / 70 = 150, and the zero mark is 300 * 60 / 70 = 257.1, cut to 257.
    QTest::newRow("linear -60..10") << -60.0 << 10.0 << 300 << false << -25.0 << 150 << 257;
    // 27 * 0.1 = 2.7 over a span of 2.5: 1 without truncating the product first, 0 with it.
    QTest::newRow("linear truncates product first") << -50.0 << -47.5 << 27 << false << -49.9 << 0 << 540;
}

void TestMeter::heightTable()
{
    QFETCH(double, mindB);
    QFETCH(double, maxdB);
    QFETCH(int, height);
    QFETCH(bool, din);
    QFETCH(double, level);
    QFETCH(int, bar);
    QFETCH(int, zero);

    HVRPPMMeter meter;
    meter.resize(16, height);
    meter.setMaxdBPosition(maxdB);
    meter.setMindBPosition(mindB);
    meter.setDINCurve(din);
    // The level is written straight to the field, past setdBPosition(), so the height is worked
    // out from exactly this value.
    meter.dBValue = level;
    meter.calculateBarHeight();
    QCOMPARE(meter.barHeightPixels(), bar);
    QCOMPARE(meter.zeroHeightPixels(), zero);
}

void TestMeter::topOfScale_data()
{
    QTest::addColumn<bool>("din");
    QTest::addColumn<int>("height");
    QTest::newRow("DIN 415") << true << 415;
    QTest::newRow("DIN 200") << true << 200;
    QTest::newRow("linear 415") << false << 415;
    QTest::newRow("linear 200") << false << 200;
}

// A level at the upper end of the default scale, 5 dB, must fill the meter. The bar starts at 0,
// so the recompute must also report a change.
void TestMeter::topOfScale()
{
    QFETCH(bool, din);
    QFETCH(int, height);

    HVRPPMMeter meter;
    meter.resize(16, height);
    meter.setDINCurve(din);
    meter.dBValue = 5.0;
    QVERIFY(meter.calculateBarHeight());
    if (din) {
        // Rounding of the cached constants may leave the DIN bar one row short.
        QVERIFY2(meter.barHeightPixels() == height || meter.barHeightPixels() == height - 1,
                 qPrintable(QString::number(meter.barHeightPixels())));
    } else {
        // The linear curve gets no such allowance: height * 55 / 55 comes out exact.
        QCOMPARE(meter.barHeightPixels(), height);
    }
}

void TestMeter::clampSticks_data()
{
    QTest::addColumn<double>("mindB");
    QTest::addColumn<double>("maxdB");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("stored");

    QTest::newRow("below the floor") << -50.0 << 5.0 << -60.0 << -50.0;
    QTest::newRow("above the top") << -50.0 << 5.0 << 12.0 << 5.0;
    QTest::newRow("inside") << -50.0 << 5.0 << -20.0 << -20.0;
    // A NaN level must leave the meter at -50, which is both the starting level and the floor of
    // this scale.
    QTest::newRow("nanLevelDropped") << -50.0 << 5.0 << NaN << -50.0;
    // With the ends swapped, the maximum wins whatever the level. For example, -20 is first raised
    // to the minimum 0 and then lowered to the maximum -10; applying the limits the other way
    // round would end at 0.
    QTest::newRow("inverted, below both") << 0.0 << -10.0 << -20.0 << -10.0;
    QTest::newRow("inverted, between") << 0.0 << -10.0 << -5.0 << -10.0;
    QTest::newRow("inverted, above both") << 0.0 << -10.0 << 5.0 << -10.0;
}

void TestMeter::clampSticks()
{
    QFETCH(double, mindB);
    QFETCH(double, maxdB);
    QFETCH(double, level);
    QFETCH(double, stored);

    HVRPPMMeter meter;
    meter.resize(16, 415);
    meter.setMindBPosition(mindB);
    meter.setMaxdBPosition(maxdB);
    meter.setdBPosition(level);
    meter.calculateBarHeight();
    // The property and the public field must agree once the level has been limited.
    QCOMPARE(meter.dBPosition(), stored);
    QCOMPARE(meter.dBValue, stored);

    // The clamped value is what the meter holds now, not a view of the old one.
    meter.setMindBPosition(-100.0);
    // The wider scale has room for every raw level in the table. If -60 had only been hidden
    // behind the limit of -50, it would show up again here.
    meter.setMaxdBPosition(100.0);
    meter.calculateBarHeight();
    QCOMPARE(meter.dBPosition(), stored);
}

void TestMeter::degenerateScale_data()
{
    QTest::addColumn<double>("edge");
    QTest::addColumn<bool>("din");
    QTest::addColumn<double>("level");

    QTest::newRow("DIN at -50") << -50.0 << true << 0.0;
    QTest::newRow("linear at -50") << -50.0 << false << 0.0;
    QTest::newRow("DIN at 0") << 0.0 << true << 3.0;
    QTest::newRow("linear at 0") << 0.0 << false << 3.0;
    // Here the level lies below the scale, so -30 must be raised to -10, the one value the scale
    // contains.
    QTest::newRow("DIN at -10, level below") << -10.0 << true << -30.0;
    QTest::newRow("linear at -10, level below") << -10.0 << false << -30.0;
}

void TestMeter::degenerateScale()
{
    QFETCH(double, edge);
    QFETCH(bool, din);
    QFETCH(double, level);

    HVRPPMMeter meter;
    meter.resize(16, 415);
    meter.setDINCurve(din);
    // 0 dB on the default scale gives a bar well above 0. Without it, the later drop to an empty
    // bar would not be a change and calculateBarHeight() would return false.
    meter.dBValue = 0.0;
    meter.calculateBarHeight();
    QVERIFY(meter.barHeightPixels() > 0);

    // A zero span has no heights; the meter shows an empty bar instead.
    meter.setMindBPosition(edge);
    meter.setMaxdBPosition(edge);
    meter.dBValue = level;
    QVERIFY(meter.calculateBarHeight());
    QCOMPARE(meter.dBValue, edge);
    QCOMPARE(meter.barHeightPixels(), 0);
    QCOMPARE(meter.zeroHeightPixels(), 0);
    // A second call with nothing altered must report no change, so the empty bar is a stable
    // result.
    QVERIFY(!meter.calculateBarHeight());
}

void TestMeter::recomputeResult_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("firstHeight");
    QTest::addColumn<int>("secondHeight");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("bar");

    QTest::newRow("nothing changed") << 0.0 << 415 << 415 << false << 345;
    // The level stays at 0 dB, but the bar shrinks from 345 to 166 rows with the widget, which
    // counts as a change.
    QTest::newRow("relayout above the bottom") << 0.0 << 415 << 200 << true << 166;
    // An empty bar is 0 rows at any height. The zero mark does move here, yet the result stays
    // false because it covers the bar alone.
    QTest::newRow("relayout at the bottom") << -50.0 << 415 << 1000 << false << 0;
}

void TestMeter::recomputeResult()
{
    QFETCH(double, level);
    QFETCH(int, firstHeight);
    QFETCH(int, secondHeight);
    QFETCH(bool, changed);
    QFETCH(int, bar);

    HVRPPMMeter meter;
    meter.resize(16, firstHeight);
    meter.dBValue = level;
    meter.calculateBarHeight();
    meter.resize(16, secondHeight);
    QCOMPARE(meter.calculateBarHeight(), changed);
    QCOMPARE(meter.barHeightPixels(), bar);
}

// Setters and resize only record new input. The heights keep their old values until
// calculateBarHeight() takes in all the changes at once.
void TestMeter::settersKeepOldHeights()
{
    HVRPPMMeter meter;
    meter.resize(16, 415);
    meter.dBValue = -20.0;
    meter.calculateBarHeight();
    QCOMPARE(meter.barHeightPixels(), 147);
    QCOMPARE(meter.zeroHeightPixels(), 345);

    meter.setdBPosition(0.0);
    meter.setMindBPosition(-60.0);
    meter.setMaxdBPosition(10.0);
    meter.setDINCurve(false);
    meter.resize(16, 300);
    QCOMPARE(meter.barHeightPixels(), 147);
    QCOMPARE(meter.zeroHeightPixels(), 345);

    QVERIFY(meter.calculateBarHeight());
    // The new linear scale runs from -60 to 10 over 300 rows, so 0 dB lies at 300 * 60 / 70 = 257.
    // The level is 0 dB as well, which is why both heights agree.
    QCOMPARE(meter.barHeightPixels(), 257);
    QCOMPARE(meter.zeroHeightPixels(), 257);
}

// Scale ends, switches and strings ask for a repaint only when the value differs; colours do so
// even when the same colour is written again; the release rate never does.
void TestMeter::repaintRequests_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("repaints");

    // An invalid QVariant marks rows that need no preparing write.
    const QVariant none;
    QTest::newRow("dBPosition changed") << QByteArray("dBPosition") << none << QVariant(-10.0) << true;
    QTest::newRow("dBPosition unchanged") << QByteArray("dBPosition") << none << QVariant(-50.0) << true;
    QTest::newRow("MindBPosition changed") << QByteArray("MindBPosition") << none << QVariant(-40.0) << true;
    QTest::newRow("MindBPosition unchanged") << QByteArray("MindBPosition") << none << QVariant(-50.0) << false;
    // The stored NaN never equals the new one, so writing it a second time still counts as a
    // change and repaints.
    QTest::newRow("MindBPosition NaN again") << QByteArray("MindBPosition") << QVariant(NaN) << QVariant(NaN) << true;
    QTest::newRow("MaxdBPosition changed") << QByteArray("MaxdBPosition") << none << QVariant(10.0) << true;
    QTest::newRow("MaxdBPosition unchanged") << QByteArray("MaxdBPosition") << none << QVariant(5.0) << false;
    QTest::newRow("ReleasePerSecond changed") << QByteArray("ReleasePerSecond") << none << QVariant(10.0) << false;
    QTest::newRow("ReleasePerSecond unchanged") << QByteArray("ReleasePerSecond") << none << QVariant(18.0) << false;
    QTest::newRow("DINCurve changed") << QByteArray("DINCurve") << none << QVariant(false) << true;
    QTest::newRow("DINCurve unchanged") << QByteArray("DINCurve") << none << QVariant(true) << false;
    QTest::newRow("GradientBackground changed") << QByteArray("GradientBackground") << none << QVariant(false) << true;
    QTest::newRow("GradientBackground unchanged") << QByteArray("GradientBackground") << none << QVariant(true) << false;
    QTest::newRow("GradientForground changed") << QByteArray("GradientForground") << none << QVariant(true) << true;
    QTest::newRow("GradientForground unchanged") << QByteArray("GradientForground") << none << QVariant(false) << false;
    QTest::newRow("MaxColor changed") << QByteArray("MaxColor") << none << QVariant(QColor(Qt::blue)) << true;
    QTest::newRow("MaxColor unchanged") << QByteArray("MaxColor") << none << QVariant(QColor(255, 0, 0)) << true;
    QTest::newRow("MinColor unchanged") << QByteArray("MinColor") << none << QVariant(QColor(0, 255, 0)) << true;
    QTest::newRow("MaxBackgroundColor unchanged") << QByteArray("MaxBackgroundColor") << none << QVariant(QColor(64, 0, 0)) << true;
    QTest::newRow("MinBackgroundColor unchanged") << QByteArray("MinBackgroundColor") << none << QVariant(QColor(0, 64, 0)) << true;
    QTest::newRow("SkinEnvironmentVariable changed") << QByteArray("SkinEnvironmentVariable") << none << QVariant(QStringLiteral("LEVMARK_TEST_UNSET")) << true;
    QTest::newRow("SkinEnvironmentVariable unchanged") << QByteArray("SkinEnvironmentVariable") << none << QVariant(QString()) << false;
    QTest::newRow("PPMMeterBackgroundFileName changed") << QByteArray("PPMMeterBackgroundFileName") << none << QVariant(QStringLiteral("x.png")) << true;
    QTest::newRow("PPMMeterBackgroundFileName unchanged") << QByteArray("PPMMeterBackgroundFileName") << none << QVariant(QString()) << false;
}

void TestMeter::repaintRequests()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, before);
    QFETCH(QVariant, value);
    QFETCH(bool, repaints);

    HVRPPMMeter meter;
    // A level above the floor gives a bar that isn't 0, so the height checks at the end would
    // notice a reset or a recompute.
    meter.dBValue = -20.0;
    meter.calculateBarHeight();
    const int bar = meter.barHeightPixels();
    const int zero = meter.zeroHeightPixels();
    PaintCounter paints(&meter);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    // The preparing write goes in before the counter is cleared, so its own repaint isn't taken
    // for that of the tested write.
    if (before.isValid())
        QVERIFY(meter.setProperty(property.constData(), before));
    settle();
    // At least one paint must have been seen by now; otherwise a count of 0 later would prove
    // nothing.
    QVERIFY(paints.count > 0);
    paints.count = 0;

    // Writes through the property system reach the same setters as direct calls.
    QVERIFY(meter.setProperty(property.constData(), value));
    settle();
    // Only whether a paint happened is compared, not how many, since Qt may merge several update
    // requests into one paint.
    QCOMPARE(paints.count > 0, repaints);

    const QVariant now = meter.property(property.constData());
    if (value.userType() == QMetaType::Double && std::isnan(value.toDouble()))
        QVERIFY(std::isnan(now.toDouble()));
    else
        QCOMPARE(now, value);
    // Neither the property write nor the paint that follows may touch the stored heights.
    QCOMPARE(meter.barHeightPixels(), bar);
    QCOMPARE(meter.zeroHeightPixels(), zero);
}

void TestMeter::recomputeDoesNotRepaint()
{
    HVRPPMMeter meter;
    PaintCounter paints(&meter);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    settle();
    paints.count = 0;

    // The fall-back path: it repaints on its own when the bar moved.
    meter.dBValue = 0.0;
    // True means the bar has moved, yet no paint may follow: asking for one is left to the caller.
    QVERIFY(meter.calculateBarHeight());
    settle();
    QCOMPARE(paints.count, 0);
}

// The path is the variable's value, one slash and the file name, joined without tidying. An unset
// variable therefore leaves "/x.png", and a value ending in a slash gives a double one.
void TestMeter::backgroundPath_data()
{
    QTest::addColumn<QByteArray>("value"); // empty: variable not set
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("path");

    QTest::newRow("unset variable") << QByteArray() << QStringLiteral("x.png") << QStringLiteral("/x.png");
    QTest::newRow("set variable") << QByteArray("/skins") << QStringLiteral("m.png") << QStringLiteral("/skins/m.png");
    QTest::newRow("trailing slash kept") << QByteArray("/skins/") << QStringLiteral("m.png") << QStringLiteral("/skins//m.png");
    QTest::newRow("no file name") << QByteArray("/skins") << QString() << QStringLiteral("/skins/");
    // The single byte E9 must become the character U+00E9. Read as UTF-8 it would be an incomplete
    // sequence.
    QTest::newRow("value read as Latin-1") << QByteArray("/sk\xe9") << QStringLiteral("m.png") << QStringLiteral("/sk\u00e9/m.png");
}

void TestMeter::backgroundPath()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, fileName);
    QFETCH(QString, path);

    const QByteArray name("LEVMARK_TEST_SKIN_PATH");
    // A value inherited from the surrounding environment would spoil the row that needs the
    // variable unset.
    qunsetenv(name.constData());
    // The pointer is declared outside the if so that the variable stays set until the test
    // function ends.
    QScopedPointer<ScopedEnv> env;
    if (!value.isEmpty())
        env.reset(new ScopedEnv(name, value));

    HVRPPMMeter meter;
    meter.setSkinEnvironmentVariable(QString::fromLatin1(name));
    meter.setPPMMeterBackgroundFileName(fileName);
    QCOMPARE(meter.backgroundImagePath(), path);
    QVERIFY(meter.background().isNull());
}

void TestMeter::backgroundLoads_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("nameFirst");

    QTest::newRow("png") << QStringLiteral("LEVMARK_TEST_SKIN") << QStringLiteral("skin") << QStringLiteral("meter.png") << false;
    QTest::newRow("file name set first") << QStringLiteral("LEVMARK_TEST_SKIN") << QStringLiteral("skin") << QStringLiteral("meter.png") << true;
    // The suffix says nothing about the format, so the loader has to recognise the PNG data
    // itself.
    QTest::newRow("format from the content") << QStringLiteral("LEVMARK_TEST_SKIN") << QStringLiteral("skin") << QStringLiteral("meter.picture") << false;
    // The folder is created under its Unicode name but passed on as Latin-1 bytes; it is found
    // only if the meter decodes the value the same way.
    QTest::newRow("Latin-1 folder") << QStringLiteral("LEVMARK_TEST_SKIN") << QStringLiteral("sk\u00e9n") << QStringLiteral("meter.png") << false;
    QTest::newRow("Latin-1 variable name") << QStringLiteral("LEVMARK_TEST_SK\u00c5N") << QStringLiteral("skin") << QStringLiteral("meter.png") << false;
}

void TestMeter::backgroundLoads()
{
    QFETCH(QString, variable);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(bool, nameFirst);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString dir = temp.path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(dir));
    writePicture(dir + QLatin1Char('/') + fileName, "PNG", QColor(10, 20, 30));
    ScopedEnv env(variable.toLatin1(), dir.toLatin1());

    HVRPPMMeter meter;
    if (nameFirst) {
        meter.setPPMMeterBackgroundFileName(fileName);
        // With just one of the two settings made there is no picture yet. Whichever setter comes
        // second must trigger the load, so both have to try it.
        QVERIFY(meter.background().isNull());
        meter.setSkinEnvironmentVariable(variable);
    } else {
        meter.setSkinEnvironmentVariable(variable);
        QVERIFY(meter.background().isNull());
        meter.setPPMMeterBackgroundFileName(fileName);
    }
    QCOMPARE(meter.background().size(), QSize(3, 5));
    // PNG is lossless, so the colour of an inner pixel must come back exactly.
    QCOMPARE(QColor(meter.background().pixel(1, 2)), QColor(10, 20, 30));
}

void TestMeter::failedReloadDropsPicture_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("fileName");

    // The first two rows change only the file name, the last one only the variable name, so a
    // failed load is provoked through either setter.
    QTest::newRow("missing file") << QStringLiteral("LEVMARK_TEST_SKIN") << QStringLiteral("missing.png");
    QTest::newRow("not a picture") << QStringLiteral("LEVMARK_TEST_SKIN") << QStringLiteral("notes.txt");
    QTest::newRow("variable unset") << QStringLiteral("LEVMARK_TEST_UNSET") << QStringLiteral("meter.png");
}

void TestMeter::failedReloadDropsPicture()
{
    QFETCH(QString, variable);
    QFETCH(QString, fileName);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    writePicture(temp.filePath(QStringLiteral("meter.png")), "PNG", Qt::blue);
    QFile notes(temp.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture\n");
    // Closing writes out the buffered text, so the file has its content before the meter tries to
    // read it.
    notes.close();
    ScopedEnv env("LEVMARK_TEST_SKIN", temp.path().toLatin1());
    qunsetenv("LEVMARK_TEST_UNSET");

    HVRPPMMeter meter;
    meter.setSkinEnvironmentVariable(QStringLiteral("LEVMARK_TEST_SKIN"));
    meter.setPPMMeterBackgroundFileName(QStringLiteral("meter.png"));
    // A picture must really be loaded first, or the null check at the end would pass without any
    // picture having been dropped.
    QVERIFY(!meter.background().isNull());

    meter.setSkinEnvironmentVariable(variable);
    meter.setPPMMeterBackgroundFileName(fileName);
    // A failed load must leave no picture at all, rather than keep showing the one from the
    // previous settings.
    QVERIFY(meter.background().isNull());
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header; its generated code needs the full class definition above it.
LEVMARK_TEST_MAIN(TestMeter)
#include "tst_meter.moc"
