/*
 * Drives a ticker and two clock widgets with hand-set times and checks which second is announced
 * and what the clocks then show. Most tests change a FixedClock's moment and call wake()
 * themselves, so they need not wait for real seconds; one test leaves the ticker to wake by
 * itself. The shared ticker outlives each test, so its time source has to be put back between
 * them.
 */
#include "clocktestsupport.h"
#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "secondticker.h"
#include "testsupport.h"

#include <QSignalSpy>

namespace {

const QDate someDay(2026, 12, 17);

QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(someDay, QTime(hour, minute, second, ms));
}

} // namespace

class TestSecondTicker : public QObject
{
    Q_OBJECT

private slots:
    void aimsAtTheNextBoundary_data();
    void aimsAtTheNextBoundary();
    void announcesEachNewSecondOnce();
    void wakesByItself();
    void clocksShowTheTickersMoment();
    void clockWithItsOwnSourceReadsIt();
    void cleanup();
};

// Qt Test runs this after every test function and data row. The sources read FixedClock objects
// local to a test, so the shared ticker must not keep one after that test ends.
void TestSecondTicker::cleanup()
{
    SecondTicker::shared()->setTimeSource({});
}

void TestSecondTicker::aimsAtTheNextBoundary_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("ms");
    // The wait is 1000 minus the milliseconds, so it runs from 1 to 1000. On the boundary it is a
    // whole second, not 0.
    QTest::newRow("on the boundary: the next one") << at(10, 0, 0) << 1000;
    QTest::newRow("just after") << at(10, 0, 0, 1) << 999;
    QTest::newRow("half way") << at(10, 0, 0, 500) << 500;
    QTest::newRow("just before") << at(10, 0, 0, 999) << 1;
    QTest::newRow("before midnight") << at(23, 59, 59, 990) << 10;
}

void TestSecondTicker::aimsAtTheNextBoundary()
{
    QFETCH(QDateTime, moment);
    QFETCH(int, ms);
    QCOMPARE(SecondTicker::msToNextSecond(moment), ms);
}

void TestSecondTicker::announcesEachNewSecondOnce()
{
    FixedClock clock;
    clock.moment = at(10, 0, 0, 2);
    SecondTicker ticker(clock.source());
    QSignalSpy spy(&ticker, &SecondTicker::secondBegan);

    ticker.wake();
    // The first wake-up counts as a new second, since nothing was announced before it.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.last().at(0).toDateTime(), clock.moment);

    // A wake-up within the same second, as after a small clock correction.
    clock.moment = at(10, 0, 0, 400);
    ticker.wake();
    QCOMPARE(spy.count(), 1);

    clock.moment = at(10, 0, 1, 1);
    ticker.wake();
    QCOMPARE(spy.count(), 2);

    // The clock stepped back: the clocks show the new time at once.
    clock.moment = at(9, 59, 30, 200);
    ticker.wake();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.last().at(0).toDateTime(), clock.moment);

    // A step of whole minutes lands on the same second of the minute: still new.
    clock.moment = at(10, 4, 30, 200);
    ticker.wake();
    QCOMPARE(spy.count(), 4);
}

void TestSecondTicker::wakesByItself()
{
    SecondTicker ticker;
    QSignalSpy spy(&ticker, &SecondTicker::secondBegan);
    // The 3000 ms is only an upper limit: wait() runs the event loop and returns as soon as the
    // signal arrives.
    QVERIFY(spy.wait(3000));
    const QDateTime first = spy.last().at(0).toDateTime();
    QVERIFY(spy.wait(3000));
    QVERIFY(spy.last().at(0).toDateTime().toSecsSinceEpoch() > first.toSecsSinceEpoch());
}

void TestSecondTicker::clocksShowTheTickersMoment()
{
    HVRAnalogClock analog;
    HVRDigitalClock digital;
    QCoreApplication::processEvents();

    // A clock moves on a new second of the minute only: start from another one than
    // the first reading of the system clock showed.
    const int shown = analog.shownSecond();
    // With 45 shown, the loop visits seconds 15, 16 and 5, so every step changes the second, also
    // when the sum passes 59.
    const QDateTime first = at(12, 34, (shown + 30) % 60, 1);
    FixedClock clock;
    SecondTicker::shared()->setTimeSource(clock.source());
    for (const QDateTime &moment : {first, first.addSecs(1), at(23, 59, (shown + 20) % 60, 999)}) {
        clock.moment = moment;
        SecondTicker::shared()->wake();
        QCOMPARE(analog.shownSecond(), moment.time().second());
        QCOMPARE(analog.shownMinute(), moment.time().minute());
        QCOMPARE(digital.shownSecond(), moment.time().second());
        QCOMPARE(digital.timeText(), moment.time().toString(QStringLiteral("hh:mm:ss")));
    }
}

void TestSecondTicker::clockWithItsOwnSourceReadsIt()
{
    FixedClock own;
    own.moment = at(8, 15, 0);
    HVRAnalogClock analog;
    analog.setTimeSource(own.source());
    HVRDigitalClock digital;
    digital.setTimeSource(own.source());

    FixedClock ticking;
    ticking.moment = at(12, 0, 30);
    SecondTicker::shared()->setTimeSource(ticking.source());
    // The source moves on after it was handed over, so 42 can only come from a reading taken
    // later. The ticker's 12:00:30 differs in hour, minute and second, which shows whose time the
    // clocks display.
    own.moment = at(8, 15, 42);
    SecondTicker::shared()->wake();
    QCOMPARE(analog.shownSecond(), 42);
    QCOMPARE(analog.shownHour(), 8);
    QCOMPARE(digital.timeText(), QStringLiteral("08:15:42"));
}

LEVMARK_TEST_MAIN(TestSecondTicker)
#include "tst_secondticker.moc"
