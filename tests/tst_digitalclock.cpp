#include "clocktestsupport.h"
#include "hvrdigitalclock.h"
#include "testsupport.h"

#include <QFontMetrics>
#include <QMetaProperty>
#include <QPainter>

#include <cstdlib>

namespace {

// Day and month names come from the system locale; pin it to English before the
// application reads it, so the literal names below hold on any machine.
const bool englishLocale = [] {
    qputenv("LC_ALL", "C.UTF-8");
    return true;
}();

const QDateTime morning(QDate(2018, 3, 5), QTime(9, 5, 3));

// Bounding box of the pixels whose colour channel selected by `channel` is inked.
QRect inkBox(const QImage &image, int (*channel)(QRgb))
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (channel(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

qint64 inkMass(const QImage &image)
{
    qint64 mass = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            mass += qAlpha(image.pixel(x, y));
    return mass;
}

QFont pixelFont(int pixelSize)
{
    QFont font;
    font.setFamily(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

class TestDigitalClock : public QObject
{
    Q_OBJECT

private:
    FixedClock clock;

    void makeClock(HVRDigitalClock &digital, const QSize &size)
    {
        digital.resize(size);
        digital.setTimeSource(clock.source());
    }

    // Text drawn the way the clock should draw it, as an independent reference.
    QImage referenceText(const QWidget &widget, const QFont &font, const QRect &band,
                         const QString &text, const QColor &color)
    {
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(color);
        painter.setFont(font.resolve(widget.font()));
        painter.drawText(band, Qt::AlignCenter, text);
        return image;
    }

private slots:
    void initTestCase();
    void defaults();
    void texts_data();
    void texts();
    void nothingBeforeFirstTick();
    void bands_data();
    void bands();
    void colours_data();
    void colours();
    void boldThroughWidgetFont();
    void setterRepaintsOnlyOnChange_data();
    void setterRepaintsOnlyOnChange();
    void fontWrittenBackUnchangedRequestsNoRepaint();
    void pollRepaintsOncePerSecond();
    void newSecondRepaintsTheTimeRows_data();
    void newSecondRepaintsTheTimeRows();
    void secondChangedOnEachNewSecond_data();
    void secondChangedOnEachNewSecond();
};

void TestDigitalClock::initTestCase()
{
    QVERIFY(englishLocale);
    QCOMPARE(QFontInfo(pixelFont(20)).family(), QStringLiteral("DejaVu Sans"));
}

void TestDigitalClock::defaults()
{
    HVRDigitalClock digital;
    QCOMPARE(digital.timeDisplay(), true);
    QCOMPARE(digital.dateDisplay(), true);
    QCOMPARE(digital.timeDisplayFont(), QFont());
    QCOMPARE(digital.dateDisplayFont(), QFont());
    QVERIFY(!digital.timeDisplayFontColor().isValid());
    QVERIFY(!digital.dateDisplayFontColor().isValid());
    QVERIFY(digital.timeText().isEmpty());
    QVERIFY(digital.dateText().isEmpty());
    QCOMPARE(digital.size(), QSize(100, 30));

    const QMetaObject &meta = HVRDigitalClock::staticMetaObject;
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 6);
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        QVERIFY(property.isReadable() && property.isWritable() && property.isDesignable()
                && property.isScriptable() && property.isStored());
        QVERIFY(!property.hasNotifySignal());
    }
}

void TestDigitalClock::texts_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");
    QTest::newRow("morning") << morning << "09:05:03" << "Mon 5 Mar 2018";
    QTest::newRow("last second of the year")
        << QDateTime(QDate(2018, 12, 31), QTime(23, 59, 59)) << "23:59:59" << "Mon 31 Dec 2018";
    QTest::newRow("leap day afternoon")
        << QDateTime(QDate(2000, 2, 29), QTime(13, 0, 0, 999)) << "13:00:00" << "Tue 29 Feb 2000";
}

void TestDigitalClock::texts()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, time);
    QFETCH(QString, date);

    HVRDigitalClock digital;
    digital.setTimeSource(clock.source());
    clock.moment = moment;
    digital.checkTime();
    QCOMPARE(digital.timeText(), time);
    QCOMPARE(digital.dateText(), moment.date().toString(QStringLiteral("ddd d MMM yyyy")));
    QCOMPARE(digital.dateText(), date);
}

void TestDigitalClock::nothingBeforeFirstTick()
{
    HVRDigitalClock digital;
    makeClock(digital, QSize(300, 100));
    QVERIFY(isBlank(renderWidget(digital)));

    clock.moment = morning;
    digital.checkTime();
    QVERIFY(!isBlank(renderWidget(digital)));

    digital.setTimeDisplay(false);
    digital.setDateDisplay(false);
    QVERIFY(isBlank(renderWidget(digital)));
}

void TestDigitalClock::bands_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("timeDisplay");
    QTest::addColumn<int>("timePixels");
    QTest::newRow("both lines") << QSize(400, 160) << true << 30;
    QTest::newRow("time off: date in top half") << QSize(400, 160) << false << 30;
    QTest::newRow("tall time font pushes date below middle") << QSize(400, 120) << true << 60;
}

void TestDigitalClock::bands()
{
    QFETCH(QSize, size);
    QFETCH(bool, timeDisplay);
    QFETCH(int, timePixels);

    HVRDigitalClock digital;
    makeClock(digital, size);
    digital.setTimeDisplay(timeDisplay);
    digital.setTimeDisplayFont(pixelFont(timePixels));
    digital.setTimeDisplayFontColor(Qt::red);
    digital.setDateDisplayFont(pixelFont(14));
    digital.setDateDisplayFontColor(Qt::blue);
    clock.moment = morning;
    digital.checkTime();
    const QImage image = renderWidget(digital);

    const int half = size.height() / 2;
    const int lineHeight = QFontMetrics(pixelFont(timePixels).resolve(digital.font()), &digital).height();
    const int dateTop = timeDisplay ? lineHeight : 0;
    QCOMPARE(HVRDigitalClock::dateBand(size, dateTop), QRect(0, dateTop, size.width(), half));

    const QImage date = referenceText(digital, pixelFont(14), QRect(0, dateTop, size.width(), half),
                                      QStringLiteral("Mon 5 Mar 2018"), Qt::blue);
    QVERIFY(!inkBox(image, qBlue).isEmpty());
    QCOMPARE(inkBox(image, qBlue), inkBox(date, qBlue));

    if (timeDisplay) {
        const QImage time = referenceText(digital, pixelFont(timePixels), QRect(0, 0, size.width(), half),
                                          QStringLiteral("09:05:03"), Qt::red);
        QCOMPARE(inkBox(image, qRed), inkBox(time, qRed));
        if (lineHeight > half)
            QVERIFY(inkBox(image, qBlue).center().y() > half + half / 2);
    } else {
        QVERIFY(inkBox(image, qRed).isEmpty());
        QVERIFY(inkBox(image, qBlue).bottom() < half);
    }
}

void TestDigitalClock::colours_data()
{
    QTest::addColumn<QColor>("timeColor");
    QTest::addColumn<QColor>("dateColor");
    QTest::addColumn<QColor>("timeDrawn");
    QTest::addColumn<QColor>("dateDrawn");
    QTest::newRow("unset draws black") << QColor() << QColor() << QColor(Qt::black) << QColor(Qt::black);
    QTest::newRow("own colours") << QColor(Qt::white) << QColor(Qt::green) << QColor(Qt::white) << QColor(Qt::green);
}

void TestDigitalClock::colours()
{
    QFETCH(QColor, timeColor);
    QFETCH(QColor, dateColor);
    QFETCH(QColor, timeDrawn);
    QFETCH(QColor, dateDrawn);

    HVRDigitalClock digital;
    makeClock(digital, QSize(400, 160));
    digital.setTimeDisplayFont(pixelFont(30));
    digital.setTimeDisplayFontColor(timeColor);
    digital.setDateDisplayFont(pixelFont(14));
    digital.setDateDisplayFontColor(dateColor);
    clock.moment = morning;
    digital.checkTime();
    const QImage image = renderWidget(digital);

    // Both bands are half the height tall, the date band starting at the time font's
    // line height: split the ink halfway between the two band centres.
    const int half = digital.height() / 2;
    const int dateTop = QFontMetrics(pixelFont(30), &digital).height();
    const int split = (half / 2 + dateTop + half / 2) / 2;
    int timeInk = 0;
    int dateInk = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 255)
                continue;
            const bool inTime = y < split;
            QCOMPARE(QColor(pixel), inTime ? timeDrawn : dateDrawn);
            ++(inTime ? timeInk : dateInk);
        }
    }
    QVERIFY(timeInk > 0);
    QVERIFY(dateInk > 0);
}

void TestDigitalClock::boldThroughWidgetFont()
{
    clock.moment = morning;
    auto render = [this](const QFont &widgetFont, const QFont &displayFont) {
        HVRDigitalClock digital;
        makeClock(digital, QSize(410, 111));
        digital.setFont(widgetFont);
        digital.setTimeDisplayFont(displayFont);
        digital.setDateDisplayFont(displayFont);
        digital.checkTime();
        return renderWidget(digital);
    };

    // As the main window styles it: the widget font is bold, the display fonts only
    // name family and size.
    QFont boldWidget(QStringLiteral("Bitstream Vera Sans"), 36, QFont::Bold, false);
    QFont plainWidget(QStringLiteral("Bitstream Vera Sans"), 36, QFont::Normal, false);
    QFont familyAndSize;
    familyAndSize.setFamily(QStringLiteral("DejaVu Sans"));
    familyAndSize.setPointSize(24);
    QFont explicitlyBold = familyAndSize;
    explicitlyBold.setBold(true);

    const QImage inherited = render(boldWidget, familyAndSize);
    const QImage plain = render(plainWidget, familyAndSize);
    QCOMPARE(inherited, render(plainWidget, explicitlyBold));
    QVERIFY(inkMass(inherited) > inkMass(plain) * 11 / 10);
}

void TestDigitalClock::setterRepaintsOnlyOnChange_data()
{
    QTest::addColumn<int>("index");
    const QMetaObject &meta = HVRDigitalClock::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        QTest::newRow(meta.property(i).name()) << i;
}

void TestDigitalClock::setterRepaintsOnlyOnChange()
{
    QFETCH(int, index);
    HVRDigitalClock digital;
    makeClock(digital, QSize(300, 100));
    // Taken before showing, so that the clock's own timer finds nothing new.
    clock.moment = morning;
    digital.checkTime();
    PaintCounter paints(&digital);
    digital.show();
    QVERIFY(QTest::qWaitForWindowExposed(&digital));
    flushPaints();

    const QMetaProperty property = digital.metaObject()->property(index);
    paints.count = 0;
    const QVariant current = property.read(&digital);
    QVERIFY(property.write(&digital, current));
    flushPaints();
    QCOMPARE(paints.count, 0);

    const QVariant changed = otherValue(current);
    QVERIFY(property.write(&digital, changed));
    QCOMPARE(property.read(&digital), changed);
    flushPaints();
    QCOMPARE(paints.count, 1);
}

void TestDigitalClock::fontWrittenBackUnchangedRequestsNoRepaint()
{
    // A re-layout at an unchanged scale writes back the same point size.
    HVRDigitalClock digital;
    makeClock(digital, QSize(410, 111));
    clock.moment = morning;
    QFont font;
    font.setFamily(QStringLiteral("DejaVu Sans"));
    font.setPointSize(40);
    digital.setTimeDisplayFont(font);
    digital.checkTime();
    PaintCounter paints(&digital);
    digital.show();
    QVERIFY(QTest::qWaitForWindowExposed(&digital));
    flushPaints();

    paints.count = 0;
    QFont again = digital.timeDisplayFont();
    again.setPointSize(40);
    digital.setTimeDisplayFont(again);
    flushPaints();
    QCOMPARE(paints.count, 0);

    again.setPointSize(48);
    digital.setTimeDisplayFont(again);
    flushPaints();
    QCOMPARE(paints.count, 1);
    QCOMPARE(digital.timeDisplayFont().pointSize(), 48);
}

void TestDigitalClock::pollRepaintsOncePerSecond()
{
    HVRDigitalClock digital;
    makeClock(digital, QSize(300, 100));
    clock.moment = morning.addSecs(-1);
    digital.checkTime();
    PaintCounter paints(&digital);
    digital.show();
    QVERIFY(QTest::qWaitForWindowExposed(&digital));
    flushPaints();

    paints.count = 0;
    clock.moment = morning;
    digital.checkTime();
    flushPaints();
    QCOMPARE(paints.count, 1);
    QCOMPARE(digital.shownSecond(), 3);

    // Same second: the texts follow, but no repaint is asked for.
    clock.moment = morning.addMSecs(500);
    digital.checkTime();
    flushPaints();
    QCOMPARE(paints.count, 1);

    clock.moment = morning.addSecs(1);
    digital.checkTime();
    flushPaints();
    QCOMPARE(paints.count, 2);
    QCOMPARE(digital.timeText(), QStringLiteral("09:05:04"));
}

void TestDigitalClock::newSecondRepaintsTheTimeRows_data()
{
    QTest::addColumn<QList<QDateTime>>("ticks"); // after the clock shows morning
    QTest::addColumn<bool>("wholeClock");

    const QDateTime lastSecond(QDate(2018, 3, 5), QTime(23, 59, 59));
    QTest::newRow("new second") << QList<QDateTime>{morning.addSecs(1)} << false;
    QTest::newRow("new minute") << QList<QDateTime>{morning.addSecs(57)} << false;
    QTest::newRow("new day") << QList<QDateTime>{lastSecond, lastSecond.addSecs(1)} << true;
    // The date changed at a tick that kept its second, so that tick repainted nothing.
    QTest::newRow("regression: date set a day on, same second")
        << QList<QDateTime>{morning.addDays(1), morning.addDays(1).addSecs(1)} << true;
}

// The clock lies over the window's picture, so it repaints no more than changed.
void TestDigitalClock::newSecondRepaintsTheTimeRows()
{
    QFETCH(QList<QDateTime>, ticks);
    QFETCH(bool, wholeClock);

    // Sized as in the window: the two lines apart.
    HVRDigitalClock digital;
    makeClock(digital, QSize(300, 100));
    digital.setTimeDisplayFont(pixelFont(40));
    digital.setDateDisplayFont(pixelFont(16));
    clock.bringTo(digital, morning);
    PaintCounter paints(&digital);
    digital.show();
    QVERIFY(QTest::qWaitForWindowExposed(&digital));
    flushPaints();

    paints.region = QRegion();
    for (const QDateTime &tick : ticks) {
        clock.moment = tick;
        digital.checkTime();
    }
    flushPaints();
    const QRect dateBand = HVRDigitalClock::dateBand(digital.size(), QFontMetrics(pixelFont(40)).height());
    const QRect dateRows = HVRDigitalClock::lineRows(dateBand, QFontMetrics(pixelFont(16)).height());
    if (wholeClock) {
        QCOMPARE(paints.region, QRegion(digital.rect()));
    } else {
        QVERIFY(!paints.region.isEmpty());
        QVERIFY2(!paints.region.intersects(dateRows), "the date was painted again");
    }
}

void TestDigitalClock::secondChangedOnEachNewSecond_data()
{
    QTest::addColumn<QList<QTime>>("ticks");
    QTest::addColumn<QList<int>>("emitted"); // signals so far after each tick

    QTest::newRow("one tick per second")
        << QList<QTime>{QTime(9, 5, 3), QTime(9, 5, 4), QTime(9, 5, 5)} << QList<int>{1, 2, 3};
    QTest::newRow("ten ticks within a second")
        << QList<QTime>{QTime(9, 5, 3), QTime(9, 5, 3, 100), QTime(9, 5, 3, 500), QTime(9, 5, 3, 999),
                        QTime(9, 5, 4)}
        << QList<int>{1, 1, 1, 1, 2};
    QTest::newRow("second 0 at the first tick is no change")
        << QList<QTime>{QTime(9, 6, 0), QTime(9, 6, 1)} << QList<int>{0, 1};
    QTest::newRow("clock set back a second")
        << QList<QTime>{QTime(9, 5, 4), QTime(9, 5, 3)} << QList<int>{1, 2};
}

void TestDigitalClock::secondChangedOnEachNewSecond()
{
    QFETCH(QList<QTime>, ticks);
    QFETCH(QList<int>, emitted);

    HVRDigitalClock digital;
    makeClock(digital, QSize(300, 100));
    QSignalSpy spy(&digital, &HVRDigitalClock::secondChanged);
    for (int i = 0; i < ticks.size(); ++i) {
        clock.moment = QDateTime(morning.date(), ticks[i]);
        digital.checkTime();
        QCOMPARE(spy.count(), emitted[i]);
    }
}

LEVMARK_TEST_MAIN(TestDigitalClock)
#include "tst_digitalclock.moc"
