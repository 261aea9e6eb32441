#include "mainwindow.h"

#include "ccommdialog.h"
#include "clocksyncindicator.h"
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
#include "settingsstore.h"
#include "ui_mainwindowform.h"
#include "version.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

static void initLevmarkResources()
{
    // The pictures live in a static library; this keeps the linker from dropping them.
    Q_INIT_RESOURCE(levmark);
}

MainWindow::MainWindow(QWidget *parent)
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

    for (HVRPPMMeter *meter : meters())
        meter->setGradientForground(true);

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
    readSettings();
    openLink();

    emptyBackgroundPixmap = QPixmap(QStringLiteral(":/resources/png/OrvaneBackgroundEmpty.png"));
}

MainWindow::~MainWindow()
{
    // The port goes first, so nothing is read while the settings are written.
    delete link;
    link = nullptr;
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

void MainWindow::resizeEvent(QResizeEvent *event)
{
    // The re-layout waits for the next paint, so a burst of resizes costs one.
    currentSize = event->size();
    layoutPending = true;
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (layoutPending && !backgroundPixmap.isNull())
        relayout();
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

    const QList<QScreen *> screens = QGuiApplication::screens();
    const int screenIndex = settings.value(CurrentScreen, 0).toInt();
    QScreen *screen = screens.value(screenIndex, QGuiApplication::primaryScreen());
    if (screen)
        move(screen->geometry().topLeft());

    // A stored geometry may come from a bigger monitor, or a hand edit.
    if (restoreGeometry(settings.value(Geometry).toByteArray())) {
        fitIntoScreen();
        fitWhenShown = true;
    }
}

void MainWindow::writeSettings()
{
    using namespace SettingsKey;
    SettingsStore settings;
    settings.setValue(IsServer, linkSettings.isServer);
    settings.setValue(UseUdp, linkSettings.useUdp);
    settings.setValue(SerialPort, linkSettings.serialPortName);
    settings.setValue(ServerHost, linkSettings.serverHost);
    settings.setValue(ServerPort, linkSettings.serverPort);
    settings.setValue(ClientHost, linkSettings.clientHost);
    settings.setValue(ClientPort, linkSettings.clientPort);
    writeMulticastSettings(settings);
    settings.setValue(CurrentScreen, currentScreenIndex());
    settings.setValue(Geometry, saveGeometry());
    settings.setValue(LabelMeter1, labelMeter1->text());
    settings.setValue(LabelMeter2, labelMeter2->text());
    settings.setValue(LabelMeter3, labelMeter3->text());
    settings.sync();
}

void MainWindow::readMulticastSettings(const SettingsStore &settings)
{
    using namespace SettingsKey;
    linkSettings.relayGroup = storedText(settings.value(RelayGroup));
    linkSettings.receiveGroup = storedText(settings.value(ReceiveGroup));
    // A hop limit that is no number reads as 0, which the link refuses with its reason.
    linkSettings.relayTtl = settings.contains(RelayTtl) ? settings.value(RelayTtl).toInt() : MulticastTtl::Default;
}

void MainWindow::writeMulticastSettings(SettingsStore &settings) const
{
    using namespace SettingsKey;
    const auto store = [&settings](const char *key, const QVariant &value, bool isDefault) {
        if (isDefault)
            settings.remove(key);
        else
            settings.setValue(key, value);
    };
    store(RelayGroup, linkSettings.relayGroup, linkSettings.relayGroup.isEmpty());
    store(RelayTtl, linkSettings.relayTtl, linkSettings.relayTtl == MulticastTtl::Default);
    store(ReceiveGroup, linkSettings.receiveGroup, linkSettings.receiveGroup.isEmpty());
}

int MainWindow::currentScreenIndex() const
{
    QList<QRect> available;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        available.append(screen->availableGeometry());
    return screenIndexForWindow(pos().x(), isMaximized(), available);
}

// ---- Full screen and screen placement ------------------------------------------

void MainWindow::setUpFullScreen()
{
    pointerHider = new PointerHider(this);

    auto *fullScreenAction = new QAction(tr("Full screen"), this);
    fullScreenAction->setShortcut(QKeySequence(Qt::Key_F11));
    connect(fullScreenAction, &QAction::triggered, this, [this] { setFullScreen(!isFullScreen()); });
    addAction(fullScreenAction);

    // Escape is only taken while full screen; otherwise it is left to whoever wants it.
    leaveFullScreenAction = new QAction(tr("Leave full screen"), this);
    leaveFullScreenAction->setShortcut(QKeySequence(Qt::Key_Escape));
    leaveFullScreenAction->setEnabled(false);
    connect(leaveFullScreenAction, &QAction::triggered, this, [this] { setFullScreen(false); });
    addAction(leaveFullScreenAction);
}

void MainWindow::setFullScreen(bool on)
{
    if (on == isFullScreen())
        return;
    // Toggling only this flag brings a maximized window back maximized.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !pointerHider)
        return;
    leaveFullScreenAction->setEnabled(isFullScreen());
    pointerHider->setActive(isFullScreen());
    // The size to return to may be one restored from a bigger monitor; the platform
    // applies it after this event.
    const Qt::WindowStates was = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    const Qt::WindowStates covering = Qt::WindowMaximized | Qt::WindowFullScreen;
    if ((was & covering) && !(windowState() & covering))
        QTimer::singleShot(0, this, &MainWindow::fitIntoScreen);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The frame around the window is known only once it is shown.
    if (fitWhenShown) {
        fitWhenShown = false;
        QTimer::singleShot(0, this, &MainWindow::fitIntoScreen);
    }
}

void MainWindow::fitIntoScreen()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QRect frame = frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    const QRect fitted = fitToScreen(inner, margins, screen->availableGeometry());
    if (fitted == inner)
        return;
    // Only a screen smaller than the design asks for less than the design's minimum.
    setMinimumSize(minimumSize().boundedTo(fitted.size()));
    setGeometry(fitted);
}

// ---- Link ------------------------------------------------------------------------

void MainWindow::openLink()
{
    meterTarget.fill(MeterFrame::FloordB);
    // The meters fall from where they stand to the floor.
    releaseTimer->start();
    link->open(linkSettings);
}

void MainWindow::applyFrameLevels(const MeterLink::Levels &levels)
{
    meterTarget = levels;
    // A peak shows the moment its frame arrives: frames that come between two ticks
    // would otherwise replace it unseen.
    const auto all = meters();
    for (int i = 0; i < MeterCount; ++i) {
        if (levels[i] > all[i]->dBValue)
            moveMeter(all[i], nextMeterLevel(all[i]->dBValue, levels[i], releaseStep));
    }
    if (!releaseTimer->isActive())
        releaseTimer->start();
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
    const auto all = meters();
    bool moved = false;
    for (int i = 0; i < MeterCount; ++i)
        moved |= moveMeter(all[i], nextMeterLevel(all[i]->dBValue, meterTarget[i], releaseStep));
    // Every meter rests on its target: nothing to do until the next frame or reopening.
    if (!moved)
        releaseTimer->stop();
}

bool MainWindow::moveMeter(HVRPPMMeter *meter, std::optional<double> next)
{
    if (!next)
        return false;
    const double before = meter->dBValue;
    meter->dBValue = *next;
    // Only the rows the bar moved across are copied again.
    if (meter->calculateBarHeight())
        meter->update(meter->rowsToRepaint());
    // A level above the scale's top is clamped back: that meter rests too.
    return meter->dBValue != before;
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
}
