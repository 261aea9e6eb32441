#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "hvrppmmeter.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "mylabel.h"
#include "proportionallayout.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowsetup.h"

#include <QMenuBar>
#include <QSettings>

namespace {

const char *const PlacedNames[] = {"ProgLeft", "ProgRight", "SubLeft", "SubRight", "CrmLeft", "CrmRight",
                                   "AnalogClock", "DigitalClock", "labelMeter1", "labelMeter2",
                                   "labelMeter3", "timelabel", "footerlabel", "settingsButton",
                                   "clockSyncIndicator", "linkLamp"};

const QRect DesignRects[] = {{54, 73, 12, 415},   {143, 73, 12, 415},  {210, 73, 12, 415},
                             {299, 73, 12, 415},  {827, 73, 12, 415},  {917, 73, 12, 415},
                             {348, 85, 410, 410}, {348, 260, 410, 111}, {44, 502, 121, 31},
                             {194, 502, 131, 31}, {830, 502, 101, 31}, {356, 502, 401, 31},
                             {360, 550, 381, 21}, {900, 28, 25, 25},  {632, 511, 14, 14},
                             {872, 32, 18, 18}};

QWidget *placed(MainWindow &w, int index)
{
    return w.findChild<QWidget *>(QString::fromLatin1(PlacedNames[index]));
}

// Resizes, then lets exactly one paint re-lay the window out.
void resizeAndPaint(MainWindow &w, const QSize &size)
{
    w.resize(size);
    QCoreApplication::processEvents();
    w.repaint();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    void assemblesTheWindow();
    void designGeometry();
    void cannotShrinkBelowTheDesign();
    void centralWidgetInRegisterWithTheWindow();
    void labelsAreStyled();

    void placement_data();
    void placement();
    void relayoutOnRealWindow_data();
    void relayoutOnRealWindow();
    void severalResizesCostOneRelayout();
    void paintWithoutResizeChangesNothing();
    void layoutFollowsTheRealSize_data();
    void layoutFollowsTheRealSize();
};

void TestMainWindow::assemblesTheWindow()
{
    MainWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.size(), QSize(986, 580));
    QCOMPARE(w.findChildren<HVRPPMMeter *>().size(), 6);
    QVERIFY(w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock")));
    QVERIFY(w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock")));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("timelabel"))->text(), QStringLiteral("System Time"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("footerlabel"))->text(),
             QString::fromUtf8("Levmark 1.11 \u00B7 Havrel Elvont B.V."));
    QCOMPARE(w.findChild<myLabel *>(QStringLiteral("labelMeter1"))->text(), QStringLiteral("Prog"));
    QCOMPARE(w.findChild<myLabel *>(QStringLiteral("labelMeter2"))->text(), QStringLiteral("Sub"));
    QCOMPARE(w.findChild<myLabel *>(QStringLiteral("labelMeter3"))->text(), QStringLiteral("CRM"));
    QCOMPARE(w.findChild<myLabel *>(QStringLiteral("settingsButton"))->styleSheet(),
             QStringLiteral("image: url(:/resources/png/Settings.png);"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Havrel Elvont B.V."));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Levmark"));
    QCOMPARE(w.locale().language(), QLocale::Dutch);
    QVERIFY(!w.windowIcon().isNull());
    for (HVRPPMMeter *meter : w.findChildren<HVRPPMMeter *>())
        QVERIFY(meter->gradientForground());
    // The form's title never survives construction: opening the link replaces it.
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("Levmark - (")));
    for (double target : w.meterTargets())
        QCOMPARE(target, -50.0);
}

void TestMainWindow::designGeometry()
{
    MainWindow w;
    for (int i = 0; i < MainWindow::PlacedWidgetCount; ++i)
        QCOMPARE(placed(w, i)->geometry(), DesignRects[i]);
}

void TestMainWindow::cannotShrinkBelowTheDesign()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(500, 300);
    QCoreApplication::processEvents();
    QCOMPARE(w.size(), QSize(986, 580));
    QCOMPARE(w.minimumSize(), QSize(986, 580));
}

void TestMainWindow::centralWidgetInRegisterWithTheWindow()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget *central = w.centralWidget();
    QCOMPARE(central->mapTo(&w, QPoint(0, 0)), QPoint(0, 0));
    QVERIFY(w.menuBar()->actions().isEmpty());
    // A caption (child of the window) and the time label (child of the central
    // widget) stand on the same row.
    QCOMPARE(placed(w, 8)->mapTo(&w, QPoint(0, 0)).y(), placed(w, 11)->mapTo(&w, QPoint(0, 0)).y());
}

void TestMainWindow::labelsAreStyled()
{
    MainWindow w;
    const QString white = QStringLiteral("QLabel\n{\ncolor: rgb(255, 255, 255);\n}");
    for (const char *name : {"labelMeter1", "labelMeter2", "labelMeter3", "timelabel"}) {
        auto *label = w.findChild<QLabel *>(QString::fromLatin1(name));
        QCOMPARE(label->styleSheet(), white);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("timelabel"))->font().pointSize(), 15);
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("footerlabel"))->font().pointSize(), 11);
}

void TestMainWindow::placement_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("xOffset");
    QTest::addColumn<int>("yOffset");
    QTest::addColumn<float>("scale");
    QTest::addColumn<QRect>("progLeft");
    QTest::addColumn<QRect>("analogClock");
    QTest::addColumn<QRect>("settingsButton");
    QTest::addColumn<QList<int>>("pointSizes"); // captions, footer, time, date

    QTest::newRow("design 986x580") << QSize(986, 580) << 0 << 0 << 1.0f << QRect(54, 73, 12, 415)
                                    << QRect(348, 85, 410, 410) << QRect(900, 28, 25, 25)
                                    << QList<int>{15, 11, 40, 24};
    QTest::newRow("double 1972x1160") << QSize(1972, 1160) << 0 << 0 << 2.0f << QRect(108, 146, 24, 830)
                                      << QRect(696, 170, 820, 820) << QRect(1800, 56, 50, 50)
                                      << QList<int>{30, 22, 80, 48};
    QTest::newRow("wide 1500x580") << QSize(1500, 580) << 257 << 0 << 1.0f << QRect(311, 73, 12, 415)
                                   << QRect(605, 85, 410, 410) << QRect(1157, 28, 25, 25)
                                   << QList<int>{15, 11, 40, 24};
    QTest::newRow("tall 986x800") << QSize(986, 800) << 0 << 110 << 1.0f << QRect(54, 183, 12, 415)
                                  << QRect(348, 195, 410, 410) << QRect(900, 138, 25, 25)
                                  << QList<int>{15, 11, 40, 24};
    QTest::newRow("tall 1200x800") << QSize(1200, 800) << 0 << 47 << 1.2162778f << QRect(65, 135, 14, 504)
                                   << QRect(423, 150, 498, 498) << QRect(1094, 81, 30, 30)
                                   << QList<int>{18, 13, 48, 29};
    QTest::newRow("wide 1920x1080") << QSize(1920, 1080) << 42 << 0 << 1.8620690f << QRect(142, 135, 22, 772)
                                    << QRect(690, 158, 763, 763) << QRect(1717, 52, 46, 46)
                                    << QList<int>{27, 20, 74, 44};
}

void TestMainWindow::placement()
{
    QFETCH(QSize, window);
    QFETCH(int, xOffset);
    QFETCH(int, yOffset);
    QFETCH(float, scale);
    QFETCH(QRect, progLeft);
    QFETCH(QRect, analogClock);
    QFETCH(QRect, settingsButton);
    QFETCH(QList<int>, pointSizes);

    const DesignPlacement p = placeDesign(window);
    QCOMPARE(p.xOffset, xOffset);
    QCOMPARE(p.yOffset, yOffset);
    QCOMPARE(p.scale, scale); // exact, single precision
    QCOMPARE(placeRect(DesignRects[0], p), progLeft);
    QCOMPARE(placeRect(DesignRects[6], p), analogClock);
    QCOMPARE(placeRect(DesignRects[13], p), settingsButton);
    QCOMPARE(placePointSize(15, p), pointSizes[0]);
    QCOMPARE(placePointSize(11, p), pointSizes[1]);
    QCOMPARE(placePointSize(40, p), pointSizes[2]);
    QCOMPARE(placePointSize(24, p), pointSizes[3]);
}

void TestMainWindow::relayoutOnRealWindow_data()
{
    placement_data();
}

void TestMainWindow::relayoutOnRealWindow()
{
    QFETCH(QSize, window);
    QFETCH(QRect, progLeft);
    QFETCH(QRect, analogClock);
    QFETCH(QRect, settingsButton);
    QFETCH(QList<int>, pointSizes);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    resizeAndPaint(w, window);
    QCOMPARE(w.size(), window);

    QCOMPARE(placed(w, 0)->geometry(), progLeft);
    QCOMPARE(placed(w, 6)->geometry(), analogClock);
    QCOMPARE(placed(w, 13)->geometry(), settingsButton);
    const DesignPlacement p = placeDesign(window);
    for (int i = 0; i < MainWindow::PlacedWidgetCount; ++i)
        QCOMPARE(placed(w, i)->geometry(), placeRect(DesignRects[i], p));
    for (int i : {8, 9, 10, 11})
        QCOMPARE(placed(w, i)->font().pointSize(), pointSizes[0]);
    QCOMPARE(placed(w, 12)->font().pointSize(), pointSizes[1]);

    // The meters' bars follow their new height.
    auto *meter = qobject_cast<HVRPPMMeter *>(placed(w, 0));
    meter->dBValue = 0.0;
    meter->calculateBarHeight();
    QVERIFY(meter->barHeightPixels() > 0);
    QCOMPARE(meter->zeroHeightPixels(), MeterScale().heightOf(0.0, progLeft.height(), true));
}

void TestMainWindow::severalResizesCostOneRelayout()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.repaint();
    const int before = w.layoutCount();
    w.resize(1500, 580);
    w.resize(1972, 1160);
    w.resize(1200, 800);
    w.repaint();
    QCOMPARE(w.layoutCount(), before + 1);
    QCOMPARE(placed(w, 0)->geometry(), QRect(65, 135, 14, 504));
}

void TestMainWindow::paintWithoutResizeChangesNothing()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    resizeAndPaint(w, QSize(1200, 800));
    const int before = w.layoutCount();
    QList<QRect> geometries;
    for (int i = 0; i < MainWindow::PlacedWidgetCount; ++i)
        geometries.append(placed(w, i)->geometry());
    w.repaint();
    w.repaint();
    QCOMPARE(w.layoutCount(), before);
    for (int i = 0; i < MainWindow::PlacedWidgetCount; ++i)
        QCOMPARE(placed(w, i)->geometry(), geometries[i]);
}

void TestMainWindow::layoutFollowsTheRealSize_data()
{
    QTest::addColumn<bool>("resizeBeforeShow");
    QTest::addColumn<QSize>("real");
    QTest::addColumn<QSize>("stale");

    QTest::newRow("resized after show, the design size's event comes last")
        << false << QSize(1920, 1080) << QSize(986, 580);
    QTest::newRow("resized before show, an older event comes last") << true << QSize(1920, 1080) << QSize(1200, 800);
    QTest::newRow("shrunk, the bigger size's event comes last") << false << QSize(1000, 600) << QSize(1972, 1160);
}

// The race of a loaded start: the window has its real size, but the last resize event
// it is given carries an earlier one. Forced here between the resize and the paint.
void TestMainWindow::layoutFollowsTheRealSize()
{
    QFETCH(bool, resizeBeforeShow);
    QFETCH(QSize, real);
    QFETCH(QSize, stale);

    MainWindow w;
    if (resizeBeforeShow)
        w.resize(real);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (!resizeBeforeShow) {
        w.repaint();
        w.resize(real);
    }
    QResizeEvent late(stale, real);
    QCoreApplication::sendEvent(&w, &late);
    w.repaint();

    QCOMPARE(w.size(), real);
    const DesignPlacement p = placeDesign(real);
    for (int i = 0; i < MainWindow::PlacedWidgetCount; ++i)
        QCOMPARE(placed(w, i)->geometry(), placeRect(DesignRects[i], p));
    QCOMPARE(placed(w, 12)->font().pointSize(), placePointSize(DesignSize::FooterPointSize, p));
}

LEVMARK_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
