#include "hvranalogclock.h"
#include "hvrdigitalclock.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "onairsign.h"
#include "station.h"
#include "testsupport.h"
#include "widgettestsupport.h"
#include "windowsetup.h"

#include <QAction>
#include <QMenu>

// ON AIR and MIC LIVE in the clock's face of the real window, set from its menu as an
// operator without a control system would: lit only while on, and the face exactly as
// before once both are off again.
class TestOnAirSign : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void signLightsInTheClockFace_data();
    void signLightsInTheClockFace();
    void controlSystemAndMenuAgree();
};

namespace {

const QDateTime Moment(QDate(2026, 12, 17), QTime(10, 8, 42));

QImage shot(MainWindow &w)
{
    flushPaints();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QAction *menuEntry(MainWindow &w, const QString &text)
{
    for (QAction *action : MainWindowTestAccess::contextMenu(w)->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

bool near(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 8 && std::abs(qGreen(pixel) - colour.green()) <= 8
        && std::abs(qBlue(pixel) - colour.blue()) <= 8;
}

// The share of a plate's pixels in its colour, and whether white letters stand on it.
struct PlateLook
{
    double coloured = 0;
    int white = 0;
};

PlateLook look(const QImage &image, const QRect &plate, const QColor &colour)
{
    PlateLook found;
    int total = 0;
    for (int y = plate.top(); y <= plate.bottom(); ++y) {
        for (int x = plate.left(); x <= plate.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ++total;
            found.coloured += near(pixel, colour) ? 1 : 0;
            found.white += qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 230 ? 1 : 0;
        }
    }
    found.coloured /= qMax(1, total);
    return found;
}

void fixClocks(MainWindow &w)
{
    auto *analog = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digital = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    analog->setTimeSource([] { return Moment; });
    digital->setTimeSource([] { return Moment; });
    analog->checkTime();
    digital->checkTime();
}

} // namespace

void TestOnAirSign::init()
{
    clearSettings();
}

void TestOnAirSign::signLightsInTheClockFace_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("design size") << QSize(986, 580);
    QTest::newRow("full HD") << QSize(1920, 1080);
}

void TestOnAirSign::signLightsInTheClockFace()
{
    QFETCH(QSize, size);
    MainWindow w;
    fixClocks(w);
    QVERIFY(showAt(w, size));
    auto *sign = w.findChild<OnAirSign *>(QStringLiteral("onAirSign"));
    QVERIFY(sign);
    const QImage off = shot(w);

    // Inside the clock's ring, above the time, and beneath the clock's hands.
    auto *analog = w.findChild<HVRAnalogClock *>(QStringLiteral("AnalogClock"));
    auto *digital = w.findChild<HVRDigitalClock *>(QStringLiteral("DigitalClock"));
    const QRect face(analog->mapTo(&w, QPoint()), analog->size());
    const QRect signArea(sign->mapTo(&w, QPoint()), sign->size());
    QVERIFY(face.contains(signArea));
    QVERIFY(signArea.bottom() < digital->mapTo(&w, QPoint()).y());
    QCOMPARE(sign->parentWidget(), analog->parentWidget());
    const QObjectList layer = analog->parentWidget()->children();
    QVERIFY(layer.indexOf(sign) < layer.indexOf(analog));
    // Scaled with the window, as everything else in it.
    QVERIFY(std::abs(sign->height() - 68.0 * qMin(size.width() / 986.0, size.height() / 580.0)) < 1.0);
    // Clear of the hands, whose inner ends lie 64 of the dial's 100 units from its centre.
    const QPointF centre = QRectF(face).center();
    for (const QPoint corner : {signArea.topLeft(), signArea.topRight(), signArea.bottomLeft(), signArea.bottomRight()})
        QVERIFY(QLineF(centre, corner).length() < 64.0 * face.width() / 200.0);

    const QRect onAirPlate = sign->onAirRect().translated(signArea.topLeft());
    const QRect micPlate = sign->micLiveRect().translated(signArea.topLeft());
    menuEntry(w, QStringLiteral("On Air"))->trigger();
    const QImage onAir = shot(w);
    const PlateLook air = look(onAir, onAirPlate, OnAirSign::OnAirColor);
    QVERIFY2(air.coloured > 0.5, qPrintable(QString::number(air.coloured)));
    QVERIFY(air.white > onAirPlate.height() * 4);
    QCOMPARE(onAir.copy(micPlate), off.copy(micPlate));

    menuEntry(w, QStringLiteral("Mic Live"))->trigger();
    const QImage both = shot(w);
    const PlateLook mic = look(both, micPlate, OnAirSign::MicLiveColor);
    QVERIFY2(mic.coloured > 0.5, qPrintable(QString::number(mic.coloured)));
    QVERIFY(mic.white > micPlate.height() * 4);

    menuEntry(w, QStringLiteral("On Air"))->trigger();
    menuEntry(w, QStringLiteral("Mic Live"))->trigger();
    QVERIFY(!sign->isVisible());
    // The face where the sign stood, and around it, as it was; the time's own digits may
    // be drawn afresh at a second's tick and are left out.
    const QRect around = signArea.adjusted(-20, -20, 20, 0);
    QCOMPARE(shot(w).copy(around), off.copy(around));
}

void TestOnAirSign::controlSystemAndMenuAgree()
{
    MainWindow w;
    QVERIFY(showAt(w, QSize(986, 580)));
    Station &station = MainWindowTestAccess::station(w);
    auto *sign = w.findChild<OnAirSign *>(QStringLiteral("onAirSign"));
    station.command(ControlCommand::onAir(true, QStringLiteral("OSC 127.0.0.1")));
    QVERIFY(sign->onAir());
    QVERIFY(sign->isVisible());
    QVERIFY(menuEntry(w, QStringLiteral("On Air"))->isChecked());
    QVERIFY(!menuEntry(w, QStringLiteral("Mic Live"))->isChecked());
    station.command(ControlCommand::micLive(true, QStringLiteral("TSL 127.0.0.1")));
    QVERIFY(sign->micLive());
    QVERIFY(menuEntry(w, QStringLiteral("Mic Live"))->isChecked());
    // The menu ends what the control system began.
    menuEntry(w, QStringLiteral("On Air"))->trigger();
    QVERIFY(!station.isOnAir());
    QVERIFY(!sign->onAir());
    QVERIFY(sign->isVisible());
}

LEVMARK_TEST_MAIN(TestOnAirSign)
#include "tst_onairsign.moc"
