#include "mainwindow.h"

#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "hvrppmmeter.h"
#include "mylabel.h"
#include "settingskeys.h"
#include "ui_mainwindowform.h"
#include "version.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QUdpSocket>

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
    currentSize = QSize();
    designGeometry.fill(QRect());
    linkSettings = LinkSettings();

    ui->setupUi(this);

    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::OrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));

    settingsButton = new myLabel(QString(), this);
    settingsButton->setStyleSheet(QStringLiteral("image: url(:/resources/png/Settings.png);"));
    settingsButton->setGeometry(900, 28, 25, 25);

    labelMeter1 = new myLabel(QString(), this);
    labelMeter1->setGeometry(44, 502, 121, 31);
    labelMeter2 = new myLabel(QString(), this);
    labelMeter2->setGeometry(194, 502, 131, 31);
    labelMeter3 = new myLabel(QString(), this);
    labelMeter3->setGeometry(830, 502, 101, 31);

    backgroundPixmap = new QPixmap(QStringLiteral(":/resources/png/LevmarkBackground.png"));

    ui->footerlabel->setText(QStringLiteral("Levmark " LEVMARK_VERSION_SHORT " \u00B7 ")
                             + QString::fromLatin1(AppIdentity::OrganizationName));

    // The form fits the Crm pair to a shorter scale; our picture has full-height scales.
    ui->CrmLeft->setGeometry(827, 73, 12, 415);
    ui->CrmRight->setGeometry(917, 73, 12, 415);

    serialPort = nullptr;
    udpSocket = new QUdpSocket(this);

    const QWidget *placed[PlacedWidgetCount] = {
        ui->ProgLeft, ui->ProgRight, ui->SubLeft, ui->SubRight, ui->CrmLeft, ui->CrmRight,
        ui->AnalogClock, ui->DigitalClock, labelMeter1, labelMeter2, labelMeter3,
        ui->timelabel, ui->footerlabel, settingsButton};
    for (int i = 0; i < PlacedWidgetCount; ++i)
        designGeometry[i] = placed[i]->geometry();

    releaseStep = 0.133;
    layoutPending = false;
    releaseInterval = 10;
    meterTarget.fill(-50.0);

    for (HVRPPMMeter *meter : {ui->ProgLeft, ui->ProgRight, ui->SubLeft, ui->SubRight, ui->CrmLeft, ui->CrmRight})
        meter->setGradientForground(true);

    const QString white = QStringLiteral("QLabel\n{\ncolor: rgb(255, 255, 255);\n}");
    for (QLabel *label : {static_cast<QLabel *>(labelMeter1), static_cast<QLabel *>(labelMeter2), ui->timelabel,
                          static_cast<QLabel *>(labelMeter3)})
        label->setStyleSheet(white);
    for (QLabel *label : {static_cast<QLabel *>(labelMeter1), static_cast<QLabel *>(labelMeter2), ui->timelabel,
                          static_cast<QLabel *>(labelMeter3)})
        label->setAlignment(Qt::AlignCenter);

    emptyBackgroundPixmap = new QPixmap(QStringLiteral(":/resources/png/OrvaneBackgroundEmpty.png"));
    scaledBackground = new QPixmap;
    scaledEmptyBackground = new QPixmap;
}

MainWindow::~MainWindow()
{
    delete ui;
    delete backgroundPixmap;
    delete emptyBackgroundPixmap;
    delete scaledBackground;
    delete scaledEmptyBackground;
}
