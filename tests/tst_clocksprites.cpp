/*
 * Checks, pixel by pixel, that the analog clock paints the same picture as a second clock that
 * draws its whole face afresh. Most tests bring a clock to some time, style or size and hand it to
 * samePicture, which builds the reference from the clock's present state, renders both onto equal
 * images and reports the first difference. The last two tests show real windows instead, step the
 * time second by second and compare what the partial repaints leave on screen with a full paint.
 * All tests share one FixedClock, so the time moves only when a test moves it.
 */
#include "clocktestsupport.h"
#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "mainwindow.h"
#include "testsupport.h"
#include "widgettestsupport.h"

#include <QMetaProperty>
#include <QPaintEvent>
#include <QPainter>

// The analog clock keeps its ticks, dots and hour hand as sprites between paints. The
// paint must give the very pixels that drawing every element gives, over any backdrop,
// at any size and position, for every property and every second; the elements
// themselves are checked against the dial's geometry in tst_analogclock.

namespace {

// The date is the same for every test that sets a time; the tests vary the time of day.
const QDate someDay(2018, 3, 5);

enum class Styling { Defaults, Window, Heavy, EndTimeAndCountDown };

// Sets only what differs from a new clock and resets nothing, so it is meant for a clock just
// built. Styling::Defaults leaves the clock untouched.
void style(HVRAnalogClock &clock, Styling styling)
{
    switch (styling) {
    case Styling::Defaults:
        break;
    case Styling::Window:
        clock.setHourLines(true);
        clock.setHourLinesColor(QColor(0, 255, 0));
        clock.setMinuteLines(true);
        clock.setMinuteLinesLength(4);
        clock.setMinuteLinesColor(QColor(0, 170, 0));
        clock.setDotSize(4);
        clock.setDotColor(QColor(255, 255, 255));
        clock.setHourHandColor(QColor(255, 0, 0, 128));
        clock.setHourHandBorder(24);
        clock.setMinuteHandColor(QColor(0, 0, 255, 128));
        clock.setMinuteHandBorder(8);
        clock.setMinuteHandLength(28);
        break;
    case Styling::Heavy:
        // Odd widths, translucent colours, dots that overlap the ticks and each other.
        clock.setHourLines(true);
        clock.setHourLinesWidth(7);
        clock.setHourLinesLength(20);
        clock.setHourLinesColor(QColor(250, 200, 0, 170));
        clock.setMinuteLines(true);
        clock.setMinuteLinesWidth(5);
        clock.setMinuteLinesLength(9);
        clock.setMinuteLinesColor(QColor(0, 120, 250, 90));
        clock.setDotSize(11);
        clock.setDotColor(QColor(255, 255, 255, 140));
        clock.setHourHandWidth(31);
        clock.setHourHandColor(QColor(255, 0, 0, 200));
        clock.setMinuteHandWidth(5);
        break;
    case Styling::EndTimeAndCountDown:
        clock.setHourLines(true);
        clock.setMinuteLines(true);
        clock.setEndTime(true);
        clock.setEndTimeHour(24);
        clock.setEndTimeMinute(0);
        clock.setEndTimeSecond(10);
        clock.setCountDownTime(20.5f);
        clock.setDotSize(3);
        clock.setDotColor(QColor(0, 90, 0, 200));
        break;
    }
}

// Stripes of colour, so blending over the backdrop shows in every channel.
QImage backdrop(const QSize &size, bool opaque)
{
    // A new QImage holds uninitialised pixels, so the fill is needed even when stripes follow;
    // without it the clear backdrop would differ from run to run.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (opaque) {
        // Each channel climbs at its own rate and wraps at 256, so a shift of one pixel changes
        // the colour. At x = 40, y = 60 red is 280 % 256 = 24, while green and blue are both 300 %
        // 256 = 44.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    }
    return image;
}

// The same clock painting every element at every paint, as the clock always did.
class ElementByElement : public HVRAnalogClock
{
public:
    explicit ElementByElement(const HVRAnalogClock &original)
    {
        // Copying through the meta-object picks up a property added to the clock later without a
        // change here. Starting at propertyOffset() leaves out those inherited from the base
        // classes, which is why the size is copied separately below.
        const QMetaObject &meta = HVRAnalogClock::staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            meta.property(i).write(this, meta.property(i).read(&original));
        resize(original.size());
        // Taken by value into the lambdas below, so the reference keeps this time even when the
        // test's clock moves on.
        const QTime shown(original.shownHour(), original.shownMinute(), original.shownSecond());
        // Two checks, one second apart, make sure the second one meets a new second. For a shown
        // time of 11:00:00 the reference first reads 10:59:59, then 11:00:00. At midnight
        // addSecs(-1) wraps to 23:59:59 of the same day, which is still a different second.
        setTimeSource([shown] { return QDateTime(someDay, shown.addSecs(-1)); });
        checkTime();
        setTimeSource([shown] { return QDateTime(someDay, shown); });
        checkTime();
    }

protected:
    // Replaces the clock's own paintEvent and ignores the event's region: the whole face is drawn
    // straight to the widget each time, so nothing kept from an earlier paint can get in.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFace(painter);
    }
};

// Paints on a copy, so the same backdrop can serve both clocks. DrawChildren without
// DrawWindowBackground keeps the widget from filling its background over the stripes, and an empty
// QRegion stands for the whole widget.
QImage painted(HVRAnalogClock &clock, const QImage &below, const QPoint &at)
{
    QImage image = below;
    clock.render(&image, at, QRegion(), QWidget::DrawChildren);
    return image;
}

// Over a clear and an opaque backdrop, at the corner and further in.
bool samePicture(HVRAnalogClock &clock, QString *failure)
{
    // The reference is a snapshot of the clock as it is now, so call this again after each change
    // of time, size or property. The failure text is written only when the pictures differ.
    ElementByElement reference(clock);
    for (bool opaque : {false, true}) {
        for (const QPoint &at : {QPoint(0, 0), QPoint(13, 7)}) {
            // The image grows by the offset so the clock is not cut off at the right or bottom: a
            // 200x200 clock at 13,7 gets a 213x207 image. The offset shows up sprites placed as if
            // the widget always began at the image's corner.
            const QImage below = backdrop(clock.size() + QSize(at.x(), at.y()), opaque);
            const QString difference =
                firstDifference(painted(clock, below, at), painted(reference, below, at),
                                QStringLiteral("drawn element by element"));
            if (!difference.isEmpty()) {
                *failure = QStringLiteral("%1 at %2,%3, %4 backdrop: %5")
                               .arg(QTime(clock.shownHour(), clock.shownMinute(), clock.shownSecond())
                                        .toString(QStringLiteral("hh:mm:ss")))
                               .arg(at.x()).arg(at.y())
                               .arg(QLatin1String(opaque ? "opaque" : "clear"), difference);
                return false;
            }
        }
    }
    return true;
}

// Stripes under the clock, so anything the clock fails to repaint shows.
class Backdrop : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        // Each stripe fills four of every eight rows, and the rows between keep the window's own
        // background.
        QPainter painter(this);
        for (int y = 0; y < height(); y += 8)
            painter.fillRect(0, y, width(), 4, QColor((y * 3) % 256, 90, 200));
    }
};

// The area of every paint event the clock receives.
class PaintedArea : public QObject
{
public:
    // The watched widget becomes the parent and would delete this object with itself, so an
    // instance on the stack has to go out of scope before the widget does.
    explicit PaintedArea(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    QList<qint64> areas;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            qint64 area = 0;
            // The rectangles of a QRegion do not overlap, so their areas can be summed. Two 10x10
            // patches in opposite corners count as 200 pixels, where the bounding rectangle would
            // give nearly the whole widget.
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                area += qint64(r.width()) * r.height();
            areas.append(area);
        }
        // The filter only looks on: returning false passes the event to the widget, which still
        // paints.
        return false;
    }
};

} // namespace

// Lets a Styling travel in a QVariant, as the test data columns need. The macro specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Styling)

class TestClockSprites : public QObject
{
    Q_OBJECT

private:
    // Its moment carries over from one test to the next, so each test sets the time it needs
    // before comparing. As a member it also outlives the widgets that read from its source.
    FixedClock clock;

    // Callers give the clock this object's source before they call this.
    void showTime(HVRAnalogClock &analog, const QTime &time)
    {
        clock.bringTo(analog, QDateTime(someDay, time));
    }

private slots:
    void everySecondAsDrawn_data();
    void everySecondAsDrawn();
    void propertyChangesShowAtOnce_data();
    void propertyChangesShowAtOnce();
    void resizeShowsAtOnce();
    void scaledScreenAsDrawn();
    void eachSecondRepaintsWhatMoved_data();
    void eachSecondRepaintsWhatMoved();
    void eachSecondInTheWindow_data();
    void eachSecondInTheWindow();
};

void TestClockSprites::everySecondAsDrawn_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Styling>("styling");
    QTest::addColumn<bool>("countDownDots");

    const struct
    {
        const char *name;
        Styling styling;
    } stylings[] = {{"defaults", Styling::Defaults},
                    {"window", Styling::Window},
                    {"heavy", Styling::Heavy},
                    {"end time and count-down", Styling::EndTimeAndCountDown}};
    // Even and odd, wide, tall and very small. With the four stylings these make 20 rows; the
    // three added below cover a large face and dots that count down.
    const QList<QSize> sizes = {QSize(200, 200), QSize(410, 410), QSize(300, 180), QSize(101, 257),
                                QSize(37, 37)};
    for (const QSize &size : sizes) {
        for (const auto &styling : stylings) {
            QTest::addRow("%dx%d %s", size.width(), size.height(), styling.name) << size << styling.styling << false;
        }
    }
    QTest::newRow("763x763 window") << QSize(763, 763) << Styling::Window << false;
    QTest::newRow("410x410 window, counting down") << QSize(410, 410) << Styling::Window << true;
    QTest::newRow("37x37 heavy, counting down") << QSize(37, 37) << Styling::Heavy << true;
}

// Seconds through a change of minute and of hour, the hour alone, with the hands in
// every quarter.
void TestClockSprites::everySecondAsDrawn()
{
    QFETCH(QSize, size);
    QFETCH(Styling, styling);
    QFETCH(bool, countDownDots);

    HVRAnalogClock analog;
    analog.resize(size);
    analog.setTimeSource(clock.source());
    style(analog, styling);
    analog.setSecondDotsCountDown(countDownDots);

    // One clock goes through the whole list, so a sprite left over from an earlier time would
    // show. The first five times run on through 11:00:00, where minute and hour change together;
    // from 2:17:30 to 9:17:31 the hour changes while the minute stays at 17.
    const QList<QTime> times = {QTime(10, 59, 57), QTime(10, 59, 58), QTime(10, 59, 59), QTime(11, 0, 0),
                                QTime(11, 0, 1),   QTime(2, 17, 29),  QTime(2, 17, 30),  QTime(9, 17, 31),
                                QTime(7, 44, 45),  QTime(16, 38, 12), QTime(23, 59, 59)};
    for (const QTime &time : times) {
        showTime(analog, time);
        QString failure;
        QVERIFY2(samePicture(analog, &failure), qPrintable(failure));
    }
}

void TestClockSprites::propertyChangesShowAtOnce_data()
{
    QTest::addColumn<int>("index");
    const QMetaObject &meta = HVRAnalogClock::staticMetaObject;
    // One row for each property the clock itself declares, named after it, so a failure names the
    // property. The index stays valid in the test because both use the same meta-object.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        QTest::newRow(meta.property(i).name()) << i;
}

// A property changed after a paint is painted at once from sprites drawn for it.
void TestClockSprites::propertyChangesShowAtOnce()
{
    QFETCH(int, index);

    HVRAnalogClock analog;
    analog.resize(300, 300);
    analog.setTimeSource(clock.source());
    style(analog, Styling::Window);
    // Both are switched on so that a change to a property of theirs has something on the face to
    // alter.
    analog.setEndTime(true);
    analog.setCountDownTime(10.0f);
    showTime(analog, QTime(12, 20, 40));
    QString failure;
    // This comparison also makes the clock paint once before the change. Without it the first
    // paint would come after the change, and stale sprites could not show.
    QVERIFY2(samePicture(analog, &failure), qPrintable(failure));

    const QMetaProperty property = analog.metaObject()->property(index);
    const QVariant changed = otherValue(property.read(&analog));
    // write() returns false for a property that cannot be written or a value that cannot be
    // converted, so such a property fails here and not in the picture.
    QVERIFY(property.write(&analog, changed));
    QVERIFY2(samePicture(analog, &failure), qPrintable(failure));
}

void TestClockSprites::resizeShowsAtOnce()
{
    HVRAnalogClock analog;
    analog.setTimeSource(clock.source());
    style(analog, Styling::Window);
    showTime(analog, QTime(9, 9, 9));
    // The time stays at 9:09:09, so size is all that changes between the pictures. The list goes
    // down to a single pixel and then returns to 410x410, where sprites kept from another size
    // would be wrong.
    for (const QSize &size : {QSize(410, 410), QSize(498, 498), QSize(500, 300), QSize(1, 1), QSize(410, 410)}) {
        analog.resize(size);
        QString failure;
        QVERIFY2(samePicture(analog, &failure), qPrintable(failure));
    }
}

// A screen at twice the pixels gets every element at its own scale, not sprites blown up.
void TestClockSprites::scaledScreenAsDrawn()
{
    HVRAnalogClock analog;
    analog.resize(205, 205);
    analog.setTimeSource(clock.source());
    style(analog, Styling::Window);
    showTime(analog, QTime(4, 40, 40));
    ElementByElement reference(analog);
    QImage below(410, 410, QImage::Format_ARGB32_Premultiplied);
    // With this ratio the 410 pixel image measures 205 units a side, just the clock's size, and
    // the painter works at two pixels to the unit.
    below.setDevicePixelRatio(2.0);
    below.fill(Qt::transparent);
    const QString difference =
        firstDifference(painted(analog, below, QPoint()), painted(reference, below, QPoint()),
                        QStringLiteral("drawn element by element"));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestClockSprites::eachSecondRepaintsWhatMoved_data()
{
    QTest::addColumn<Styling>("styling");
    QTest::addColumn<bool>("countDownDots");
    QTest::newRow("window") << Styling::Window << false;
    QTest::newRow("window, counting down") << Styling::Window << true;
    QTest::newRow("heavy") << Styling::Heavy << false;
    QTest::newRow("end time and count-down") << Styling::EndTimeAndCountDown << false;
}

// Only what moved is repainted each second, and the screen is then what a paint of
// everything shows: through a change of minute, of hour and a jump of the clock.
void TestClockSprites::eachSecondRepaintsWhatMoved()
{
    QFETCH(Styling, styling);
    QFETCH(bool, countDownDots);

    Backdrop window;
    window.resize(470, 450);
    auto *analog = new HVRAnalogClock(&window);
    // Leaves a margin of window on all four sides: 470 - 30 - 410 = 30 pixels on the right and 450
    // - 20 - 410 = 20 below.
    analog->setGeometry(30, 20, 410, 410);
    style(*analog, styling);
    analog->setSecondDotsCountDown(countDownDots);
    analog->setTimeSource(clock.source());
    clock.moment = QDateTime(someDay, QTime(10, 58, 50));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Paints from showing the window are delivered first, so the watcher below sees only those
    // caused by the steps of the loop.
    flushPaints();
    PaintedArea painted(analog);

    QList<qint64> areas;
    // From 10:58:50 the first seventy steps end exactly on 11:00:00, passing 10:59:00 on the way.
    // The next one, with i = 70, adds 3 h 7 min 70 s and lands on 14:08:10.
    for (int i = 0; i < 80; ++i) {
        // Seventy seconds on, then the clock is set to another time.
        clock.moment = i < 70 ? clock.moment.addSecs(1) : clock.moment.addSecs(3 * 3600 + 7 * 60 + i);
        painted.areas.clear();
        analog->checkTime();
        flushPaints();
        // A step must bring exactly one paint event: none would leave the old time on screen, and
        // more would mean the changes were not gathered into one update.
        QCOMPARE(painted.areas.size(), 1);
        areas.append(painted.areas.first());
        const QString difference = screenDifference(window, QStringLiteral("drawn element by element"));
        QVERIFY2(difference.isEmpty(), qPrintable(clock.moment.time().toString() + QLatin1String(": ") + difference));
    }
    // A second in the middle of a minute moves a hand and a dot, not the whole face.
    const qint64 face = 410 * 410;
    // Index 30 is 10:59:21, well away from a change of minute. The face has 168100 pixels, so the
    // area repainted must stay below 21012.
    if (styling != Styling::EndTimeAndCountDown)
        QVERIFY2(areas.at(30) < face / 8, qPrintable(QString::number(areas.at(30))));
}

void TestClockSprites::eachSecondInTheWindow_data()
{
    QTest::addColumn<QTime>("start");
    QTest::newRow("morning") << QTime(8, 44, 40);
    QTest::newRow("across midnight") << QTime(23, 59, 50);
}

// In the window the clock lies over the digital read-out and the background picture.
void TestClockSprites::eachSecondInTheWindow()
{
    QFETCH(QTime, start);

    MainWindow window;
    // The lookup goes by object name, so renaming either clock in the window must be matched here.
    auto *analog = window.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digital = window.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    clock.moment = QDateTime(someDay, start);
    analog->setTimeSource(clock.source());
    digital->setTimeSource(clock.source());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QSize &size : {QSize(986, 580), QSize(1920, 1080)}) {
        window.resize(size);
        flushPaints();
        // Paints the whole window at once at its new size, so the steps that follow start from a
        // complete picture.
        window.repaint();
        // The time runs on from one size to the next, 50 seconds in all. From 23:59:50 the tenth
        // step is midnight, at the first size; from 8:44:40 the twentieth step starts a new
        // minute.
        for (int i = 0; i < 25; ++i) {
            clock.moment = clock.moment.addSecs(1);
            // Both clocks are checked before the paints are flushed, so the screen is compared
            // with the two showing the same second.
            analog->checkTime();
            digital->checkTime();
            flushPaints();
            const QString difference = screenDifference(window, QStringLiteral("drawn element by element"));
            QVERIFY2(difference.isEmpty(),
                     qPrintable(clock.moment.time().toString() + QLatin1String(": ") + difference));
        }
    }
}

LEVMARK_TEST_MAIN(TestClockSprites)
#include "tst_clocksprites.moc"
