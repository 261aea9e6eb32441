/*
 * Checks the analog face, the digital read-out and the clock-sync dot as MainWindow puts them
 * together: style, geometry, stacking, painted pixels and updates. Each test builds its own window
 * over a store emptied by init(), finds the widgets by object name and compares what they report
 * or paint. Where the moment matters, a test first swaps in its own time or sync source and then
 * calls checkTime(), checkSync() or wake(), which makes the widgets read it. The source given to
 * SecondTicker::shared() is not tied to one window, so the test that sets it also takes it out
 * again.
 */
#include "clocksyncindicator.h"
#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "mainwindow.h"
#include "secondticker.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QLabel>
#include <QSettings>

// QtTest runs the private slots as tests, calling a slot once for each row of its _data namesake.
// init() is no test itself: it runs before each of those calls.
class TestWindowClocks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void styled();
    void placedAndScaled_data();
    void placedAndScaled();
    void analogClockAboveEveryOtherChild();
    void translucentHandsShowTheHourLine();
    void syncDotBesideTheTimeCaption_data();
    void syncDotBesideTheTimeCaption();
    void syncDotShowsTheAnswerInTheWindow_data();
    void syncDotShowsTheAnswerInTheWindow();
    void oneWakeUpMovesEverySecondShown();
};

// The names are set before the store is opened, and clear() drops what an earlier test or row
// left, so no window starts from another's settings.
void TestWindowClocks::init()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

// The window is never shown here, so these values must be in place once the constructor returns.
void TestWindowClocks::styled()
{
    MainWindow w;
    auto *analog = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    QVERIFY(analog->hourLines());
    QCOMPARE(analog->hourLinesColor(), QColor(0, 255, 0));
    QCOMPARE(analog->hourLinesLength(), 8);
    QVERIFY(analog->minuteLines());
    QCOMPARE(analog->minuteLinesColor(), QColor(0, 170, 0));
    QCOMPARE(analog->dotSize(), 4);
    QCOMPARE(analog->dotColor(), QColor(255, 255, 255));
    QVERIFY(!analog->secondDotsCountDown());
    QCOMPARE(analog->hourHandColor(), QColor(255, 0, 0, 128));
    QCOMPARE(analog->hourHandBorder(), 24);
    QCOMPARE(analog->minuteHandColor(), QColor(0, 0, 255, 128));
    QCOMPARE(analog->minuteHandBorder(), 8);
    QCOMPARE(analog->minuteHandLength(), 28);
    QCOMPARE(analog->minuteHandWidth(), 8);
    QVERIFY(!analog->endTime());
    QCOMPARE(analog->countDownTime(), 0.0f);

    auto *digital = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    QCOMPARE(digital->font().family(), QStringLiteral("Bitstream Vera Sans"));
    // The cast gives both sides the same type, which QCOMPARE insists on; weight() is compared as
    // a plain int.
    QCOMPARE(digital->font().weight(), int(QFont::Bold));
    QCOMPARE(digital->timeDisplayFont().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(digital->timeDisplayFontColor(), QColor(Qt::white));
    QCOMPARE(digital->dateDisplayFontColor(), QColor(Qt::white));
    QVERIFY(digital->timeDisplay() && digital->dateDisplay());
    // Only family and size are set: weight comes from the widget's font.
    QVERIFY(!(digital->timeDisplayFont().resolve() & QFont::WeightResolved));
    // resolve() fills the attributes the display font leaves unset from the widget's font, so
    // bold() turns true here only because the widget itself is bold.
    QVERIFY(digital->timeDisplayFont().resolve(digital->font()).bold());
    QVERIFY(digital->dateDisplayFont().resolve(digital->font()).bold());
}

void TestWindowClocks::placedAndScaled_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("analog");
    QTest::addColumn<QRect>("digital");
    QTest::addColumn<int>("timePoints");
    QTest::addColumn<int>("datePoints");

    // In all three rows the analog face is square and the read-out shares its x and width. Here
    // the face covers y 85 to 494 and the read-out y 260 to 370, so the second lies within the
    // first.
    QTest::newRow("986x580") << QSize(986, 580) << QRect(348, 85, 410, 410) << QRect(348, 260, 410, 111) << 40 << 24;
    QTest::newRow("1200x800") << QSize(1200, 800) << QRect(423, 150, 498, 498) << QRect(423, 363, 498, 135) << 48
                              << 29;
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(690, 158, 763, 763) << QRect(690, 484, 763, 206) << 74
                               << 44;
}

void TestWindowClocks::placedAndScaled()
{
    QFETCH(QSize, window);
    QFETCH(QRect, analog);
    QFETCH(QRect, digital);
    QFETCH(int, timePoints);
    QFETCH(int, datePoints);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The resize comes after exposure, so the sizes tested are not the ones the window opened
    // with. processEvents() delivers the pending resize and layout events, and repaint() paints at
    // once, before anything is measured.
    w.resize(window);
    QCoreApplication::processEvents();
    w.repaint();
    auto *analogClock = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digitalClock = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    QCOMPARE(analogClock->geometry(), analog);
    QCOMPARE(digitalClock->geometry(), digital);
    QCOMPARE(digitalClock->timeDisplayFont().pointSize(), timePoints);
    QCOMPARE(digitalClock->dateDisplayFont().pointSize(), datePoints);
    // Scaling touches only the size: the fonts still take their weight from the widget.
    QVERIFY(digitalClock->timeDisplayFont().resolve(digitalClock->font()).bold());
    QCOMPARE(digitalClock->timeDisplayFont().family(), QStringLiteral("DejaVu Sans"));
}

void TestWindowClocks::analogClockAboveEveryOtherChild()
{
    MainWindow w;
    QWidget *central = w.centralWidget();
    QWidgetList stack;
    // Qt keeps sibling widgets in stacking order within children(), the topmost last. Layouts and
    // other non-widget children share that list and have to be skipped, or the last entry might
    // not be a widget.
    for (QObject *child : central->children()) {
        if (child->isWidgetType())
            stack.append(static_cast<QWidget *>(child));
    }
    QCOMPARE(stack.last()->objectName(), QStringLiteral("AnalogClock"));
    // The digital read-out lies wholly inside the analog clock's square.
    QVERIFY(w.findChild<QWidget *>(QStringLiteral("AnalogClock"))
                ->geometry()
                .contains(w.findChild<QWidget *>(QStringLiteral("DigitalClock"))->geometry()));
}

void TestWindowClocks::translucentHandsShowTheHourLine()
{
    MainWindow w;
    auto *analog = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    // At 12:00 the minute hand lies over the 12 o'clock hour line.
    analog->setTimeSource([] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0)); });
    // Makes the clock read the replaced source now, so that the first paint after show() already
    // has both hands at 12.
    analog->checkTime();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.repaint();

    const QImage image = w.grab().toImage();
    // Dial radius 88 above the centre at 410 px: the hand's middle, inside the hour line.
    const QPoint centre = analog->geometry().topLeft() + QPoint(205, 205);
    // At 410 px the scale is 2.05, so radius 88 becomes 180.4, rounded to 180 pixels above the
    // centre. That is 25 pixels below the top of the clock, and one pixel left of its middle. The
    // test never resizes the window, so these numbers hold only while it opens with a 410 px face.
    const QPoint onLine = centre + QPoint(-1, -qRound(88 * 2.05));
    const QColor seen = image.pixelColor(onLine);
    // The hand is blue at alpha 128 and the line pure green, so a blend of the two gives about 127
    // green and 128 blue. An opaque hand would leave no green and a missing one no blue; 60 leaves
    // room for smoothing at the edges.
    QVERIFY2(seen.green() > 60 && seen.blue() > 60,
             qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(onLine.x()).arg(onLine.y()).arg(seen.name())));
}

void TestWindowClocks::syncDotBesideTheTimeCaption_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("dot");

    QTest::newRow("986x580") << QSize(986, 580) << QRect(632, 511, 14, 14);
    QTest::newRow("1200x800") << QSize(1200, 800) << QRect(768, 668, 17, 17);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(1218, 951, 26, 26);
}

void TestWindowClocks::syncDotBesideTheTimeCaption()
{
    QFETCH(QSize, window);
    QFETCH(QRect, dot);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(window);
    QCoreApplication::processEvents();
    w.repaint();
    auto *indicator = w.findChild<ClockSyncIndicator *>(QStringLiteral("clockSyncIndicator"));
    QVERIFY(indicator);
    QCOMPARE(indicator->geometry(), dot);

    // On the caption's row, right of its text however the caption font was rounded.
    auto *caption = w.findChild<QLabel *>(QStringLiteral("timelabel"));
    // The caption's own geometry is relative to its parent, so it is mapped to the window before
    // it is compared with the dot.
    const QRect row(caption->mapTo(&w, QPoint(0, 0)), caption->size());
    QVERIFY(row.top() <= dot.top() && dot.bottom() <= row.bottom());
    // Takes the text as centred in the label: its right end is the label's middle plus half the
    // text's width. For the 986x580 row the dot starts at 632, so the text may end at 627 at the
    // latest.
    const int textRight = row.center().x() + QFontMetrics(caption->font()).horizontalAdvance(caption->text()) / 2;
    QVERIFY2(textRight + 4 < dot.left(), qPrintable(QStringLiteral("text ends at %1").arg(textRight)));
    // Above the caption, so the pointer reaches it and its tooltip.
    QCOMPARE(w.childAt(dot.center()), indicator);
}

void TestWindowClocks::syncDotShowsTheAnswerInTheWindow_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("tip");

    QTest::newRow("synchronised") << true << ClockSyncIndicator::SynchronisedColor
                                  << QStringLiteral("System clock synchronised");
    QTest::newRow("not synchronised")
        << false << ClockSyncIndicator::UnsynchronisedColor
        << QStringLiteral("System clock not synchronised: the time shown may be wrong");
}

// Shows one second with the opposite answer, then the next with the wanted one, and looks at the
// state, the tooltip and the painted dot.
void TestWindowClocks::syncDotShowsTheAnswerInTheWindow()
{
    QFETCH(bool, answer);
    QFETCH(QColor, colour);
    QFETCH(QString, tip);

    QDateTime moment(QDate(2026, 12, 16), QTime(23, 35, 45));
    MainWindow w;
    auto *digital = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    auto *indicator = w.findChild<ClockSyncIndicator *>(QStringLiteral("clockSyncIndicator"));
    // Start from the other answer, so the window's own wiring has to carry the change.
    indicator->setSyncSource([answer] { return !answer; });
    indicator->checkSync();
    // The lambda holds moment by reference, so the later addSecs() changes what the clock reads
    // without setting the source again.
    digital->setTimeSource([&moment] { return moment; });
    digital->checkTime();

    indicator->setSyncSource([answer] { return answer; });
    // The second has to move from 45 to 46, or checkTime() would find nothing new and the dot
    // would not be asked. checkSync() is deliberately not called this time.
    moment = moment.addSecs(1);
    digital->checkTime();
    QCOMPARE(indicator->synchronised(), answer);
    QCOMPARE(indicator->toolTip(), tip);

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.repaint();
    const QImage image = w.grab().toImage();
    // Needs the exact colour at the dot's middle, so the dot must be drawn solid there and nothing
    // may cover it.
    QCOMPARE(image.pixelColor(indicator->geometry().center()), colour);
}

// Replaces the shared ticker's time source and wakes it by hand three times, a second apart,
// checking after each that both faces moved and the dot asked once.
void TestWindowClocks::oneWakeUpMovesEverySecondShown()
{
    MainWindow w;
    auto *analog = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digital = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    auto *indicator = w.findChild<ClockSyncIndicator *>(QStringLiteral("clockSyncIndicator"));
    int asked = 0;
    indicator->setSyncSource([&asked] {
        ++asked;
        return true;
    });
    QCoreApplication::processEvents();

    // A clock moves on a new second of the minute only: start from others than the
    // first reading of the system clock showed.
    QDateTime moment(QDate(2026, 12, 16), QTime(23, 59, (analog->shownSecond() + 30) % 60, 1));
    // With 50 on show the test starts at second 20. From 29 it would start at 23:59:59 and pass
    // midnight on the next step, which the minute and date checks below then cover too.
    SecondTicker::shared()->setTimeSource([&moment] { return moment; });
    for (int second = 0; second < 3; ++second) {
        // No events are processed inside the loop, so the count can grow only through this wake(),
        // and the updates must be finished when it returns.
        const int askedBefore = asked;
        SecondTicker::shared()->wake();
        // Both faces and the dot, from the one reading of this wake-up.
        QCOMPARE(analog->shownSecond(), moment.time().second());
        QCOMPARE(analog->shownMinute(), moment.time().minute());
        QCOMPARE(digital->timeText(), moment.time().toString(QStringLiteral("hh:mm:ss")));
        QCOMPARE(digital->dateText(), moment.date().toString(QStringLiteral("ddd d MMM yyyy")));
        QCOMPARE(asked, askedBefore + 1);
        moment = moment.addSecs(1);
    }
    // The lambda refers to the local moment, so it must leave the shared ticker before this
    // function ends.
    SecondTicker::shared()->setTimeSource({});
}

LEVMARK_TEST_MAIN(TestWindowClocks)
#include "tst_windowclocks.moc"
