// Full screen for a monitor of its own: F11, Escape, the restored state and the
// pointer that hides while it rests.

#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "proportionallayout.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"
#include "windowsetup.h"

#include <QScreen>

namespace {

bool showActive(MainWindow &w)
{
    w.show();
    return QTest::qWaitForWindowActive(&w);
}

QRect screenArea(const MainWindow &w)
{
    return w.screen()->geometry();
}

// Uses the frame, so the title bar and borders have to fit too, and the available area, which
// leaves out panels and docks that screenArea() counts in.
bool insideAvailableArea(const MainWindow &w)
{
    return w.screen()->availableGeometry().contains(w.frameGeometry());
}

} // namespace

class TestFullScreen : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test. A window reads the stored full screen state when it is built, so one
    // left by an earlier test would change how the next one starts.
    void init() { clearSettings(); }

    void f11TogglesAndEscapeLeaves();
    void escapeIsLeftAloneOutsideFullScreen();
    void layoutFillsTheScreen();
    void fullScreenIsRestoredAtTheNextStart();
    void startsFullScreenWhenAsked();
    void pointerHidesAfterRestAndReturnsWhenMoved();
    void pointerStaysOutsideFullScreen();
};

void TestFullScreen::f11TogglesAndEscapeLeaves()
{
    MainWindow w;
    QVERIFY(showActive(w));

    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTRY_COMPARE(w.geometry(), screenArea(w));

    // The test screen (800 x 600) is smaller than the design: the window comes back
    // fitted to it, and from then on as it was.
    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(!w.isFullScreen());
    QTRY_VERIFY(insideAvailableArea(w));
    // Taken only once the window has been fitted to the screen; each later return from full screen
    // has to give exactly this rectangle.
    const QRect normal = w.geometry();

    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTRY_COMPARE(w.geometry(), screenArea(w));
    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(!w.isFullScreen());
    QTRY_COMPARE(w.geometry(), normal);

    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_VERIFY(!w.isFullScreen());
    QTRY_COMPARE(w.geometry(), normal);
}

void TestFullScreen::escapeIsLeftAloneOutsideFullScreen()
{
    MainWindow w;
    QVERIFY(showActive(w));
    QTest::keyClick(&w, Qt::Key_Escape);
    // No change is expected, so there is nothing to wait for; a queued state change gets its
    // chance to arrive here before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!w.isFullScreen());
    // The active flag is masked out because showActive() waited for it; what remains must be
    // empty, which rules out minimised and maximised as well.
    QCOMPARE(w.windowState() & ~Qt::WindowActive, Qt::WindowNoState);
}

void TestFullScreen::layoutFillsTheScreen()
{
    MainWindow w;
    QVERIFY(showActive(w));
    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_COMPARE(w.size(), screenArea(w).size());
    w.repaint();
    const DesignPlacement placement = placeDesign(w.size());
    // The clock's square (design 348, 85, 410 x 410) scales with the screen.
    const QWidget *clock = w.findChild<QWidget *>(QStringLiteral("AnalogClock"));
    QCOMPARE(clock->geometry(), placeRect(QRect(348, 85, 410, 410), placement));
    QVERIFY(clock->width() > 410 * w.width() / DesignSize::Width - 2);
}

void TestFullScreen::fullScreenIsRestoredAtTheNextStart()
{
    {
        // This window is destroyed at the end of the block, so the next one can learn of full
        // screen only from what was stored.
        MainWindow w;
        QVERIFY(showActive(w));
        QTest::keyClick(&w, Qt::Key_F11);
        QTRY_VERIFY(w.isFullScreen());
        w.close();
    }
    {
        MainWindow again;
        // Checked before show(): building the window has to restore the state by itself.
        QVERIFY(again.isFullScreen());
        QVERIFY(showActive(again));
        QTRY_COMPARE(again.geometry(), screenArea(again));
        QVERIFY(MainWindowTestAccess::pointerHider(again)->isActive());

        // Leaving it returns to a window that fits the screen.
        QTest::keyClick(&again, Qt::Key_Escape);
        QTRY_VERIFY(!again.isFullScreen());
        QTRY_VERIFY(insideAvailableArea(again));
        QVERIFY(!MainWindowTestAccess::pointerHider(again)->isActive());
        again.close();
    }
    // The second window left full screen before it was closed, and that must have replaced the
    // stored state.
    MainWindow third;
    QVERIFY(!third.isFullScreen());
}

void TestFullScreen::startsFullScreenWhenAsked()
{
    // What main() does for --fullscreen.
    MainWindow w;
    w.setFullScreen(true);
    QVERIFY(showActive(w));
    // Offscreen places a window moved before it was shown by its frame margin; only
    // the size is the platform's choice here.
    QTRY_COMPARE(w.size(), screenArea(w).size());
    QVERIFY(w.isFullScreen());
}

void TestFullScreen::pointerHidesAfterRestAndReturnsWhenMoved()
{
    MainWindow w;
    QVERIFY(showActive(w));
    PointerHider *hider = MainWindowTestAccess::pointerHider(w);
    QCOMPARE(hider->hideDelay(), 3000);
    // The default is checked first, then cut to 100 ms so that the waits below do not take three
    // seconds each.
    hider->setHideDelay(100);

    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTRY_COMPARE(w.cursor().shape(), Qt::BlankCursor);
    QVERIFY(hider->pointerHidden());

    QTest::mouseMove(w.windowHandle(), QPoint(200, 150));
    // Compared at once, without a retry: the move itself has to bring the arrow back, before the
    // 100 ms run out again.
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    QTRY_COMPARE(w.cursor().shape(), Qt::BlankCursor);

    // A pointer that keeps moving stays.
    hider->setHideDelay(400);
    for (int i = 0; i < 8; ++i) {
        // Each step moves and then waits 100 ms, 800 ms in all against a delay of 400. Unless the
        // moves restarted the delay, the pointer would go blank about halfway.
        QTest::mouseMove(w.windowHandle(), QPoint(210 + 10 * i, 150));
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        QTest::qWait(100);
    }

    QTest::keyClick(&w, Qt::Key_Escape);
    QTRY_VERIFY(!w.isFullScreen());
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!hider->pointerHidden());
}

void TestFullScreen::pointerStaysOutsideFullScreen()
{
    MainWindow w;
    QVERIFY(showActive(w));
    PointerHider *hider = MainWindowTestAccess::pointerHider(w);
    hider->setHideDelay(20);
    QTest::mouseMove(w.windowHandle(), QPoint(100, 100));
    // Ten times the hide delay, long enough for a running hider to have blanked the cursor.
    QTest::qWait(200);
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!hider->isActive());
}

LEVMARK_TEST_MAIN(TestFullScreen)
#include "tst_fullscreen.moc"
