#include "mainwindow.h"

#include "aboutbox.h"
#include "alarmdisplay.h"
#include "calarmsdialog.h"
#include "ccommdialog.h"
#include "clocksyncindicator.h"
#include "guard.h"
#include "guardsettings.h"
#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "hvrppmmeter.h"
#include "linklamp.h"
#include "meterrelease.h"
#include "mylabel.h"
#include "pointerhider.h"
#include "proportionallayout.h"
#include "screenplacement.h"
#include "settingskeys.h"
#include "servicelimits.h"
#include "servicelog.h"
#include "settingsstore.h"
#include "windowmanager.h"
#include "statusservice.h"
#include "ui_mainwindowform.h"
#include "version.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>

static void initLevmarkResources()
{
    // The pictures live in a static library; this keeps the linker from dropping them.
    Q_INIT_RESOURCE(levmark);
}

MainWindow::MainWindow(QWidget *parent, const MonotonicClock &clock)
    : QMainWindow(parent)
{
    initLevmarkResources();

    ui = new Ui::MainWindowForm;
    ui->setupUi(this);

    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::OrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppIdentity::DesktopFileId));

    settingsButton = new myLabel(QString(), this);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
    settingsButton->setStyleSheet(QStringLiteral("image: url(:/resources/png/Settings.png);"));
    settingsButton->setGeometry(900, 28, 25, 25);

    // Left of the gear, where an engineer looks to see whether the levels are live.
    linkLamp = new LinkLamp(this);
    linkLamp->setObjectName(QStringLiteral("linkLamp"));
    linkLamp->setGeometry(872, 32, 18, 18);

    labelMeter1 = new myLabel(QString(), this);
    labelMeter1->setObjectName(QStringLiteral("labelMeter1"));
    labelMeter1->setGeometry(44, 502, 121, 31);
    labelMeter2 = new myLabel(QString(), this);
    labelMeter2->setObjectName(QStringLiteral("labelMeter2"));
    labelMeter2->setGeometry(194, 502, 131, 31);
    labelMeter3 = new myLabel(QString(), this);
    labelMeter3->setObjectName(QStringLiteral("labelMeter3"));
    labelMeter3->setGeometry(830, 502, 101, 31);

    // Right of "System Time" on the bottom bar, above the time label so that its
    // tooltip is reached; it asks the kernel once per second of the digital clock.
    clockSyncIndicator = new ClockSyncIndicator(this);
    clockSyncIndicator->setObjectName(QStringLiteral("clockSyncIndicator"));
    clockSyncIndicator->setGeometry(632, 511, 14, 14);
    connect(ui->DigitalClock, &HVRDigitalClock::secondChanged, clockSyncIndicator,
            &ClockSyncIndicator::checkSync);

    backgroundPixmap = QPixmap(QStringLiteral(":/resources/png/LevmarkBackground.png"));

    ui->footerlabel->setText(QStringLiteral("Levmark " LEVMARK_VERSION_SHORT " \u00B7 ")
                             + QString::fromLatin1(AppIdentity::OrganizationName));

    // The form fits the Crm pair to a shorter scale; our picture has full-height scales.
    ui->CrmLeft->setGeometry(827, 73, 12, 415);
    ui->CrmRight->setGeometry(917, 73, 12, 415);

    connect(labelMeter1, &myLabel::clicked, this, &MainWindow::labelMeter1Clicked);
    connect(labelMeter2, &myLabel::clicked, this, &MainWindow::labelMeter2Clicked);
    connect(labelMeter3, &myLabel::clicked, this, &MainWindow::labelMeter3Clicked);

    link = new MeterLink(this);
    connect(link, &MeterLink::levelsReceived, this, &MainWindow::applyFrameLevels);
    connect(link, &MeterLink::titleChanged, this, &QWidget::setWindowTitle);
    connect(link, &MeterLink::healthChanged, this, &MainWindow::showLinkHealth);

    const auto placed = placedWidgets();
    for (int i = 0; i < PlacedWidgetCount; ++i)
        designGeometry[i] = placed[i]->geometry();

    meterTarget.fill(MeterFrame::FloordB);

    styleAnalogClock();

    for (HVRPPMMeter *meter : meters()) {
        meter->setGradientForground(true);
        // A level set from outside rises or falls to the target from there.
        connect(meter, &HVRPPMMeter::dBPositionSet, this, &MainWindow::wakeFall);
    }

    for (QLabel *label : bottomBarLabels())
        label->setStyleSheet(QStringLiteral("QLabel\n{\ncolor: rgb(255, 255, 255);\n}"));
    for (QLabel *label : bottomBarLabels())
        label->setAlignment(Qt::AlignCenter);

    connect(settingsButton, &myLabel::clicked, this, &MainWindow::openSettings);

    styleDigitalClock();

    releaseTimer = new QTimer(this);
    releaseTimer->setInterval(releaseInterval);
    connect(releaseTimer, &QTimer::timeout, this, &MainWindow::meterRelease);

    setUpFullScreen();
    setUpGuard(clock);
    setUpContextMenu();
    readSettings();
    openLink();
    guard->setLinkHealth(link->health());
    watchChosenLink();
    startStatusService();

    emptyBackgroundPixmap = QPixmap(QStringLiteral(":/resources/png/OrvaneBackgroundEmpty.png"));
}

MainWindow::~MainWindow()
{
    guard->programStopping();
    // The port goes first, so nothing is read while the settings are written.
    delete link;
    link = nullptr;
    // The last place is stored fitted to its screen, never larger.
    if (!placeFitsItsScreen())
        changeNormalPlace([this] { fitIntoScreen(); });
    writeSettings();
    delete ui;
}

std::array<HVRPPMMeter *, MainWindow::MeterCount> MainWindow::meters() const
{
    return {ui->ProgLeft, ui->ProgRight, ui->SubLeft, ui->SubRight, ui->CrmLeft, ui->CrmRight};
}

// The labels on the bottom bar, in the order they are styled and scaled.
std::array<QLabel *, 4> MainWindow::bottomBarLabels() const
{
    return {labelMeter1, labelMeter2, ui->timelabel, labelMeter3};
}

// In the order of designGeometry. Widgets added to the design follow the original
// fourteen: the clock-sync indicator is entry 14.
std::array<QWidget *, MainWindow::PlacedWidgetCount> MainWindow::placedWidgets() const
{
    return {ui->ProgLeft,  ui->ProgRight,    ui->SubLeft,     ui->SubRight,    ui->CrmLeft,
            ui->CrmRight,  ui->AnalogClock,  ui->DigitalClock, labelMeter1,    labelMeter2,
            labelMeter3,   ui->timelabel,    ui->footerlabel, settingsButton,
            clockSyncIndicator, linkLamp};
}

// ---- Clocks --------------------------------------------------------------------

void MainWindow::styleAnalogClock()
{
    HVRAnalogClock *clock = ui->AnalogClock;
    clock->setHourLines(true);
    clock->setHourLinesColor(QColor(0, 255, 0));
    clock->setMinuteLines(true);
    clock->setMinuteLinesLength(4);
    clock->setMinuteLinesColor(QColor(0, 170, 0));
    clock->setSecondDots(true);
    clock->setSecondDotsCountDown(false);
    clock->setDotSize(4);
    clock->setDotColor(QColor(255, 255, 255));
    clock->setHands(true);
    clock->setHourHandColor(QColor(255, 0, 0, 128));
    clock->setHourHandBorder(24);
    clock->setHourHandLength(12);
    clock->setHourHandWidth(12);
    clock->setMinuteHandColor(QColor(0, 0, 255, 128));
    clock->setMinuteHandBorder(8);
    clock->setMinuteHandLength(28);
    clock->setMinuteHandWidth(8);
}

void MainWindow::styleDigitalClock()
{
    HVRDigitalClock *clock = ui->DigitalClock;
    QFont widgetFont(QStringLiteral("Bitstream Vera Sans"), 36, QFont::Bold, false);
    widgetFont.setStrikeOut(false);
    clock->setFont(widgetFont);

    QFont timeFont;
    timeFont.setFamily(QStringLiteral("DejaVu Sans"));
    timeFont.setPointSize(DesignSize::TimePointSize);
    clock->setTimeDisplayFont(timeFont);
    clock->setTimeDisplayFontColor(QColor(255, 255, 255));
    clock->setDateDisplay(true);
    QFont dateFont;
    dateFont.setFamily(QStringLiteral("DejaVu Sans"));
    dateFont.setPointSize(DesignSize::DatePointSize);
    clock->setDateDisplayFont(dateFont);
    clock->setDateDisplayFontColor(QColor(255, 255, 255));
}

// ---- Proportional layout -------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent *)
{
    // The re-layout waits for the next paint, so a burst of resizes costs one.
    layoutPending = true;
    if (normalPlaceChecks > 0 && normalPlaceWatch->isActive()) {
        --normalPlaceChecks;
        QTimer::singleShot(0, this, &MainWindow::returnToNormalPlace);
    }
    placementChanged();
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The size is read as it is now: a resize event can be stale by the time the
    // window paints (a busy start, a window manager that resizes twice), and a layout
    // made from it would stay drawn at the wrong size for good.
    if ((layoutPending || size() != currentSize) && !backgroundPixmap.isNull()) {
        currentSize = size();
        relayout();
    }
    painter.drawPixmap(0, 0, scaledEmptyBackground);
    const int x = (currentSize.width() - scaledBackground.width()) / 2;
    const int y = (currentSize.height() - scaledBackground.height()) / 2;
    painter.drawPixmap(QPointF(x, y), scaledBackground);
}

void MainWindow::relayout()
{
    scaledBackground = backgroundPixmap.scaled(currentSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaledEmptyBackground = emptyBackgroundPixmap.scaled(currentSize, Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation);

    const DesignPlacement placement = placeDesign(currentSize);
    const auto placed = placedWidgets();
    for (int i = 0; i < PlacedWidgetCount; ++i)
        placed[i]->setGeometry(placeRect(designGeometry[i], placement));

    QFont captionFont = labelMeter1->font();
    captionFont.setPointSize(placePointSize(DesignSize::CaptionPointSize, placement));
    for (QLabel *label : bottomBarLabels())
        label->setFont(captionFont);
    QFont footerFont = ui->footerlabel->font();
    footerFont.setPointSize(placePointSize(DesignSize::FooterPointSize, placement));
    ui->footerlabel->setFont(footerFont);

    // The display fonts leave weight and style unset, so they stay bold through the
    // clock's own font.
    QFont timeFont = ui->DigitalClock->timeDisplayFont();
    timeFont.setPointSize(placePointSize(DesignSize::TimePointSize, placement));
    ui->DigitalClock->setTimeDisplayFont(timeFont);
    QFont dateFont = ui->DigitalClock->dateDisplayFont();
    dateFont.setPointSize(placePointSize(DesignSize::DatePointSize, placement));
    ui->DigitalClock->setDateDisplayFont(dateFont);

    for (HVRPPMMeter *meter : meters())
        meter->calculateBarHeight();
    alarmDisplay->relayout(placement);

    layoutPending = false;
    ++relayouts;
    update();
}

// ---- Settings --------------------------------------------------------------------

void MainWindow::readSettings()
{
    using namespace SettingsKey;
    SettingsStore settings;
    linkSettings.isServer = settings.value(IsServer, false).toBool();
    linkSettings.useUdp = settings.value(UseUdp, false).toBool();
    linkSettings.serialPortName = storedText(settings.value(SerialPort));
    linkSettings.serverHost = storedText(settings.value(ServerHost));
    linkSettings.serverPort = storedText(settings.value(ServerPort));
    linkSettings.clientHost = storedText(settings.value(ClientHost));
    linkSettings.clientPort = storedText(settings.value(ClientPort));
    readMulticastSettings(settings);
    httpEnabled = settings.value(HttpEnabled, false).toBool();
    httpAddress = storedText(settings.value(HttpAddress, QString::fromLatin1(ServiceLimits::DefaultAddress)));
    httpPort = storedText(settings.value(HttpPort, ServiceLimits::DefaultPort));

    // A stored empty caption stays empty: the default is only for a missing key.
    const struct {
        myLabel *label;
        const char *key;
        const char *fallback;
    } captions[] = {{labelMeter1, LabelMeter1, "Prog"}, {labelMeter2, LabelMeter2, "Sub"},
                    {labelMeter3, LabelMeter3, "CRM"}};
    for (const auto &caption : captions) {
        caption.label->setText(settings.contains(caption.key) ? storedText(settings.value(caption.key))
                                                              : QString::fromLatin1(caption.fallback));
    }

    const QList<ScreenArea> screens = screenAreas();
    const int screenIndex = settings.value(CurrentScreen, 0).toInt();
    if (!screens.isEmpty())
        move(screens.value(screenIndex, screens.first()).geometry.topLeft());

    // A stored geometry may come from a bigger monitor, or a hand edit; a window that
    // comes back full screen gets a normal place that fits too.
    if (restoreGeometry(settings.value(Geometry).toByteArray())) {
        changeNormalPlace([this] { fitIntoScreen(); });
        fitWhenShown = true;
    }
}

void MainWindow::writeSettings()
{
    saveSettings([this](QSettings &settings) {
        using namespace SettingsKey;
        settings.setValue(IsServer, linkSettings.isServer);
        settings.setValue(UseUdp, linkSettings.useUdp);
        settings.setValue(SerialPort, linkSettings.serialPortName);
        settings.setValue(ServerHost, linkSettings.serverHost);
        settings.setValue(ServerPort, linkSettings.serverPort);
        settings.setValue(ClientHost, linkSettings.clientHost);
        settings.setValue(ClientPort, linkSettings.clientPort);
        writeMulticastSettings(settings);
        writePlacement(settings);
        settings.setValue(LabelMeter1, labelMeter1->text());
        settings.setValue(LabelMeter2, labelMeter2->text());
        settings.setValue(LabelMeter3, labelMeter3->text());
    });
}

bool MainWindow::saveSettings(const std::function<void(QSettings &)> &write)
{
    SettingsStore settings;
    write(settings);
    // What is on screen stays; the operator sees that it is not stored until a
    // later write gets through.
    const QString failure = settings.commit();
    linkLamp->setSettingsProblem(failure);
    return failure.isEmpty();
}

void MainWindow::readMulticastSettings(const SettingsStore &settings)
{
    using namespace SettingsKey;
    linkSettings.relayGroup = storedText(settings.value(RelayGroup));
    linkSettings.receiveGroup = storedText(settings.value(ReceiveGroup));
    // A hop limit that is no number reads as 0, which the link refuses with its reason.
    linkSettings.relayTtl = settings.contains(RelayTtl) ? settings.value(RelayTtl).toInt() : MulticastTtl::Default;
}

void MainWindow::writeMulticastSettings(QSettings &settings) const
{
    using namespace SettingsKey;
    const auto store = [&settings](const char *key, const QVariant &value, bool isDefault) {
        if (isDefault)
            settings.remove(key);
        // A site-wide value beneath would show through the default the user chose.
        if (!isDefault || settings.contains(key))
            settings.setValue(key, value);
    };
    store(RelayGroup, linkSettings.relayGroup, linkSettings.relayGroup.isEmpty());
    store(RelayTtl, linkSettings.relayTtl, linkSettings.relayTtl == MulticastTtl::Default);
    store(ReceiveGroup, linkSettings.receiveGroup, linkSettings.receiveGroup.isEmpty());
}

int MainWindow::currentScreenIndex() const
{
    return screenIndexForFrame(frameGeometry(), screenAreas());
}

// ---- Full screen and screen placement ------------------------------------------

void MainWindow::setUpFullScreen()
{
    pointerHider = new PointerHider(this);

    fullScreenAction = new QAction(tr("Full Screen"), this);
    fullScreenAction->setShortcut(QKeySequence(Qt::Key_F11));
    fullScreenAction->setCheckable(true);
    connect(fullScreenAction, &QAction::triggered, this, [this] {
        setFullScreen(!isFullScreen());
        fullScreenAction->setChecked(isFullScreen());
    });
    addAction(fullScreenAction);

    // Escape is only taken while full screen; otherwise it is left to whoever wants it.
    leaveFullScreenAction = new QAction(tr("Leave full screen"), this);
    leaveFullScreenAction->setShortcut(QKeySequence(Qt::Key_Escape));
    leaveFullScreenAction->setEnabled(false);
    connect(leaveFullScreenAction, &QAction::triggered, this, [this] { setFullScreen(false); });
    addAction(leaveFullScreenAction);

    // A display server that ends before the program (a kiosk's, or a session's at
    // log-out) leaves no chance to write the place at exit.
    placementSaveTimer = new QTimer(this);
    placementSaveTimer->setSingleShot(true);
    placementSaveTimer->setInterval(PlacementSaveDelayMs);
    connect(placementSaveTimer, &QTimer::timeout, this, &MainWindow::savePlacement);

    normalPlaceWatch = new QTimer(this);
    normalPlaceWatch->setSingleShot(true);
    normalPlaceWatch->setInterval(NormalPlaceWatchMs);
}

void MainWindow::setFullScreen(bool on)
{
    if (on == isFullScreen())
        return;
    // Toggling only this flag brings a maximized window back maximized.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

bool MainWindow::moveToScreen(const QString &choice)
{
    const QList<ScreenArea> screens = screenAreas();
    const int target = screenIndexForChoice(choice, screens);
    if (target < 0) {
        QStringList known;
        for (int i = 0; i < screens.size(); ++i)
            known.append(QStringLiteral("%1 (%2)").arg(i).arg(screens.at(i).name));
        qWarning().noquote() << tr("No screen \"%1\"; the window opens where it was last. Screens: %2.")
                                    .arg(choice, known.join(QStringLiteral(", ")));
        return false;
    }
    // The window keeps its place relative to the screen it leaves.
    changeNormalPlace([&] {
        const QRect frame = frameGeometry();
        const QPoint from = screens.at(screenIndexForFrame(frame, screens)).geometry.topLeft();
        move(screens.at(target).geometry.topLeft() + (frame.topLeft() - from));
        fitInto(screens.at(target).available);
    });
    fitWhenShown = true;
    return true;
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !pointerHider)
        return;
    leaveFullScreenAction->setEnabled(isFullScreen());
    fullScreenAction->setChecked(isFullScreen());
    pointerHider->setActive(isFullScreen());
    const Qt::WindowStates was = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    const Qt::WindowStates covering = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (!(was & covering) && (windowState() & covering))
        normalPlace = normalGeometry();
    if (!(was & Qt::WindowFullScreen) && isFullScreen())
        enterFullScreen();
    if ((was & covering) && !(windowState() & covering))
        leaveCoveringState();
    placementChanged();
}

void MainWindow::enterFullScreen()
{
    coveringScreenItself = !platformGrantsFullScreen();
    coverScreen();
}

// No window manager to do it: the window covers its screen by itself.
void MainWindow::coverScreen()
{
    const QList<ScreenArea> screens = screenAreas();
    if (!coveringScreenItself || !isFullScreen() || screens.isEmpty())
        return;
    // Through the window system's window: the widget's own setGeometry would quietly
    // end the full-screen state.
    winId();
    windowHandle()->setGeometry(screens.at(screenIndexForFrame(normalPlace, screens)).geometry);
}

void MainWindow::leaveCoveringState()
{
    if (coveringScreenItself) {
        coveringScreenItself = false;
        returnToNormalPlace();
        return;
    }
    // The window manager sets the size it restores after this event, and a compositor
    // may send the full-screen size once more after that: for a moment a few stray
    // sizes are put right, then the window is the user's again.
    normalPlaceChecks = MaxNormalPlaceChecks;
    normalPlaceWatch->start();
    QTimer::singleShot(0, this, &MainWindow::returnToNormalPlace);
}

void MainWindow::returnToNormalPlace()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QList<ScreenArea> screens = screenAreas();
    if (!normalPlace.isValid() || screens.isEmpty()) {
        normalPlaceChecks = 0;
        fitIntoScreen();
        return;
    }
    const QMargins margins = frameMargins();
    const QRect available = screens.at(screenIndexForFrame(normalPlace.marginsAdded(margins), screens)).available;
    const QRect target = fitToScreen(normalPlace, margins, available);
    if (geometry() == target)
        return;
    setMinimumSize(minimumSize().boundedTo(target.size()));
    setGeometry(target);
}

void MainWindow::changeNormalPlace(const std::function<void()> &change)
{
    const Qt::WindowStates covering = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (covering)
        setWindowState(windowState() & ~covering);
    change();
    if (covering)
        setWindowState(windowState() | covering);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Showing applies the window's normal size; the screen is covered after it.
    if (coveringScreenItself)
        QTimer::singleShot(0, this, &MainWindow::coverScreen);
    // The frame around the window is known only once it is shown.
    if (fitWhenShown) {
        fitWhenShown = false;
        QTimer::singleShot(0, this, &MainWindow::fitIntoScreen);
    }
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    placementChanged();
}

void MainWindow::fitIntoScreen()
{
    const QList<ScreenArea> screens = screenAreas();
    if (!screens.isEmpty())
        fitInto(screens.at(screenIndexForFrame(frameGeometry(), screens)).available);
}

void MainWindow::fitInto(const QRect &available)
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QRect inner = geometry();
    const QRect fitted = fitToScreen(inner, frameMargins(), available);
    if (fitted == inner)
        return;
    // Only a screen smaller than the design asks for less than the design's minimum.
    setMinimumSize(minimumSize().boundedTo(fitted.size()));
    setGeometry(fitted);
}

// The title bar and borders around the window; none before it is shown.
QMargins MainWindow::frameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

bool MainWindow::placeFitsItsScreen() const
{
    const QList<ScreenArea> screens = screenAreas();
    if (screens.isEmpty())
        return true;
    const bool covering = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    // Covering the screen, the window returns to its normal place, which has no frame yet.
    const QRect place = covering ? normalGeometry() : frameGeometry();
    return !largerThan(place, screens.at(screenIndexForFrame(place, screens)).available);
}

void MainWindow::placementChanged()
{
    if (isVisible())
        placementSaveTimer->start();
}

void MainWindow::writePlacement(QSettings &settings)
{
    using namespace SettingsKey;
    settings.setValue(CurrentScreen, currentScreenIndex());
    // A window larger than its screen (a compositor's stray size) is never stored:
    // the place stored before it stays.
    if (placeFitsItsScreen())
        settings.setValue(Geometry, saveGeometry());
}

void MainWindow::savePlacement()
{
    saveSettings([this](QSettings &settings) { writePlacement(settings); });
}

// ---- Link ------------------------------------------------------------------------

void MainWindow::openLink()
{
    meterTarget.fill(MeterFrame::FloordB);
    // The meters fall from where they stand to the floor.
    wakeFall();
    link->open(linkSettings);
}

void MainWindow::applyFrameLevels(const MeterLink::Levels &levels)
{
    // The steps due so far are taken toward the targets they fell due under.
    if (releaseTimer->isActive())
        meterRelease();
    meterTarget = levels;
    // A peak shows the moment its frame arrives: frames that come between two steps
    // would otherwise replace it unseen.
    const auto all = meters();
    for (int i = 0; i < MeterCount; ++i) {
        HVRPPMMeter *meter = all[i];
        if (levels[i] > meter->dBValue)
            showLevel(meter, fallMeter(meter->dBValue, levels[i], releaseStep, meter->mindBPosition(),
                                       meter->maxdBPosition(), 1)
                                 .level);
    }
    wakeFall();
}

void MainWindow::showLinkHealth(const LinkHealth &health)
{
    linkLamp->setHealth(health);
    // Stale levels stay where they are, but must not look live.
    const bool live = health.state == LinkHealth::Live;
    for (HVRPPMMeter *meter : meters())
        meter->setSignalLive(live);
}

// ---- Fall-back -------------------------------------------------------------------

void MainWindow::meterRelease()
{
    const qint64 steps = fallSchedule.takeDueSteps(fallClock->nowMs());
    // A wake-up a little early finds no step due yet.
    if (steps == 0)
        return;
    // Every meter rests on its target: nothing to do until the next frame or reopening.
    if (!fallSteps(steps))
        releaseTimer->stop();
}

void MainWindow::wakeFall()
{
    if (releaseTimer->isActive())
        return;
    const auto all = meters();
    bool moving = false;
    for (int i = 0; i < MeterCount && !moving; ++i)
        moving = !fallMeter(all[i]->dBValue, meterTarget[i], releaseStep, all[i]->mindBPosition(),
                            all[i]->maxdBPosition(), 0)
                      .settled;
    if (!moving)
        return;
    const QScreen *shownOn = screen();
    releaseTimer->setInterval(fallWakeIntervalMs(releaseInterval, shownOn ? shownOn->refreshRate() : 0.0));
    fallSchedule.start(fallClock->nowMs());
    releaseTimer->start();
}

bool MainWindow::fallSteps(qint64 steps)
{
    const auto all = meters();
    bool moving = false;
    for (int i = 0; i < MeterCount; ++i) {
        HVRPPMMeter *meter = all[i];
        const MeterFall fall = fallMeter(meter->dBValue, meterTarget[i], releaseStep, meter->mindBPosition(),
                                         meter->maxdBPosition(), steps);
        showLevel(meter, fall.level);
        moving |= !fall.settled;
    }
    return moving;
}

void MainWindow::showLevel(HVRPPMMeter *meter, double level)
{
    // A meter at rest is neither recomputed nor repainted.
    if (level == meter->dBValue)
        return;
    meter->dBValue = level;
    // Only the rows the bar moved across are copied again; a move within a pixel
    // repaints nothing.
    if (meter->calculateBarHeight())
        meter->update(meter->rowsToRepaint());
}

// ---- Communication dialog and captions -------------------------------------------

void MainWindow::openSettings()
{
    // One dialog at a time is kept; a week of reconfiguring must not pile them up.
    delete commDialog;
    commDialog = new CCommDialog(this, &linkSettings);
    if (commDialog->exec() == QDialog::Accepted) {
        // Stored at once: a power cut must not lose the chosen link.
        writeSettings();
    }
    openLink();
    watchChosenLink();
}

void MainWindow::labelMeter1Clicked()
{
    editCaption(labelMeter1, tr("Meter 1 label:"));
}

void MainWindow::labelMeter2Clicked()
{
    editCaption(labelMeter2, tr("Meter 2 label:"));
}

void MainWindow::labelMeter3Clicked()
{
    editCaption(labelMeter3, tr("Meter 3 label:"));
}

void MainWindow::editCaption(myLabel *label, const QString &prompt)
{
    bool confirmed = false;
    const QString text = QInputDialog::getText(this, tr("Levmark"), prompt, QLineEdit::Normal, label->text(),
                                               &confirmed);
    // An empty answer counts as a cancel, so a caption can never be blanked by mistake.
    if (!confirmed || text.isEmpty())
        return;
    label->setText(text);
    writeSettings();
    publishStatus();
}

// ---- Status service --------------------------------------------------------------
// Off unless the settings or --http switch it on. What it shows is copied here, on the
// GUI thread, into the service's state and published as a snapshot; the service's
// threads never see the window.

void MainWindow::startStatusService()
{
    if (!httpEnabled)
        return;
    // An IPv6 address is kept bare in the settings.
    const bool ipv6 = httpAddress.contains(QLatin1Char(':')) && !httpAddress.startsWith(QLatin1Char('['));
    const QString host = ipv6 ? QLatin1Char('[') + httpAddress + QLatin1Char(']') : httpAddress;
    QString problem;
    const std::optional<ListenAddress> address = parseListenAddress(host + QLatin1Char(':') + httpPort, &problem);
    createStatusService();
    if (address)
        httpService->start(*address);
    else
        qCWarning(lcService).noquote() << tr("Status service: the settings name no usable address: %1").arg(problem);
    publishStatus();
}

void MainWindow::serveStatusAt(const ListenAddress &address)
{
    createStatusService();
    httpService->stop();
    httpService->start(address);
    publishStatus();
}

void MainWindow::createStatusService()
{
    if (httpService)
        return;
    httpService = new StatusService(this);
    httpService->state().version = QStringLiteral(LEVMARK_VERSION);

    connect(link, &MeterLink::levelsReceived, this, [this](const MeterLink::Levels &levels) {
        StatusState &state = httpService->state();
        state.levels = levels;
        state.framesAccepted = link->framesAccepted();
        state.framesDropped = link->framesDropped();
        state.lastFrameMs = MonotonicClock::system().nowMs();
        httpService->publishLevels();
    });
    connect(link, &MeterLink::healthChanged, this, &MainWindow::publishStatus);
    // Also the beat of the time, the clock's sync state and the frame counters.
    connect(ui->DigitalClock, &HVRDigitalClock::secondChanged, this, &MainWindow::publishStatus);
    connect(guard, &Guard::stateChanged, this, &MainWindow::publishGuard);
}

void MainWindow::publishGuard()
{
    StatusState &state = httpService->state();
    const GuardSnapshot now = guard->snapshot();
    if (alarmsChanged(state.guard, now)) {
        publishStatus();
        return;
    }
    // Only counts moved: they go out with the levels, at the levels' pace.
    state.guard = now;
    httpService->publishLevels();
}

void MainWindow::publishStatus()
{
    if (!httpService)
        return;
    StatusState &state = httpService->state();
    state.levels = meterTarget;
    state.health = link->health();
    state.captions = {labelMeter1->text(), labelMeter2->text(), labelMeter3->text()};
    state.time = QDateTime::currentDateTime();
    state.timeText = ui->DigitalClock->timeText();
    state.dateText = ui->DigitalClock->dateText();
    state.clockSynchronised = clockSyncIndicator->synchronised();
    state.framesAccepted = link->framesAccepted();
    state.framesDropped = link->framesDropped();
    state.guard = guard->snapshot();
    httpService->publishNow();
}

// ---- On-air guard, context menu and alarms dialog ---------------------------------

void MainWindow::setUpGuard(const MonotonicClock &clock)
{
    guard = new Guard(clock, EventLog::defaultPath(), this);
    guard->setObjectName(QStringLiteral("guard"));
    chosenGuardSettings = std::make_unique<GuardSettings>(readGuardSettings(SettingsStore()));
    guard->setSettings(*chosenGuardSettings);
    connect(link, &MeterLink::levelsReceived, guard, &Guard::feedLevels);
    connect(link, &MeterLink::healthChanged, guard, &Guard::setLinkHealth);
    guard->programStarted(QStringLiteral("Levmark " LEVMARK_VERSION));

    guard->setClockSynchronised(clockSyncIndicator->synchronised());
    connect(clockSyncIndicator, &ClockSyncIndicator::synchronisedChanged, guard, &Guard::setClockSynchronised);

    alarmDisplay = new AlarmDisplay(guard, this, meters());
}

void MainWindow::setUpContextMenu()
{
    // The captions and the gear keep their own clicks: a right click renames a caption.
    for (QWidget *own : {static_cast<QWidget *>(labelMeter1), static_cast<QWidget *>(labelMeter2),
                         static_cast<QWidget *>(labelMeter3), static_cast<QWidget *>(settingsButton)})
        own->setContextMenuPolicy(Qt::PreventContextMenu);

    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("contextMenu"));
    contextMenu->addAction(tr("Alarms and Display\u2026"), this, &MainWindow::openAlarmsDialog);
    contextMenu->addAction(tr("Reset Overload Lamps"), this, &MainWindow::resetOverloadLamps);
    contextMenu->addSeparator();
    contextMenu->addAction(fullScreenAction);
    contextMenu->addAction(tr("Communication Interface\u2026"), this, &MainWindow::openSettings);
    contextMenu->addSeparator();
    contextMenu->addAction(tr("About Levmark"), this, &MainWindow::showAbout);
}

void MainWindow::contextMenuEvent(QContextMenuEvent *event)
{
    contextMenu->popup(event->globalPos());
}

void MainWindow::openAlarmsDialog()
{
    GuardSettings chosen = *chosenGuardSettings;
    // One dialog at a time is kept, like the communication dialog.
    delete alarmsDialog;
    alarmsDialog = new CAlarmsDialog(this, &chosen);
    if (alarmsDialog->exec() == QDialog::Accepted)
        applyGuardSettings(chosen);
}

void MainWindow::applyGuardSettings(const GuardSettings &settings)
{
    *chosenGuardSettings = settings;
    watchChosenLink();
    // Stored at once, like the link: a power cut must not lose them. Only the dialog
    // changes them, so closing the window leaves them, and any hand edit, alone.
    saveSettings([&settings](QSettings &store) { writeGuardSettings(store, settings); });
}

void MainWindow::watchChosenLink()
{
    // With no console link chosen nobody expects levels, and the link lamp says so
    // already: "NO LEVELS" would only stand over a display still being set up.
    const bool chosen = linkSettings.useUdp && !linkSettings.isServer ? !linkSettings.clientHost.isEmpty()
                                                                      : !linkSettings.serialPortName.isEmpty();
    GuardSettings running = *chosenGuardSettings;
    if (!chosen) {
        for (GuardSettings::Silence &silence : running.silence)
            silence.watch = false;
    }
    if (running != guard->settings())
        guard->setSettings(running);
    alarmDisplay->showSettings();
}

void MainWindow::resetOverloadLamps()
{
    guard->resetOverloads();
    // Peaks held until reset go out with the lamps.
    guard->resetPeaks();
}

void MainWindow::setAboutNote(const QString &note)
{
    aboutNote = note;
}

void MainWindow::showAbout()
{
    QStringList notes;
    if (!aboutNote.isEmpty())
        notes << aboutNote;
    if (httpService)
        notes << httpService->statusLine();
    showAboutBox(this, guard->eventLog().filePath(), notes);
}
