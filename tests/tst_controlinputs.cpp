#include "controlinputs.h"
#include "oscinput.h"
#include "station.h"
#include "testsupport.h"
#include "tslinput.h"

#include <QSignalSpy>
#include <QUdpSocket>

// The inputs follow the settings: opened when switched on, left open while their own
// settings stay, reopened when they move, closed when switched off.
class TestControlInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<ControlCommand>(); }
    void followTheSettings();
    void stationOpensThem();
};

void TestControlInputs::followTheSettings()
{
    ControlInputs inputs;
    ControlSettings settings;
    settings.oscPort = 0;
    settings.tslPort = 0;
    inputs.apply(settings);
    QVERIFY(!inputs.oscInput());
    QVERIFY(!inputs.tslInput());
    QVERIFY(!inputs.osc().enabled);

    settings.oscEnabled = true;
    settings.tslEnabled = true;
    inputs.apply(settings);
    const OscInput *osc = inputs.oscInput();
    const TslInput *tsl = inputs.tslInput();
    QVERIFY(osc && tsl);
    QVERIFY(inputs.osc().listening && inputs.tsl().listening);
    const quint16 oscPort = inputs.osc().port;
    const quint16 tslPort = inputs.tsl().port;
    QVERIFY(oscPort && tslPort);

    // The tally's choice changes: both stay open, on the same ports.
    settings.tslIndex = 7;
    settings.tslLamp = ControlSettings::TallyLamp::Right;
    settings.programmeReset = false;
    inputs.apply(settings);
    QCOMPARE(inputs.oscInput(), osc);
    QCOMPARE(inputs.tslInput(), tsl);
    QCOMPARE(inputs.osc().port, oscPort);
    QCOMPARE(inputs.tsl().port, tslPort);

    // Whom OSC admits changes: OSC reopens, TSL stays.
    settings.oscAllow = QStringList{"192.0.2.0/24"};
    inputs.apply(settings);
    QVERIFY(inputs.oscInput());
    QVERIFY(inputs.osc().listening);
    QCOMPARE(inputs.tslInput(), tsl);

    // The TSL tally, as now chosen, reaches the owner.
    QSignalSpy commands(&inputs, &ControlInputs::commanded);
    // Display 7, right-hand lamp red, no text.
    const QByteArray packet = QByteArray::fromHex("0a00" "0000" "0000" "0700" "0100" "0000");
    QUdpSocket sender;
    QCOMPARE(sender.writeDatagram(packet, QHostAddress::LocalHost, tslPort), packet.size());
    QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, 10000);
    const auto command = commands.at(0).at(0).value<ControlCommand>();
    QCOMPARE(command.kind, ControlCommand::Kind::OnAir);
    QVERIFY(command.on);
    QCOMPARE(inputs.tsl().accepted, quint64(1));

    settings.oscEnabled = false;
    inputs.apply(settings);
    QVERIFY(!inputs.oscInput());
    QVERIFY(!inputs.osc().listening);
    QCOMPARE(inputs.tslInput(), tsl);
    settings.tslEnabled = false;
    inputs.apply(settings);
    QVERIFY(!inputs.tslInput());
    // Closed means closed: the port is free again.
    QUdpSocket taker;
    QVERIFY(taker.bind(QHostAddress::LocalHost, tslPort, QAbstractSocket::DontShareAddress));
}

void TestControlInputs::stationOpensThem()
{
    QTemporaryDir folder;
    Station station(MonotonicClock::system(), folder.filePath(QStringLiteral("events.csv")));
    QVERIFY(!station.controlInputs()->oscInput());
    ControlSettings settings;
    settings.oscEnabled = true;
    settings.oscPort = 0;
    station.setControlSettings(settings);
    QVERIFY(station.controlInputs()->osc().listening);
    QCOMPARE(station.controlSettings(), settings);
}

LEVMARK_TEST_MAIN(TestControlInputs)
#include "tst_controlinputs.moc"
