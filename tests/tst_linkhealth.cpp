/*
 * Shows a real window with its link live, silent or down and checks what the user sees: the lamp's
 * colour, place and tooltip, and the brightness of the meters. A link is live while Console
 * repeats a frame into a pseudo terminal, silent when the terminal is open but quiet, and down
 * when the port is missing or its other end is closed. State changes arrive through the event
 * loop, so tests wait for the state name before they grab pixels. The relay tests use LinkLamp
 * widgets alone, comparing a marked lamp with a plain one.
 */
#include "framebuilder.h"
#include "hvrppmmeter.h"
#include "linklamp.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "mylabel.h"
#include "proportionallayout.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowsetup.h"

#include <QSerialPort>
#include <QSettings>
#include <QTimer>

// The link's health as the engineer sees it on a real window: the lamp left of the
// gear, and the meters, which must not look live on stale levels.

Q_DECLARE_METATYPE(LinkHealth::State)

namespace {

// Given in design coordinates. The test converts it with placeDesign() and placeRect() for the
// actual window size before comparing.
const QRect LampDesign(872, 32, 18, 18);

// Clears the store first, so the window sees the port and nothing left by an earlier row. It has
// to run before the MainWindow is built.
void storeSerialPort(const QString &port)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore settings;
    settings.clear();
    settings.setValue(QLatin1String(SettingsKey::SerialPort), port);
}

// Comparing names instead of enum values makes a failed QCOMPARE print readable states.
QString stateName(const MainWindow &w)
{
    return LinkHealth::stateName(w.meterLink()->health().state);
}

QColor pixel(MainWindow &w, const QPoint &at)
{
    // Takes a fresh picture of the whole window on each call. The point is in window coordinates
    // and is used directly as an image pixel, which matches at a device pixel ratio of 1.
    return w.grab().toImage().pixelColor(at);
}

// Near the foot of a meter, where any bar above the floor is lit.
QPoint barFoot(MainWindow &w, HVRPPMMeter *meter)
{
    // Mapped through the window because a meter's own coordinates start at its top left corner.
    // Three pixels above the bottom edge, the bar is lit at 0 dB.
    return meter->mapTo(&w, QPoint(meter->width() / 2, meter->height() - 3));
}

// A console that keeps sending one frame, so a live link stays live while the test looks.
class Console : public QObject
{
public:
    explicit Console(const PseudoTerminal *line, const QByteArray &frame)
        : line(line)
        , frame(frame)
    {
        // The members are read through this on each tick, so start() can switch to another
        // terminal. A plain line here would name the constructor's parameter.
        connect(&timer, &QTimer::timeout, this, [this] { this->line->write(this->frame); });
    }
    // Sends one frame immediately and then one every 100 ms. The period has to stay below
    // MeterLink::SilenceMs, or the link would fall silent between frames.
    void start(const PseudoTerminal *to)
    {
        line = to;
        line->write(frame);
        timer.start(100);
    }
    void stop() { timer.stop(); }

private:
    // Not owned. The terminal has to stay alive for as long as the timer is running.
    const PseudoTerminal *line;
    QByteArray frame;
    QTimer timer;
};

} // namespace

class TestLinkHealth : public QObject
{
    Q_OBJECT

private slots:
    void lampShowsHealth_data();
    void lampShowsHealth();
    void metersShowWhenNotLive_data();
    void metersShowWhenNotLive();
    void lampMarksTheRelaysTrouble_data();
    void lampMarksTheRelaysTrouble();
};

void TestLinkHealth::lampShowsHealth_data()
{
    QTest::addColumn<LinkHealth::State>("state");
    QTest::addColumn<QSize>("size");

    // Three states at two window sizes make six rows, so the lamp's placement is checked under
    // scaling as well.
    for (const QSize &size : {QSize(986, 580), QSize(1920, 1080)}) {
        const QByteArray at = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        QTest::newRow("live, " + at) << LinkHealth::Live << size;
        QTest::newRow("silent, " + at) << LinkHealth::Silent << size;
        QTest::newRow("down, " + at) << LinkHealth::Down << size;
    }
}

void TestLinkHealth::lampShowsHealth()
{
    QFETCH(LinkHealth::State, state);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal line;
    QVERIFY(line.isValid());
    // Nothing is created in the temporary directory, so opening this path fails and the link is
    // down. The other two states use a terminal that opens.
    const QString port = state == LinkHealth::Down ? dir.filePath(QStringLiteral("ttyUSB0")) : line.slavePath();
    storeSerialPort(port);
    MainWindow w;
    QVERIFY(showAt(w, size));
    Console console(&line, meterFrame(0xC350));
    // For the silent row the console is never started: the port is open, but no frame arrives.
    if (state == LinkHealth::Live)
        console.start(&line);
    QTRY_COMPARE(stateName(w), LinkHealth::stateName(state));

    LinkLamp *lamp = MainWindowTestAccess::linkLamp(w);
    QCOMPARE(w.findChild<LinkLamp *>(QStringLiteral("linkLamp")), lamp);
    QVERIFY(lamp->isVisible());
    QCOMPARE(lamp->geometry(), placeRect(LampDesign, placeDesign(size)));
    const QRect gear = w.findChild<myLabel *>(QStringLiteral("settingsButton"))->geometry();
    // Position is also checked against the gear itself, so the lamp must stay to its left and on
    // its height even if the design numbers change.
    QVERIFY(lamp->geometry().right() < gear.left());
    QVERIFY(lamp->geometry().center().y() >= gear.top() && lamp->geometry().center().y() <= gear.bottom());

    QCOMPARE(pixel(w, lamp->geometry().center()), LinkLamp::colorFor(state));

    // The tooltip says what, where from and why.
    const QString tip = lamp->toolTip();
    QVERIFY2(tip.contains(LinkHealth::stateName(state)), qPrintable(tip));
    QVERIFY2(tip.contains(port), qPrintable(tip));
    QVERIFY2(tip.contains(w.meterLink()->health().reason), qPrintable(tip));
    if (state == LinkHealth::Down) {
        // Opens the same missing port independently to get the system's own error text, so the
        // expected tooltip does not depend on a fixed wording.
        QSerialPort probe(port);
        QVERIFY(!probe.open(QIODevice::ReadWrite));
        QVERIFY2(tip.contains(probe.errorString()), qPrintable(tip));
    } else if (state == LinkHealth::Silent) {
        // Every string contains the empty string, so the tooltip check above would pass without a
        // reason. This makes sure there is one.
        QVERIFY(!w.meterLink()->health().reason.isEmpty());
    }
}

void TestLinkHealth::metersShowWhenNotLive_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::addColumn<QSize>("size");

    QTest::newRow("console stops sending") << false << QSize(986, 580);
    QTest::newRow("console stops sending, 1920x1080") << false << QSize(1920, 1080);
    QTest::newRow("console unplugged and back") << true << QSize(986, 580);
}

// Follows one window from live to not live and back. The meters must dim but keep their levels,
// then return to exactly the colours they had.
void TestLinkHealth::metersShowWhenNotLive()
{
    QFETCH(bool, unplug);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal first;
    QVERIFY(first.isValid());
    const QString port = dir.filePath(QStringLiteral("console"));
    // The window is given a symbolic link instead of the terminal itself, so the device behind the
    // configured path can be replaced later, as when a cable is plugged back in.
    QVERIFY(QFile::link(first.slavePath(), port));
    storeSerialPort(port);
    MainWindow w;
    QVERIFY(showAt(w, size));
    const auto meters = MainWindowTestAccess::meters(w);

    // Every meter at 0 dB, well above the foot.
    Console console(&first, meterFrame(0xC350));
    console.start(&first);
    QTRY_COMPARE(stateName(w), LinkHealth::stateName(LinkHealth::Live));
    for (HVRPPMMeter *meter : meters) {
        // Waits for each meter to reach its level before the reference colours are taken, since a
        // bar still moving would give a wrong one.
        QTRY_COMPARE(meter->dBValue, 0.0);
        QVERIFY(meter->signalLive());
    }
    QList<QColor> lit;
    for (HVRPPMMeter *meter : meters)
        lit << pixel(w, barFoot(w, meter));

    // Stopping the frames leaves the terminal open, which leads to silence. Closing the master end
    // as well makes the port fail, which leads to down.
    console.stop();
    if (unplug)
        first.closeMaster();
    const LinkHealth::State notLive = unplug ? LinkHealth::Down : LinkHealth::Silent;
    // The default timeout may be too short, as silence is declared after SilenceMs without frames;
    // five seconds are added for slow machines.
    QTRY_COMPARE_WITH_TIMEOUT(stateName(w), LinkHealth::stateName(notLive), MeterLink::SilenceMs + 5000);

    const QImage dimmed = w.grab().toImage();
    for (int i = 0; i < int(meters.size()); ++i) {
        QVERIFY(!meters[i]->signalLive());
        // The levels rest where they were; only their light changes.
        QCOMPARE(meters[i]->dBValue, 0.0);
        QCOMPARE(w.meterTargets()[i], 0.0);
        const QColor shown = dimmed.pixelColor(barFoot(w, meters[i]));
        // Means less than three quarters of the live lightness, without integer division: a bar of
        // lightness 200 must drop below 150.
        QVERIFY2(shown.lightness() * 4 < lit[i].lightness() * 3,
                 qPrintable(QStringLiteral("meter %1: %2 while live, %3 now")
                                .arg(i)
                                .arg(lit[i].name(), shown.name())));
        // Still a bar, brighter than the empty scale: the level stays readable.
        QVERIFY(shown.lightness() > meters[i]->minBackgroundColor().lightness());
    }

    PseudoTerminal second;
    QVERIFY(second.isValid());
    // The link now leads to a new terminal while the configured path stays the same. The test does
    // not call openLink(), so the window has to find the port again by its own retries.
    if (unplug)
        QVERIFY(repoint(port, second.slavePath()));
    console.start(unplug ? &second : &first);
    // Recovery may take a whole retry interval, so the limit is RetryMs plus a margin.
    QTRY_COMPARE_WITH_TIMEOUT(stateName(w), LinkHealth::stateName(LinkHealth::Live), MeterLink::RetryMs + 3000);
    const QImage again = w.grab().toImage();
    for (int i = 0; i < int(meters.size()); ++i) {
        QVERIFY(meters[i]->signalLive());
        QCOMPARE(meters[i]->dBValue, 0.0);
        QCOMPARE(again.pixelColor(barFoot(w, meters[i])), lit[i]);
    }
}

// A relay that cannot pass the frames on marks the lamp's upper right corner, whatever
// the console link's colour, beside or without the settings' mark; the tooltip says why.
void TestLinkHealth::lampMarksTheRelaysTrouble_data()
{
    QTest::addColumn<LinkHealth::State>("state");
    QTest::addColumn<QString>("unsaved");

    // Each state appears with and without unsaved settings, since both marks share one lamp and
    // must not hide each other.
    for (const LinkHealth::State state : {LinkHealth::Live, LinkHealth::Silent, LinkHealth::Down}) {
        const QByteArray name = LinkHealth::stateName(state).toLatin1();
        QTest::newRow(name) << state << QString();
        QTest::newRow(name + ", settings not saved") << state << QStringLiteral("No space left on device");
    }
}

void TestLinkHealth::lampMarksTheRelaysTrouble()
{
    QFETCH(LinkHealth::State, state);
    QFETCH(QString, unsaved);

    LinkHealth health;
    health.state = state;
    health.source = QStringLiteral("serial port /dev/ttyUSB0, relay to UDP port 5000");
    const QSize size(36, 36);
    // Two lamps of equal size get the same state and settings problem, so a later difference in
    // their pictures can come only from the relay problem.
    LinkLamp plain;
    plain.resize(size);
    plain.setHealth(health);
    plain.setSettingsProblem(unsaved);
    LinkLamp marked;
    marked.resize(size);
    // The two setters are called in the opposite order from the plain lamp. The pictures must
    // match, so the result cannot depend on which came first.
    marked.setSettingsProblem(unsaved);
    marked.setHealth(health);
    const QImage before = marked.grab().toImage();
    health.relayProblem = QStringLiteral("relay cannot send to 255.255.255.255:5000: Network is unreachable");
    marked.setHealth(health);

    const QImage without = plain.grab().toImage();
    const QImage with = marked.grab().toImage();
    QCOMPARE(before, without);
    // The centre keeps the colour of the console link; a relay problem adds a mark but does not
    // replace the state.
    QCOMPARE(with.pixelColor(size.width() / 2, size.height() / 2), LinkLamp::colorFor(state));
    QRect changed;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Joining one-pixel rectangles gives the bounding box of all that differs, starting
            // from an empty rectangle.
            if (with.pixel(x, y) != without.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    QVERIFY(!changed.isEmpty());
    // For 36 x 36 this is QRect(12, 0, 36, 24), so changes must lie at x 12 or more and y 23 or
    // less. The width runs past the lamp's edge, which leaves the right side unrestricted.
    QVERIFY2(QRect(size.width() / 3, 0, size.width(), size.height() * 2 / 3).contains(changed),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height())));
    QVERIFY2(marked.toolTip().contains(health.relayProblem), qPrintable(marked.toolTip()));
    QVERIFY2(marked.toolTip().contains(LinkHealth::stateName(state)), qPrintable(marked.toolTip()));
    // Skipped when empty, because the check would then hold for whatever the tooltip says.
    if (!unsaved.isEmpty())
        QVERIFY2(marked.toolTip().contains(unsaved), qPrintable(marked.toolTip()));

    // Gone with the trouble.
    health.relayProblem.clear();
    // Clearing the text and setting the health again must remove both the mark and its tooltip
    // line, leaving the lamp equal to the one that never had the problem.
    marked.setHealth(health);
    QCOMPARE(marked.grab().toImage(), without);
    QCOMPARE(marked.toolTip(), plain.toolTip());
}

LEVMARK_TEST_MAIN(TestLinkHealth)
#include "tst_linkhealth.moc"
