/*
 * Drives a real MainWindow from outside and checks which frames move its six level targets. A test
 * stores settings, builds the window, which opens its link from them, then feeds 16-byte frames
 * through a pseudo terminal or a loopback UDP socket and reads meterTargets(). Settings must
 * therefore be stored before the window exists; later changes go through linkSettings() followed
 * by openLink(). Accepted frames are waited for with QTRY macros, while rejected ones need proof
 * of arrival first, because unchanged targets alone would also fit a frame that never came.
 */
#include "framebuilder.h"
#include "loopback.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "pseudoterminal.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QSettings>
#include <QUdpSocket>

using Levels = std::array<double, 6>;
// Lets QFETCH carry the array in a QVariant. The alias is needed because the macro would split
// std::array<double, 6> at its comma.
Q_DECLARE_METATYPE(Levels)

namespace {

// FF FF, computed as the window computes it, so waits can compare exactly.
const double TopdB = 65535 / 1000.0 - 50.0;
// A data word of 0 gives 0 / 1000 - 50 = -50 dB. The targets also hold this before a first frame
// and again after the link is reopened, so it doubles as the "nothing was taken" value.
const Levels Floor = {-50, -50, -50, -50, -50, -50};

// Replaces the whole store, so a key left out of values is really absent and nothing from an
// earlier row leaks into the next window. Call it before constructing MainWindow.
void storeSettings(const QMap<QString, QVariant> &values)
{
    // Qt derives the place of an application's settings from these two names, so they are set
    // before the store is opened.
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore settings;
    settings.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

// Levels compared with QCOMPARE's tolerance for doubles, meter by meter.
bool sameLevels(const Levels &actual, const Levels &expected)
{
    // qFuzzyCompare is relative, so against 0.0 it passes just for an exact 0.0. That works here
    // because 0xC350 is 50000, and 50000 / 1000.0 - 50.0 is exactly zero.
    for (int i = 0; i < 6; ++i) {
        if (!qFuzzyCompare(actual[i], expected[i]))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a test from the slot of the same
// name ending in _data. The test body runs once per row, each time with a new window.
class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void serialFramesSetTargets_data();
    void serialFramesSetTargets();
    void serialPortSettings();
    void serialBadMarkersChangeNothing();
    void serialFrameSplitAcrossReads();

    void udpClientAcceptance_data();
    void udpClientAcceptance();
    void udpEmptyNotificationChangesNothing();

    void roles_data();
    void roles();
    void reopeningResetsTargets();
    void clientSocketClosedWhenRoleChanges_data();
    void clientSocketClosedWhenRoleChanges();
};

void TestLink::serialFramesSetTargets_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Levels>("levels");

    QTest::newRow("floor") << meterFrame(0) << Floor;
    // The first word sits in bytes 2 and 3, after two marker bytes. Giving one meter a level and
    // leaving the rest at the floor shows a swapped or shifted word at once.
    QTest::newRow("zero dB, ProgLeft from bytes 2 and 3")
        << meterFrame({0xC350, 0, 0, 0, 0, 0}) << Levels{0, -50, -50, -50, -50, -50};
    QTest::newRow("top, CrmRight from bytes 12 and 13")
        << meterFrame({0, 0, 0, 0, 0, 0xFFFF}) << Levels{-50, -50, -50, -50, -50, TopdB};
    // Neighbouring words differ, so a mix-up between adjacent meters cannot go unnoticed.
    QTest::newRow("all six") << meterFrame({0xC350, 0xFFFF, 0, 0xC350, 0xFFFF, 0})
                             << Levels{0, TopdB, -50, 0, TopdB, -50};
}

void TestLink::serialFramesSetTargets()
{
    QFETCH(QByteArray, frame);
    QFETCH(Levels, levels);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSettings({{SettingsKey::SerialPort, pty.slavePath()}});
    MainWindow w;
    QVERIFY(MainWindowTestAccess::serialPort(w)->isOpen());
    QCOMPARE(w.windowTitle(), QStringLiteral("Levmark - (%1)").arg(pty.slavePath()));

    // Start from a level no frame of this table carries, so a missed frame shows.
    MainWindowTestAccess::meterTarget(w).fill(-1.0);
    QVERIFY(pty.write(frame));
    // The wait watches the first target alone, and the next check reads all six without waiting.
    // This relies on the window setting the six targets together from one frame.
    QTRY_VERIFY(w.meterTargets()[0] != -1.0);
    QVERIFY(sameLevels(w.meterTargets(), levels));

    // The meters follow within one fall-back tick.
    const auto meters = MainWindowTestAccess::meters(w);
    // The displayed position stops at 5 dB although the target does not: 0xFFFF gives a target of
    // 15.535, and the meter is expected to rest at 5.
    for (int i = 0; i < 6; ++i)
        QTRY_COMPARE(meters[i]->dBPosition(), qMin(levels[i], 5.0));
}

// Reads the line settings back through the pseudo terminal, so it checks what the window really
// applied to the device: 115200 baud, 8 data bits, no parity, one stop bit and no flow control.
void TestLink::serialPortSettings()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSettings({{SettingsKey::SerialPort, pty.slavePath()}});
    MainWindow w;
    const termios t = pty.settings();
    QCOMPARE(cfgetispeed(&t), speed_t(B115200));
    QCOMPARE(cfgetospeed(&t), speed_t(B115200));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
    // With software flow control on, the terminal would treat bytes 0x11 and 0x13 as stop and
    // start signals, yet both can occur inside a level word.
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TestLink::serialBadMarkersChangeNothing()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSettings({{SettingsKey::SerialPort, pty.slavePath()}});
    MainWindow w;
    QSignalSpy arrived(MainWindowTestAccess::serialPort(w), &QIODevice::readyRead);
    // Bytes 0 and 1 open a frame and bytes 14 and 15 close it, with the twelve data bytes between.
    // Breaking one marker at a time shows that all four are checked.
    for (int at : {0, 1, 14, 15}) {
        QByteArray bad = meterFrame(0xC350);
        bad[at] = 0x00;
        QVERIFY(pty.write(bad));
        // Without this wait the floor check would pass before the window had seen the bytes.
        QVERIFY(arrived.wait(2000));
        QCOMPARE(w.meterTargets(), Floor);
    }
    // The stream is still in step: a good frame right after is taken.
    QVERIFY(pty.write(meterFrame(0xC350)));
    QTRY_COMPARE(w.meterTargets()[3], 0.0);
}

// A serial read can end anywhere in a frame, so the link has to keep partial input between reads
// and carry over what follows a complete frame.
void TestLink::serialFrameSplitAcrossReads()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSettings({{SettingsKey::SerialPort, pty.slavePath()}});
    MainWindow w;
    QSignalSpy arrived(MainWindowTestAccess::serialPort(w), &QIODevice::readyRead);
    const QByteArray a = meterFrame(0xC350);
    const QByteArray b = meterFrame(0xFFFF);
    // 10 + 7 bytes: the frame is complete and the extra byte starts the next one.
    QVERIFY(pty.write(a.left(10)));
    QVERIFY(arrived.wait(2000));
    QCOMPARE(w.meterTargets(), Floor);
    // The remaining 6 bytes of a complete the 16, and 1 byte of b comes along in the same write.
    QVERIFY(pty.write(a.mid(10) + b.left(1)));
    QTRY_COMPARE(w.meterTargets()[0], 0.0);
    // These are 15 bytes. They make a full frame only if the byte delivered earlier was kept, so
    // losing it would leave the target at 0 dB and time out below.
    QVERIFY(pty.write(b.mid(1)));
    QTRY_COMPARE(w.meterTargets()[0], TopdB);
}

void TestLink::udpClientAcceptance_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("accepted");

    // The rejected rows reuse this frame or alter a single property such as sender, length or
    // markers, so a failure points at the rule concerned.
    const QByteArray frame = meterFrame({0xC350, 1000, 2000, 3000, 4000, 0xFFFF});
    QTest::newRow("valid frame from the configured host") << "127.0.0.1" << frame << true;
    QTest::newRow("another loopback address") << "127.0.0.2" << frame << false;
    QTest::newRow("15 bytes") << "127.0.0.1" << frame.left(15) << false;
    QTest::newRow("17 bytes") << "127.0.0.1" << (frame + char(0x55)) << false;
    QTest::newRow("unmarked datagram") << "127.0.0.1" << meterFrame({0xC350, 0, 0, 0, 0, 0}, false) << false;
    QTest::newRow("end marker only wrong") << "127.0.0.1" << frame.left(15) + char(0x00) << false;
}

void TestLink::udpClientAcceptance()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, accepted);

    const quint16 port = freeUdpPort();
    storeSettings({{SettingsKey::UseUdp, true},
                   {SettingsKey::IsServer, false},
                   {SettingsKey::ClientHost, QStringLiteral("127.0.0.1")},
                   {SettingsKey::ClientPort, QString::number(port)}});
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Levmark - (%1)").arg(port));
    // A UDP client takes its levels from the network, and no serial port object exists in that
    // role.
    QVERIFY(!MainWindowTestAccess::serialPort(w));

    QSignalSpy arrived(MainWindowTestAccess::udpSocket(w), &QUdpSocket::readyRead);
    QVERIFY(sendFrom(from, datagram, port));
    if (accepted) {
        QTRY_COMPARE(w.meterTargets()[0], 0.0);
        QCOMPARE(w.meterTargets()[5], TopdB);
    } else {
        // Arrival is confirmed before checking that nothing changed; otherwise a lost datagram
        // would look like a rejected one.
        QVERIFY(arrived.wait(2000));
        QCoreApplication::processEvents();
        QCOMPARE(w.meterTargets(), Floor);
        // A rejected datagram must still be read out of the socket. QUdpSocket does not signal
        // readyRead again while an earlier datagram is left unread, so one bad packet would block
        // the good ones after it.
        QVERIFY(!MainWindowTestAccess::udpSocket(w)->hasPendingDatagrams());
    }
}

void TestLink::udpEmptyNotificationChangesNothing()
{
    const quint16 port = freeUdpPort();
    storeSettings({{SettingsKey::UseUdp, true},
                   {SettingsKey::ClientHost, QStringLiteral("127.0.0.1")},
                   {SettingsKey::ClientPort, QString::number(port)}});
    MainWindow w;
    // Calls the receiving slot with no datagram waiting. It is looked up by name, and invokeMethod
    // returns false if the slot is renamed, which fails the test.
    QVERIFY(QMetaObject::invokeMethod(MainWindowTestAccess::link(w), "udpReceive"));
    QCOMPARE(w.meterTargets(), Floor);
}

void TestLink::roles_data()
{
    QTest::addColumn<bool>("useUdp");
    QTest::addColumn<bool>("isServer");
    QTest::addColumn<QString>("clientPort");
    QTest::addColumn<bool>("serialOpened");
    QTest::addColumn<QAbstractSocket::SocketState>("udpState");
    QTest::addColumn<QString>("title");

    // "port" in the title column stands for the pseudo terminal's path, which is not known until
    // the test body creates it.
    QTest::newRow("serial only") << false << false << "" << true << QAbstractSocket::UnconnectedState << "port";
    // The server flag has no effect while UDP is off: the outcome equals the row above.
    QTest::newRow("serial only, server flag") << false << true << "" << true << QAbstractSocket::UnconnectedState
                                              << "port";
    QTest::newRow("server") << true << true << "" << true << QAbstractSocket::BoundState << "port";
    QTest::newRow("client") << true << false << "47011" << false << QAbstractSocket::BoundState << "47011";
    // The empty text counts as port 0, which asks the system for a free port. The title keeps the
    // configured 0, not the port that was bound.
    QTest::newRow("client without port binds a free one")
        << true << false << "" << false << QAbstractSocket::BoundState << "0";
    // 112547 is 65536 + 47011, so cutting it to 16 bits would silently bind 47011, the port of the
    // plain client row. The socket has to stay unbound instead.
    QTest::newRow("client port above 16 bits: the whole number in the title, nothing bound")
        << true << false << "112547" << false << QAbstractSocket::UnconnectedState << "112547";
}

void TestLink::roles()
{
    QFETCH(bool, useUdp);
    QFETCH(bool, isServer);
    QFETCH(QString, clientPort);
    QFETCH(bool, serialOpened);
    QFETCH(QAbstractSocket::SocketState, udpState);
    QFETCH(QString, title);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSettings({{SettingsKey::UseUdp, useUdp},
                   {SettingsKey::IsServer, isServer},
                   {SettingsKey::SerialPort, pty.slavePath()},
                   {SettingsKey::ServerHost, QStringLiteral("127.0.0.1")},
                   {SettingsKey::ServerPort, QString::number(freeUdpPort())},
                   {SettingsKey::ClientHost, QStringLiteral("127.0.0.1")},
                   {SettingsKey::ClientPort, clientPort}});
    MainWindow w;
    QSerialPort *port = MainWindowTestAccess::serialPort(w);
    // The port pointer is null in the client role, so it is tested before isOpen().
    QCOMPARE(port != nullptr && port->isOpen(), serialOpened);
    QCOMPARE(MainWindowTestAccess::udpSocket(w)->state(), udpState);
    QCOMPARE(w.windowTitle(),
             QStringLiteral("Levmark - (%1)").arg(title == QLatin1String("port") ? pty.slavePath() : title));
}

void TestLink::reopeningResetsTargets()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    storeSettings({{SettingsKey::SerialPort, pty.slavePath()}});
    MainWindow w;
    QVERIFY(pty.write(meterFrame(0xC350)));
    QTRY_COMPARE(w.meterTargets()[0], 0.0);
    MainWindowTestAccess::openLink(w);
    // Read straight after openLink() with no event loop in between, so the reset has to happen
    // inside that call.
    QCOMPARE(w.meterTargets(), Floor);
    QVERIFY(MainWindowTestAccess::serialPort(w)->isOpen());
    // The reopened port goes on delivering.
    QVERIFY(pty.write(meterFrame(0xFFFF)));
    QTRY_COMPARE(w.meterTargets()[0], TopdB);
}

void TestLink::clientSocketClosedWhenRoleChanges_data()
{
    QTest::addColumn<bool>("toServer");
    QTest::newRow("client to serial only (regression: client kept receiving)") << false;
    QTest::newRow("client to server") << true;
}

void TestLink::clientSocketClosedWhenRoleChanges()
{
    QFETCH(bool, toServer);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const quint16 port = freeUdpPort();
    storeSettings({{SettingsKey::UseUdp, true},
                   {SettingsKey::IsServer, false},
                   {SettingsKey::SerialPort, pty.slavePath()},
                   {SettingsKey::ServerHost, QStringLiteral("127.0.0.1")},
                   {SettingsKey::ServerPort, QString::number(freeUdpPort())},
                   {SettingsKey::ClientHost, QStringLiteral("127.0.0.1")},
                   {SettingsKey::ClientPort, QString::number(port)}});
    MainWindow w;
    QVERIFY(sendFrom(QStringLiteral("127.0.0.1"), meterFrame(0xC350), port));
    // Proves the client socket was receiving before the switch; without this, the silence checked
    // later would mean nothing.
    QTRY_COMPARE(w.meterTargets()[0], 0.0);

    // The settings are changed in place and take effect with openLink(). isServer is true in both
    // rows, so useUdp alone decides between server and serial only.
    LinkSettings &link = MainWindowTestAccess::linkSettings(w);
    link.useUdp = toServer;
    link.isServer = true;
    MainWindowTestAccess::openLink(w);
    QCOMPARE(w.meterTargets(), Floor);
    QCOMPARE(w.windowTitle(), QStringLiteral("Levmark - (%1)").arg(pty.slavePath()));

    // Nothing sent to the old client port reaches the meters any more.
    sendFrom(QStringLiteral("127.0.0.1"), meterFrame(0xFFFF), port);
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // in which a stray datagram would show up.
    QTest::qWait(200);
    QCOMPARE(w.meterTargets(), Floor);

    // The serial frames do. A server would relay them as broadcasts, which only the
    // relay test may send, inside its private network.
    if (toServer)
        return;
    QVERIFY(pty.write(meterFrame(0xC350)));
    QTRY_COMPARE(w.meterTargets()[0], 0.0);
}

LEVMARK_TEST_MAIN(TestLink)
#include "tst_link.moc"
