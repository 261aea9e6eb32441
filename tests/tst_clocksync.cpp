/*
 * Tests the dot that tells whether the kernel holds the system clock to be synchronised. First
 * comes the rule that turns the kernel's result and status into a yes or no, then the dot's
 * colour, tip, shape and repaints, and last its link to a clock's seconds. FixedSync takes the
 * kernel's place: the indicator calls its source once when built and again at each checkSync, so a
 * test changes the answer, triggers a check and looks at the dot and at the number of calls.
 */
#include "clocksync.h"
#include "clocksyncindicator.h"
#include "clocktestsupport.h"
#include "hvrdigitalclock.h"
#include "testsupport.h"

#include <sys/timex.h>

namespace {

// An answer the test changes by hand, counting how often it is asked.
struct FixedSync
{
    bool answer = true;
    int asked = 0;
    // The function holds a pointer to this object, so a new answer counts from the next call on.
    // The FixedSync must outlive the indicator and stay where it is; the tests declare it first
    // for that reason.
    ClockSyncSource source()
    {
        return [this] {
            ++asked;
            return answer;
        };
    }
};

// Compared with the indicator's tool tip word for word, so a change of wording there has to be
// made here too.
const QString SynchronisedTip = QStringLiteral("System clock synchronised");
const QString UnsynchronisedTip =
    QStringLiteral("System clock not synchronised: the time shown may be wrong");

} // namespace

class TestClockSync : public QObject
{
    Q_OBJECT

private slots:
    void kernelVerdict_data();
    void kernelVerdict();
    void systemReaderAnswers();

    void showsTheAnswer_data();
    void showsTheAnswer();
    void dotFitsAnySize_data();
    void dotFitsAnySize();
    void repaintsOnlyOnChange();
    void followsTheClocksSecond();
};

void TestClockSync::kernelVerdict_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("synchronised");

    // Result and status can each refuse on their own: STA_UNSYNC wins over TIME_OK, and TIME_ERROR
    // or a failed call's -1 wins over a status of 0. The leap second states still count as
    // synchronised.
    QTest::newRow("ok") << int(TIME_OK) << 0 << true;
    QTest::newRow("ok, PLL in use") << int(TIME_OK) << int(STA_PLL | STA_NANO) << true;
    QTest::newRow("leap second to insert") << int(TIME_INS) << int(STA_PLL | STA_INS) << true;
    QTest::newRow("leap second to delete") << int(TIME_DEL) << int(STA_DEL) << true;
    QTest::newRow("leap second in progress") << int(TIME_OOP) << 0 << true;
    QTest::newRow("leap second over") << int(TIME_WAIT) << 0 << true;
    QTest::newRow("marked unsynchronised") << int(TIME_OK) << int(STA_UNSYNC) << false;
    // The unsynchronised bit sits among others here, so comparing the whole status with STA_UNSYNC
    // would miss it.
    QTest::newRow("unsynchronised among other bits") << int(TIME_OK) << int(STA_PLL | STA_UNSYNC | STA_NANO) << false;
    QTest::newRow("clock in error") << int(TIME_ERROR) << 0 << false;
    QTest::newRow("call failed") << -1 << 0 << false;
}

void TestClockSync::kernelVerdict()
{
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(bool, synchronised);

    QCOMPARE(isClockSynchronised(result, status), synchronised);
}

void TestClockSync::systemReaderAnswers()
{
    // Whatever this machine's state, the reader is set and can be asked again and again.
    const ClockSyncSource source = systemClockSync();
    // An empty function converts to false, and calling it would throw.
    QVERIFY(bool(source));
    // The answer depends on the machine running the test, so it is not compared; the test only
    // asks that the calls return.
    const bool first = source();
    Q_UNUSED(first)
    ClockSyncIndicator indicator;
    indicator.checkSync();
}

void TestClockSync::showsTheAnswer_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("synchronised") << true << SynchronisedTip << ClockSyncIndicator::SynchronisedColor;
    QTest::newRow("not synchronised") << false << UnsynchronisedTip << ClockSyncIndicator::UnsynchronisedColor;
}

void TestClockSync::showsTheAnswer()
{
    QFETCH(bool, answer);
    QFETCH(QString, tip);
    QFETCH(QColor, colour);

    // Green and amber must tell apart at a glance, not only by a shade.
    QVERIFY(ClockSyncIndicator::SynchronisedColor.green() > 150);
    QVERIFY(ClockSyncIndicator::SynchronisedColor.red() < 100);
    QVERIFY(ClockSyncIndicator::UnsynchronisedColor.red() > 200);

    // Starting from both answers covers a check that changes the dot and one that confirms it. In
    // the unsynchronised row, true is turned over by checkSync, while false was already there from
    // the constructor.
    for (bool before : {true, false}) {
        FixedSync sync;
        sync.answer = before;
        ClockSyncIndicator indicator(nullptr, sync.source());
        indicator.resize(14, 14);
        // The constructor asks once by itself, so the dot is right before the first checkSync.
        QCOMPARE(sync.asked, 1);
        sync.answer = answer;
        indicator.checkSync();
        QCOMPARE(indicator.synchronised(), answer);
        QCOMPARE(indicator.toolTip(), tip);

        const QImage image = renderWidget(indicator);
        QCOMPARE(image.pixelColor(7, 7), colour);
        // Three pixels left of the centre and still the exact colour: the dot is filled evenly,
        // not just tinted in the middle.
        QCOMPARE(image.pixelColor(4, 7), colour);
        // A round dot: the corners stay clear.
        QVERIFY(blank(image, QPoint(0, 0)));
        QVERIFY(blank(image, QPoint(13, 13)));
    }
}

void TestClockSync::dotFitsAnySize_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("design 14x14") << QSize(14, 14);
    QTest::newRow("scaled 26x26") << QSize(26, 26);
    QTest::newRow("wide 40x14") << QSize(40, 14);
    QTest::newRow("tall 14x40") << QSize(14, 40);
}

void TestClockSync::dotFitsAnySize()
{
    QFETCH(QSize, size);

    FixedSync sync;
    ClockSyncIndicator indicator(nullptr, sync.source());
    indicator.resize(size);
    const QImage image = renderWidget(indicator);
    // For 40x14 the side is 14 and the centre 20,7: ink is expected at x = 25 and x = 15, and none
    // at x = 29.
    const int side = qMin(size.width(), size.height());
    const QPoint centre(size.width() / 2, size.height() / 2);
    QCOMPARE(image.pixelColor(centre), ClockSyncIndicator::SynchronisedColor);
    // Centred and round in the smaller side: ink a little inside its ends, none past them.
    QVERIFY(inked(image, centre + QPoint(side / 2 - 2, 0)));
    QVERIFY(inked(image, centre - QPoint(side / 2 - 2, 0)));
    QVERIFY(inked(image, centre + QPoint(0, side / 2 - 2)));
    // Only the longer direction has room beyond the dot. In the 14x14 case the point would be x =
    // 16, outside the image.
    if (size.width() > side)
        QVERIFY(blank(image, centre + QPoint(side / 2 + 2, 0)));
    if (size.height() > side)
        QVERIFY(blank(image, centre + QPoint(0, side / 2 + 2)));
}

void TestClockSync::repaintsOnlyOnChange()
{
    FixedSync sync;
    ClockSyncIndicator indicator(nullptr, sync.source());
    indicator.resize(14, 14);
    PaintCounter paints(&indicator);
    indicator.show();
    QVERIFY(QTest::qWaitForWindowExposed(&indicator));
    flushPaints();

    // Showing the window paints the dot as well; those paints are flushed above and dropped here,
    // so the counts below belong to checkSync alone.
    paints.count = 0;
    indicator.checkSync();
    indicator.checkSync();
    flushPaints();
    QCOMPARE(paints.count, 0);

    sync.answer = false;
    indicator.checkSync();
    flushPaints();
    // The changed answer costs one paint, and asking again with the same answer adds none. The
    // count is not reset from here on, so the change back brings it to 2.
    QCOMPARE(paints.count, 1);
    indicator.checkSync();
    flushPaints();
    QCOMPARE(paints.count, 1);

    sync.answer = true;
    indicator.checkSync();
    flushPaints();
    QCOMPARE(paints.count, 2);
}

void TestClockSync::followsTheClocksSecond()
{
    FixedClock time;
    time.moment = QDateTime(QDate(2026, 12, 16), QTime(23, 35, 45));
    HVRDigitalClock clock;
    clock.setTimeSource(time.source());
    FixedSync sync;
    ClockSyncIndicator indicator(nullptr, sync.source());
    // The indicator is not told the time: it asks again only when the clock announces a new
    // second.
    QObject::connect(&clock, &HVRDigitalClock::secondChanged, &indicator, &ClockSyncIndicator::checkSync);
    clock.checkTime();
    // Kept as a base, since the constructor and the first check of the clock may both have asked
    // by now. The later counts are differences from it.
    const int askedAtStart = sync.asked;

    // The kernel changes its mind within the second: the dot waits for the next one.
    sync.answer = false;
    // All of these lie within 23:35:45, so the clock announces nothing and the source is not
    // asked, although its answer has changed.
    for (int ms : {100, 200, 500, 900, 999}) {
        time.moment = QDateTime(QDate(2026, 12, 16), QTime(23, 35, 45, ms));
        clock.checkTime();
    }
    QVERIFY(indicator.synchronised());
    QCOMPARE(indicator.toolTip(), SynchronisedTip);
    QCOMPARE(sync.asked, askedAtStart);

    time.moment = QDateTime(QDate(2026, 12, 16), QTime(23, 35, 46));
    clock.checkTime();
    QVERIFY(!indicator.synchronised());
    QCOMPARE(indicator.toolTip(), UnsynchronisedTip);
    // One new second brings exactly one question.
    QCOMPARE(sync.asked, askedAtStart + 1);

    // And back, again only with a new second.
    sync.answer = true;
    // Half a second into 23:35:46 the dot still shows the old answer; it turns back at 23:35:47,
    // with the second question since the start.
    time.moment = QDateTime(QDate(2026, 12, 16), QTime(23, 35, 46, 500));
    clock.checkTime();
    QVERIFY(!indicator.synchronised());
    time.moment = QDateTime(QDate(2026, 12, 16), QTime(23, 35, 47));
    clock.checkTime();
    QVERIFY(indicator.synchronised());
    QCOMPARE(sync.asked, askedAtStart + 2);
}

LEVMARK_TEST_MAIN(TestClockSync)
#include "tst_clocksync.moc"
