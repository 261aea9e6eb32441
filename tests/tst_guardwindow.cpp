#include "alarmdisplay.h"
#include "calarmsdialog.h"
#include "ccommdialog.h"
#include "framebuilder.h"
#include "guard.h"
#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "modaldriver.h"
#include "monotonicclock.h"
#include "overloadlamp.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "silencelegend.h"
#include "testsupport.h"
#include "widgettestsupport.h"
#include "windowsetup.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cmath>

// The guard on a real window, fed by a console on a real pseudo-terminal. The guard
// keeps to a clock the test moves; the link keeps real time, so the console sends
// all along and the link stays live.

namespace {

const QSize FullHd(1920, 1080);
constexpr double Floor = -50.0;
const QStringList MenuTexts = {QStringLiteral("Alarms and Display\u2026"), QStringLiteral("Reset Overload Lamps"),
                               QStringLiteral("On Air"), QStringLiteral("Mic Live"),
                               QStringLiteral("Full Screen"), QStringLiteral("Communication Interface\u2026"),
                               QStringLiteral("About Levmark")};

quint16 raw(double dB)
{
    return quint16(std::lround((dB + 50.0) * 1000.0));
}

// Prog at one level, Sub and CRM at another.
QByteArray frame(double prog, double others)
{
    return meterFrame({raw(prog), raw(prog), raw(others), raw(others), raw(others), raw(others)});
}

void resetStore(const QVariantMap &values = {})
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore settings;
    settings.clear();
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

// A console that sends the current frame ten times a second.
class Console : public QObject
{
public:
    explicit Console(const PseudoTerminal &line)
        : line(line)
    {
        connect(&timer, &QTimer::timeout, this, [this] { this->line.write(current); });
    }
    void send(const QByteArray &frame)
    {
        current = frame;
        line.write(current);
        timer.start(100);
    }

private:
    const PseudoTerminal &line;
    QByteArray current;
    QTimer timer;
};

QImage shot(MainWindow &w)
{
    flushPaints();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool plateRed(QRgb c)
{
    return qRed(c) > 120 && qGreen(c) < 50 && qBlue(c) < 50;
}

// The rows of the legend's first line of white letters, as the window shows them.
int firstLineHeight(const QImage &picture, const QRect &legend)
{
    int top = -1;
    int bottom = -1;
    for (int y = legend.top(); y < legend.center().y(); ++y) {
        for (int x = legend.left(); x <= legend.right(); ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

bool sameArea(const QImage &a, const QImage &b, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// Moves the guard's clock and lets it look, as its timer would.
void advance(ManualClock &clock, Guard *guard, qint64 ms)
{
    clock.advance(ms);
    guard->wake();
    flushPaints();
}

// (event, pair) of every line of the event log after its header.
QList<QPair<QString, QString>> loggedEvents(const QString &path)
{
    QFile file(path);
    QList<QPair<QString, QString>> events;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return events;
    file.readLine();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        events.append({line.section(QLatin1Char(','), 1, 1), line.section(QLatin1Char(','), 2, 2)});
    }
    return events;
}

QStringList lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QAction *menuEntry(QMenu *menu, const QString &text)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A right click on the window, through the platform, as a mouse gives it.
void rightClick(MainWindow &w, const QPoint &at)
{
    QTest::mouseClick(w.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
}

// Picks an entry of the open context menu with the mouse.
void choose(MainWindow &w, const QString &text)
{
    QMenu *menu = MainWindowTestAccess::contextMenu(w);
    QAction *action = menuEntry(menu, text);
    QVERIFY2(action, qPrintable(text));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
}

} // namespace

class TestGuardWindow : public QObject
{
    Q_OBJECT

private slots:
    void alarmsOnTheWindow();
    void noLevelsWhileTheLinkIsSilent();
    void peakHoldIsOffUntilSwitchedOn();
    void contextMenuOffersItsEntries();
    void captionsAndGearKeepTheirClicks();
    void menuResetsTheLamps();
    void menuTogglesFullScreen();
    void menuOpensTheDialogs();
    void alarmsDialogSavesAtOnce();
};

// The whole story on the Prog pair: silence, recovery, an over, its reset; on the
// screen, in the event log and through the alarm command.
void TestGuardWindow::alarmsOnTheWindow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("alarm.sh"));
    const QString received = dir.filePath(QStringLiteral("received"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nout=\"$1\"\nshift\nprintf '%s|' \"$@\" >> \"$out\"\necho >> \"$out\"\n");
    }
    QVERIFY(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    PseudoTerminal line;
    QVERIFY(line.isValid());
    resetStore({{QString::fromLatin1(SettingsKey::SerialPort), line.slavePath()},
                {QStringLiteral("sub_silence_watch"), true},
                {QStringLiteral("crm_silence_watch"), true},
                {QStringLiteral("alarm_program"), script},
                {QStringLiteral("alarm_arguments"), QStringList{received, QStringLiteral("--room"), QStringLiteral("Studio 2")}}});
    ManualClock clock;
    clock.set(1000000);
    MainWindow w(nullptr, clock);
    QVERIFY(showAt(w, FullHd));
    Guard *guard = MainWindowTestAccess::guard(w);
    AlarmDisplay *display = MainWindowTestAccess::alarmDisplay(w);
    const GuardSettings::Silence silence = guard->settings().silence[GuardPair::Prog];
    QCOMPARE(silence.holdMs, 10000);
    QCOMPARE(silence.recoveryMs, 2000);
    QCOMPARE(silence.thresholddB, -40.0);

    Console console(line);
    console.send(frame(-20, -20));
    QTRY_COMPARE(w.meterLink()->health().state, LinkHealth::Live);
    QTRY_COMPARE(w.meterTargets()[0], -20.0);
    const QImage before = shot(w);
    for (int pair = 0; pair < GuardPair::Count; ++pair) {
        QVERIFY(display->legend(pair)->isHidden());
        QVERIFY(!display->lamp(pair)->isLit());
    }

    // Prog goes to the floor: one step before the hold time nothing shows.
    console.send(frame(Floor, -20));
    QTRY_COMPARE(w.meterTargets()[0], Floor);
    advance(clock, guard, silence.holdMs - 1);
    QVERIFY(display->legend(GuardPair::Prog)->isHidden());
    advance(clock, guard, 1);
    SilenceLegend *legend = display->legend(GuardPair::Prog);
    QVERIFY(legend->isVisible());
    QCOMPARE(legend->word(), QStringLiteral("SILENCE"));
    QCOMPARE(legend->elapsed(), QStringLiteral("0:10"));
    advance(clock, guard, 32000);
    QCOMPARE(legend->elapsed(), QStringLiteral("0:42"));

    // Red over the Prog pair, in letters readable across the room, and the meters
    // and scale numbers around it as before; nothing over Sub and CRM.
    const QImage silent = shot(w);
    const QRect area = legend->geometry();
    QCOMPARE(area, placeRect(AlarmDisplay::LegendDesign[GuardPair::Prog], placeDesign(FullHd)));
    QVERIFY(plateRed(silent.pixel(area.left() + 4, area.center().y())));
    const int letters = firstLineHeight(silent, area);
    QVERIFY2(letters >= 0.03 * FullHd.height(), qPrintable(QStringLiteral("letters %1 px high").arg(letters)));
    for (int pair : {GuardPair::Sub, GuardPair::Crm}) {
        QVERIFY(display->legend(pair)->isHidden());
        QVERIFY(sameArea(silent, before, placeRect(AlarmDisplay::LegendDesign[size_t(pair)], placeDesign(FullHd))));
    }
    // The scale's "5" above the legend and its "0" below are untouched.
    const auto meters = MainWindowTestAccess::meters(w);
    const QRect scale(meters[0]->geometry().right() + 1, 0,
                      meters[1]->geometry().left() - meters[0]->geometry().right() - 1, 0);
    QVERIFY(!sameArea(silent, before, area));
    QVERIFY(sameArea(silent, before, QRect(area.left(), area.top() - 20, area.width(), 20)));
    QVERIFY(sameArea(silent, before, QRect(scale.left(), area.bottom() + 1, scale.width(), 25)));

    // Back above the threshold: the alarm ends after the recovery time, not before.
    console.send(frame(-20, -20));
    QTRY_COMPARE(w.meterTargets()[0], -20.0);
    advance(clock, guard, silence.recoveryMs - 1);
    QVERIFY(legend->isVisible());
    advance(clock, guard, 1);
    QVERIFY(legend->isHidden());

    // One frame at +6 dB latches the Prog lamp, which stays lit after the level falls.
    OverloadLamp *lamp = display->lamp(GuardPair::Prog);
    console.send(frame(6, -20));
    QTRY_VERIFY(lamp->isLit());
    console.send(frame(-20, -20));
    QTRY_COMPARE(w.meterTargets()[0], -20.0);
    QTRY_VERIFY(MainWindowTestAccess::meters(w)[0]->dBValue <= -19.9);
    QVERIFY(lamp->isLit());
    QCOMPARE(shot(w).pixelColor(lamp->geometry().center()), OverloadLamp::LitColor);
    QVERIFY2(lamp->toolTip().contains(QStringLiteral("1 overload")), qPrintable(lamp->toolTip()));
    for (int pair : {GuardPair::Sub, GuardPair::Crm})
        QVERIFY(!display->lamp(pair)->isLit());
    QTest::mouseClick(lamp, Qt::LeftButton, Qt::NoModifier, QPoint(lamp->width() / 2, lamp->height() / 2));
    QVERIFY(!lamp->isLit());
    QCOMPARE(shot(w).pixelColor(lamp->geometry().center()), OverloadLamp::DarkColor);

    // The event log holds it all, in order.
    const auto events = loggedEvents(guard->eventLog().filePath());
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("program start"), QString()},   {QStringLiteral("link live"), QString()},
        {QStringLiteral("silence start"), QStringLiteral("Prog")}, {QStringLiteral("silence end"), QStringLiteral("Prog")},
        {QStringLiteral("overload latched"), QStringLiteral("Prog")}, {QStringLiteral("overload reset"), QStringLiteral("Prog")}};
    int at = 0;
    for (const auto &event : events) {
        if (at < expected.size() && event.first == expected[at].first
            && (expected[at].second.isEmpty() || event.second == expected[at].second))
            ++at;
    }
    QVERIFY2(at == expected.size(), qPrintable(QStringLiteral("missing %1 in %2")
                                                   .arg(expected.value(at).first,
                                                        lines(guard->eventLog().filePath()).join(QLatin1Char('\n')))));

    // The command got its own arguments, then the event, pair, state and time.
    QTRY_COMPARE(lines(received).size(), 3);
    const QStringList runs = lines(received);
    const QStringList states = {QStringLiteral("silence|Prog|start|"), QStringLiteral("silence|Prog|end|"),
                                QStringLiteral("overload|Prog|latched|")};
    for (int i = 0; i < 3; ++i) {
        const QString prefix = QStringLiteral("--room|Studio 2|") + states[i];
        QVERIFY2(runs[i].startsWith(prefix), qPrintable(runs[i]));
        const QString time = runs[i].mid(prefix.size()).chopped(1);
        QVERIFY2(QDateTime::fromString(time, Qt::ISODate).isValid(), qPrintable(time));
        QVERIFY2(time.contains(QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"))), qPrintable(time));
    }
}

void TestGuardWindow::noLevelsWhileTheLinkIsSilent()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    resetStore({{QString::fromLatin1(SettingsKey::SerialPort), line.slavePath()}});
    ManualClock clock;
    clock.set(5000);
    MainWindow w(nullptr, clock);
    QVERIFY(showAt(w, QSize(986, 580)));
    Guard *guard = MainWindowTestAccess::guard(w);
    QCOMPARE(w.meterLink()->health().state, LinkHealth::Silent);
    advance(clock, guard, 12000);
    SilenceLegend *legend = MainWindowTestAccess::alarmDisplay(w)->legend(GuardPair::Prog);
    QVERIFY(legend->isVisible());
    QCOMPARE(legend->word(), QStringLiteral("NO LEVELS"));
    QCOMPARE(legend->elapsed(), QStringLiteral("0:12"));
    // Only Prog is watched by default.
    QVERIFY(MainWindowTestAccess::alarmDisplay(w)->legend(GuardPair::Sub)->isHidden());
    QVERIFY(MainWindowTestAccess::alarmDisplay(w)->legend(GuardPair::Crm)->isHidden());
    QCOMPARE(screenDifference(w, QStringLiteral("a whole paint")), QString());
}

void TestGuardWindow::peakHoldIsOffUntilSwitchedOn()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    resetStore({{QString::fromLatin1(SettingsKey::SerialPort), line.slavePath()}});
    ManualClock clock;
    MainWindow w(nullptr, clock);
    QVERIFY(showAt(w, QSize(986, 580)));
    Console console(line);
    console.send(frame(-3, -10));
    QTRY_COMPARE(w.meterTargets()[5], -10.0);
    for (HVRPPMMeter *meter : MainWindowTestAccess::meters(w)) {
        QVERIFY(!meter->peakHoldShown());
        QVERIFY(meter->peakHoldRows().isEmpty());
    }

    Guard *guard = MainWindowTestAccess::guard(w);
    GuardSettings settings = guard->settings();
    settings.peakHold = true;
    MainWindowTestAccess::applyGuardSettings(w, settings);
    const auto meters = MainWindowTestAccess::meters(w);
    QTRY_COMPARE(meters[0]->peakHoldLevel(), -3.0);
    QTRY_COMPARE(meters[5]->peakHoldLevel(), -10.0);

    // Lower levels leave the markers where they are until the hold time has passed.
    console.send(frame(-30, -30));
    QTRY_COMPARE(w.meterTargets()[0], -30.0);
    QTRY_VERIFY(meters[0]->dBValue < -29);
    for (int i = 0; i < MainWindow::MeterCount; ++i) {
        QVERIFY(meters[i]->peakHoldShown());
        QCOMPARE(meters[i]->peakHoldLevel(), i < 2 ? -3.0 : -10.0);
        QVERIFY(!meters[i]->peakHoldRows().isEmpty());
    }
    QCOMPARE(shot(w).pixelColor(meters[0]->mapTo(&w, meters[0]->peakHoldRows().center())),
             HVRPPMMeter::PeakHoldColor);
    // Past it, the markers come down to what the frames since have brought.
    advance(clock, guard, settings.peakHoldMs + 100);
    for (HVRPPMMeter *meter : meters)
        QTRY_COMPARE(meter->peakHoldLevel(), -30.0);
}

void TestGuardWindow::contextMenuOffersItsEntries()
{
    resetStore();
    MainWindow w;
    QVERIFY(showAt(w, QSize(986, 580)));
    // On the clock face, the meters, the empty bar and the footer alike.
    for (const QPoint &at : {QPoint(500, 300), QPoint(60, 300), QPoint(20, 560), QPoint(700, 518)}) {
        rightClick(w, at);
        QMenu *menu = MainWindowTestAccess::contextMenu(w);
        QTRY_VERIFY(menu->isVisible());
        QStringList texts;
        const QList<QAction *> actions = menu->actions();
        for (QAction *action : actions) {
            if (!action->isSeparator())
                texts << action->text();
        }
        QCOMPARE(texts, MenuTexts);
        QCOMPARE(menuEntry(menu, QStringLiteral("Full Screen"))->shortcut(), QKeySequence(Qt::Key_F11));
        menu->close();
    }
}

// A right click on a caption renames it and one on the gear opens the link's dialog,
// as before; neither opens the menu.
void TestGuardWindow::captionsAndGearKeepTheirClicks()
{
    resetStore();
    MainWindow w;
    QVERIFY(showAt(w, QSize(986, 580)));
    QMenu *menu = MainWindowTestAccess::contextMenu(w);
    const struct {
        QString widget;
        QString dialogClass;
    } rows[] = {{QStringLiteral("labelMeter1"), QStringLiteral("QInputDialog")},
                {QStringLiteral("labelMeter3"), QStringLiteral("QInputDialog")},
                {QStringLiteral("settingsButton"), QStringLiteral("CCommDialog")}};
    for (const auto &row : rows) {
        QString opened;
        ModalDriver driver([&](QWidget *dialog) {
            opened = dialog->metaObject()->className();
            static_cast<QDialog *>(dialog)->reject();
        });
        rightClick(w, w.findChild<QWidget *>(row.widget)->geometry().center());
        QTRY_VERIFY(driver.sawDialog());
        QCOMPARE(opened, row.dialogClass);
        QVERIFY(!menu->isVisible());
    }
}

void TestGuardWindow::menuResetsTheLamps()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    resetStore({{QString::fromLatin1(SettingsKey::SerialPort), line.slavePath()}});
    ManualClock clock;
    MainWindow w(nullptr, clock);
    QVERIFY(showAt(w, QSize(986, 580)));
    AlarmDisplay *display = MainWindowTestAccess::alarmDisplay(w);
    Console console(line);
    console.send(frame(1, 2));
    for (int pair = 0; pair < GuardPair::Count; ++pair)
        QTRY_VERIFY(display->lamp(pair)->isLit());
    console.send(frame(-20, -20));
    QTRY_COMPARE(w.meterTargets()[0], -20.0);

    rightClick(w, QPoint(500, 300));
    QTRY_VERIFY(MainWindowTestAccess::contextMenu(w)->isVisible());
    choose(w, QStringLiteral("Reset Overload Lamps"));
    for (int pair = 0; pair < GuardPair::Count; ++pair)
        QVERIFY(!display->lamp(pair)->isLit());
}

void TestGuardWindow::menuTogglesFullScreen()
{
    resetStore();
    MainWindow w;
    QVERIFY(showAt(w, QSize(986, 580)));
    rightClick(w, QPoint(500, 300));
    QTRY_VERIFY(MainWindowTestAccess::contextMenu(w)->isVisible());
    QVERIFY(!menuEntry(MainWindowTestAccess::contextMenu(w), QStringLiteral("Full Screen"))->isChecked());
    choose(w, QStringLiteral("Full Screen"));
    QTRY_VERIFY(w.isFullScreen());
    rightClick(w, QPoint(500, 300));
    QTRY_VERIFY(MainWindowTestAccess::contextMenu(w)->isVisible());
    QVERIFY(menuEntry(MainWindowTestAccess::contextMenu(w), QStringLiteral("Full Screen"))->isChecked());
    choose(w, QStringLiteral("Full Screen"));
    QTRY_VERIFY(!w.isFullScreen());
}

void TestGuardWindow::menuOpensTheDialogs()
{
    resetStore();
    MainWindow w;
    QVERIFY(showAt(w, QSize(986, 580)));
    w.setAboutNote(QStringLiteral("Status service: http://127.0.0.1:8080/"));

    const struct {
        QString entry;
        QString dialogClass;
    } rows[] = {{MenuTexts[0], QStringLiteral("CAlarmsDialog")},
                {MenuTexts[5], QStringLiteral("CCommDialog")},
                {MenuTexts[6], QStringLiteral("QMessageBox")}};
    for (const auto &row : rows) {
        QString opened;
        QString shown;
        ModalDriver driver([&](QWidget *dialog) {
            opened = dialog->metaObject()->className();
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                shown = box->windowTitle() + QLatin1Char('\n') + box->text();
            static_cast<QDialog *>(dialog)->reject();
        });
        rightClick(w, QPoint(500, 300));
        QTRY_VERIFY(MainWindowTestAccess::contextMenu(w)->isVisible());
        choose(w, row.entry);
        QTRY_VERIFY2(driver.sawDialog(), qPrintable(row.entry));
        QCOMPARE(opened, row.dialogClass);
        if (row.dialogClass == QLatin1String("QMessageBox")) {
            QVERIFY2(shown.startsWith(QStringLiteral("About Levmark\nLevmark 1.")), qPrintable(shown));
            QVERIFY2(shown.contains(QStringLiteral("Status service: http://127.0.0.1:8080/")), qPrintable(shown));
            QVERIFY2(shown.contains(MainWindowTestAccess::guard(w)->eventLog().filePath()), qPrintable(shown));
        }
    }
}

// OK in the alarms dialog takes effect at once and is stored at once.
void TestGuardWindow::alarmsDialogSavesAtOnce()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    resetStore({{QString::fromLatin1(SettingsKey::SerialPort), line.slavePath()}});
    MainWindow w;
    QVERIFY(showAt(w, QSize(986, 580)));
    ModalDriver driver([](QWidget *dialog) {
        dialog->findChild<QCheckBox *>(QStringLiteral("checkBox_peak_hold"))->setChecked(true);
        dialog->findChild<QCheckBox *>(QStringLiteral("checkBox_crm_watch"))->setChecked(true);
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_crm_hold"))->setText(QStringLiteral("25"));
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton_ok"))->click();
    });
    rightClick(w, QPoint(500, 300));
    QTRY_VERIFY(MainWindowTestAccess::contextMenu(w)->isVisible());
    choose(w, MenuTexts[0]);
    QTRY_VERIFY(driver.sawDialog());
    QTRY_VERIFY(MainWindowTestAccess::guard(w)->settings().peakHold);
    const GuardSettings::Silence crm = MainWindowTestAccess::guard(w)->settings().silence[GuardPair::Crm];
    QVERIFY(crm.watch);
    QCOMPARE(crm.holdMs, 25000);
    for (HVRPPMMeter *meter : MainWindowTestAccess::meters(w))
        QVERIFY(meter->peakHoldShown());
    SettingsStore stored;
    QCOMPARE(stored.value(QStringLiteral("peak_hold")).toBool(), true);
    QCOMPARE(stored.value(QStringLiteral("crm_silence_watch")).toBool(), true);
    QCOMPARE(stored.value(QStringLiteral("crm_silence_hold")).toDouble(), 25.0);

    // Without a link chosen the watch rests, and comes back with one.
    LinkSettings none = w.currentLinkSettings();
    none.serialPortName.clear();
    MainWindowTestAccess::linkSettings(w) = none;
    ModalDriver cancel([](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    QMetaObject::invokeMethod(&w, "openSettings", Qt::QueuedConnection);
    QTRY_VERIFY(cancel.sawDialog());
    QTRY_VERIFY(!MainWindowTestAccess::guard(w)->settings().silence[GuardPair::Crm].watch);
    QVERIFY(MainWindowTestAccess::chosenGuardSettings(w).silence[GuardPair::Crm].watch);
    QVERIFY(MainWindowTestAccess::guard(w)->settings().peakHold);
}

LEVMARK_TEST_MAIN(TestGuardWindow)
#include "tst_guardwindow.moc"
