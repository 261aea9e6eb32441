#include "loopback.h"
#include "testsupport.h"
#include "tslinput.h"
#include "tslpacket.h"

#include <QSignalSpy>

// Packets as the TSL UMD protocol V5.0 lays them out: PBC (bytes that follow), VER,
// FLAGS, SCREEN, then per display INDEX, CONTROL, LENGTH and TEXT; 16 bits little-endian.
namespace {

void put16(QByteArray &bytes, int value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

// CONTROL: right-hand tally in bits 0-1, text tally 2-3, left-hand tally 4-5, brightness 6-7.
int control(int right, int text, int left, int brightness = 3)
{
    return right | text << 2 | left << 4 | brightness << 6;
}

QByteArray message(int index, int controlWord, const QByteArray &text = "CAM 1")
{
    QByteArray bytes;
    put16(bytes, index);
    put16(bytes, controlWord);
    put16(bytes, text.size());
    bytes.append(text);
    return bytes;
}

QByteArray packet(const QByteArray &messages, int flags = 0, int version = 0, int screen = 0)
{
    QByteArray body;
    body.append(char(version));
    body.append(char(flags));
    put16(body, screen);
    body.append(messages);
    QByteArray bytes;
    put16(bytes, body.size());
    return bytes + body;
}

QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text)
        put16(bytes, c.unicode());
    return bytes;
}

constexpr int Red = 1, Green = 2, Amber = 3;

} // namespace

Q_DECLARE_METATYPE(Tsl::Tally)

class TestTsl : public QObject
{
    Q_OBJECT

private slots:
    void readsTally_data();
    void readsTally();
    void refuses_data();
    void refuses();
    void readsText();
    void readmeExample();
    void everyCutAndFlipIsSafe();
    void inputThroughLoopback();
    void inputRefusesOthersAndBusyPort();
};

void TestTsl::readsTally_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("lamp");
    QTest::addColumn<int>("colour");
    QTest::addColumn<Tsl::Tally>("tally");

    const int left = int(Tsl::Lamp::Left), right = int(Tsl::Lamp::Right), text = int(Tsl::Lamp::Text);
    // The watched display is 5.
    QTest::newRow("left red: on") << packet(message(5, control(0, 0, Red))) << left << Red << Tsl::Tally::Lit;
    QTest::newRow("all dark: off") << packet(message(5, control(0, 0, 0))) << left << Red << Tsl::Tally::Dark;
    QTest::newRow("left green, red wanted: off") << packet(message(5, control(0, 0, Green))) << left << Red << Tsl::Tally::Dark;
    QTest::newRow("right red, left wanted: off") << packet(message(5, control(Red, 0, 0))) << left << Red << Tsl::Tally::Dark;
    QTest::newRow("right green chosen") << packet(message(5, control(Green, 0, 0))) << right << Green << Tsl::Tally::Lit;
    QTest::newRow("text amber chosen") << packet(message(5, control(0, Amber, 0))) << text << Amber << Tsl::Tally::Lit;
    QTest::newRow("text amber, left lamp red too") << packet(message(5, control(0, Amber, Red))) << text << Red << Tsl::Tally::Dark;
    QTest::newRow("brightness 0 changes nothing") << packet(message(5, control(0, 0, Red, 0))) << left << Red << Tsl::Tally::Lit;
    QTest::newRow("another index: no word") << packet(message(6, control(0, 0, Red))) << left << Red << Tsl::Tally::Unknown;
    QTest::newRow("broadcast index: on") << packet(message(0xFFFF, control(0, 0, Red))) << left << Red << Tsl::Tally::Lit;
    QTest::newRow("broadcast index: off") << packet(message(0xFFFF, 0)) << left << Red << Tsl::Tally::Dark;
    QTest::newRow("several, ours lit among others")
        << packet(message(4, control(0, 0, 0)) + message(5, control(0, 0, Red)) + message(6, 0)) << left << Red
        << Tsl::Tally::Lit;
    QTest::newRow("several, ours dark among lit ones")
        << packet(message(4, control(0, 0, Red)) + message(5, 0, "") + message(7, control(0, 0, Red))) << left << Red
        << Tsl::Tally::Dark;
    QTest::newRow("UTF-16 text, on")
        << packet(message(5, control(0, 0, Red), utf16(QStringLiteral("Kamera Süd"))), 0x01) << left << Red
        << Tsl::Tally::Lit;
    QTest::newRow("control data: not a tally")
        << packet(message(5, 0x8000 | control(0, 0, Red), QByteArray("\x01\x02", 2))) << left << Red << Tsl::Tally::Unknown;
    QTest::newRow("screen control: not a tally") << packet(QByteArray("\x00\x00", 2), 0x02) << left << Red
                                                 << Tsl::Tally::Unknown;
    QTest::newRow("empty packet: no word") << packet({}) << left << Red << Tsl::Tally::Unknown;
    // Bytes past the byte count are no part of the packet.
    QTest::newRow("trailing bytes ignored") << packet(message(5, control(0, 0, Red))) + "xyz" << left << Red
                                            << Tsl::Tally::Lit;
}

void TestTsl::readsTally()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, lamp);
    QFETCH(int, colour);
    QFETCH(Tsl::Tally, tally);
    const Tsl::Read read = Tsl::readPacket(datagram);
    QVERIFY2(read.ok(), qPrintable(read.problem));
    QCOMPARE(Tsl::tallyOf(read.packet, 5, Tsl::Lamp(lamp), Tsl::Colour(colour)), tally);
}

void TestTsl::refuses_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("reason");

    const QByteArray good = packet(message(5, control(0, 0, Red)));
    QTest::newRow("empty") << QByteArray() << "too short";
    QTest::newRow("one byte") << QByteArray(1, '\x04') << "too short";
    QTest::newRow("header cut") << good.left(5) << "too short";
    QTest::newRow("byte count beyond the datagram") << good.left(good.size() - 1) << "byte count";
    QByteArray countTooBig = good;
    countTooBig[0] = char(0xFF);
    countTooBig[1] = char(0x7F);
    QTest::newRow("byte count far beyond") << countTooBig << "byte count";
    QByteArray countTooSmall = good;
    countTooSmall[0] = 2;
    countTooSmall[1] = 0;
    QTest::newRow("byte count shorter than the header") << countTooSmall << "byte count";
    QTest::newRow("message head cut") << packet(message(5, control(0, 0, Red), "").left(4)) << "cut short";
    QByteArray lying = message(5, control(0, 0, Red), "CAM 1");
    lying[4] = 40; // LENGTH says 40 bytes of text, 5 follow
    QTest::newRow("length beyond the packet") << packet(lying) << "length";
    QTest::newRow("second message's length lies") << packet(message(4, 0) + lying) << "length";
    QTest::newRow("version 5.1") << packet(message(5, control(0, 0, Red)), 0, 1) << "version";
    QTest::newRow("version 3") << packet(message(5, control(0, 0, Red)), 0, 3) << "version";
    QTest::newRow("odd UTF-16 length") << packet(message(5, control(0, 0, Red), "abc"), 0x01) << "UTF-16";
    QTest::newRow("oversized") << packet(message(5, control(0, 0, Red), QByteArray(2100, 'x'))) << "more than";
    QTest::newRow("v3.1 packet") << QByteArray("\x85\x31" "CAM 1           ", 18) << "byte count";
}

void TestTsl::refuses()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, reason);
    const Tsl::Read read = Tsl::readPacket(datagram);
    QVERIFY(!read.ok());
    QVERIFY2(read.problem.contains(reason), qPrintable(read.problem));
    QVERIFY(read.packet.displays.isEmpty());
}

void TestTsl::readsText()
{
    const Tsl::Read ascii = Tsl::readPacket(packet(message(1, 0, "PGM") + message(2, control(Red, 0, 0), "PVW"), 0, 0, 3));
    QVERIFY(ascii.ok());
    QCOMPARE(ascii.packet.screen, quint16(3));
    QCOMPARE(ascii.packet.displays.size(), 2);
    QCOMPARE(ascii.packet.displays[0].label, QStringLiteral("PGM"));
    QCOMPARE(ascii.packet.displays[1].label, QStringLiteral("PVW"));
    QCOMPARE(ascii.packet.displays[1].right, Tsl::Colour::Red);
    QCOMPARE(ascii.packet.displays[1].brightness, quint8(3));

    const QString text = QStringLiteral("Студия 2");
    const Tsl::Read wide = Tsl::readPacket(packet(message(1, 0, utf16(text)), 0x01));
    QVERIFY(wide.ok());
    QVERIFY(wide.packet.utf16);
    QCOMPARE(wide.packet.displays[0].label, text);
}

void TestTsl::readmeExample()
{
    // The bytes README.md sends to display 12: its left lamp red, then dark.
    const Tsl::Read on = Tsl::readPacket(QByteArray("\x0c\x00\x00\x00\x00\x00\x0c\x00\x10\x00\x02\x00PG", 14));
    const Tsl::Read off = Tsl::readPacket(QByteArray("\x0c\x00\x00\x00\x00\x00\x0c\x00\x00\x00\x02\x00PG", 14));
    QVERIFY(on.ok() && off.ok());
    QCOMPARE(Tsl::tallyOf(on.packet, 12, Tsl::Lamp::Left, Tsl::Colour::Red), Tsl::Tally::Lit);
    QCOMPARE(Tsl::tallyOf(off.packet, 12, Tsl::Lamp::Left, Tsl::Colour::Red), Tsl::Tally::Dark);
    QCOMPARE(on.packet.displays[0].label, QStringLiteral("PG"));
}

void TestTsl::everyCutAndFlipIsSafe()
{
    // Run under the address sanitizer: no cut or changed byte may read past the datagram.
    const QByteArray whole = packet(message(1, control(Red, 0, 0), utf16("PGM")) + message(5, control(0, 0, Red), utf16("Cam")), 0x01);
    for (int size = 0; size <= whole.size(); ++size) {
        const Tsl::Read read = Tsl::readPacket(whole.left(size));
        QCOMPARE(read.ok(), size == whole.size());
    }
    for (int at = 0; at < whole.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray changed = whole;
            changed[at] = char(changed[at] ^ (1 << bit));
            const Tsl::Read read = Tsl::readPacket(changed);
            if (read.ok()) {
                for (const Tsl::Display &display : read.packet.displays)
                    QVERIFY(display.label.size() <= whole.size());
            }
        }
    }
}

void TestTsl::inputThroughLoopback()
{
    TslInput input(QStringLiteral("127.0.0.1"), 0, {});
    QVERIFY2(input.listening(), qPrintable(input.problem()));
    input.watch(5, Tsl::Lamp::Left, Tsl::Colour::Red);
    QSignalSpy commands(&input, &TslInput::commanded);

    QVERIFY(sendFrom("127.0.0.1", packet(message(5, control(0, 0, Red))), input.port()));
    QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, 10000);
    auto command = commands.takeFirst().at(0).value<ControlCommand>();
    QCOMPARE(command.kind, ControlCommand::Kind::OnAir);
    QVERIFY(command.on);
    QCOMPARE(command.source, QStringLiteral("TSL 127.0.0.1"));

    // The same state again is no command; another display is no word; then off.
    QVERIFY(sendFrom("127.0.0.1", packet(message(5, control(0, 0, Red))), input.port()));
    QVERIFY(sendFrom("127.0.0.1", packet(message(9, 0)), input.port()));
    QVERIFY(sendFrom("127.0.0.1", packet(message(5, control(0, 0, Green))), input.port()));
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().accepted, quint64(4), 10000);
    QCOMPARE(commands.size(), 1);
    command = commands.takeFirst().at(0).value<ControlCommand>();
    QCOMPARE(command.kind, ControlCommand::Kind::OnAir);
    QVERIFY(!command.on);

    // A lying packet is counted and changes nothing.
    QVERIFY(sendFrom("127.0.0.1", packet(message(5, control(0, 0, Red))).left(8), input.port()));
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().malformed, quint64(1), 10000);
    QVERIFY(commands.isEmpty());
}

void TestTsl::inputRefusesOthersAndBusyPort()
{
    // Loopback is not in this list, so everything the test sends is refused.
    TslInput input(QStringLiteral("127.0.0.1"), 0, {QStringLiteral("192.0.2.0/24")});
    QVERIFY(input.listening());
    input.watch(5, Tsl::Lamp::Left, Tsl::Colour::Red);
    QSignalSpy commands(&input, &TslInput::commanded);
    for (int i = 0; i < 3; ++i)
        QVERIFY(sendFrom("127.0.0.1", packet(message(5, control(0, 0, Red))), input.port()));
    QTRY_COMPARE_WITH_TIMEOUT(input.counts().refused, quint64(3), 10000);
    QCOMPARE(input.counts().accepted, quint64(0));
    QVERIFY(commands.isEmpty());

    // A port already held: a reason, and nothing else happens.
    TslInput second(QStringLiteral("127.0.0.1"), input.port(), {});
    QVERIFY(!second.listening());
    QVERIFY2(second.problem().contains(QString::number(input.port())), qPrintable(second.problem()));
    TslInput nowhere(QStringLiteral("studio"), 0, {});
    QVERIFY(!nowhere.listening());
    QVERIFY(nowhere.problem().contains(QStringLiteral("studio")));
}

LEVMARK_TEST_MAIN(TestTsl)
#include "tst_tsl.moc"
