/*
 * Checks how host, port and multicast group texts are classified, with a table of inputs and
 * expected results for each test. A _data slot fills the rows, then Qt Test runs the slot of the
 * same name once per row, which fetches the columns by name. The tables concentrate on spellings a
 * lenient parser would accept and on values either side of a range limit.
 */
#include "linksettings.h"
#include "testsupport.h"

// Qt Test pairs the slots by name, so renaming hostText() without hostText_data() would leave its
// QFETCH calls without a table.
class TestLinkSettings : public QObject
{
    Q_OBJECT

private slots:
    void hostText_data();
    void hostText();
    void portText_data();
    void portText();
    void multicastGroup_data();
    void multicastGroup();
};

// Rows come in three kinds: both true for a usable host, both false for text that is no strict
// dotted quad, and true then false for a well-formed address whose first number is 0 or at least
// 224.
void TestLinkSettings::hostText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dottedQuad"); // may stand in the NIC list
    QTest::addColumn<bool>("unicast");    // may be a client's server host

    QTest::newRow("private network") << "192.168.1.10" << true << true;
    QTest::newRow("loopback") << "127.0.0.1" << true << true;
    QTest::newRow("loopback, other host part") << "127.0.1.1" << true << true;
    QTest::newRow("ends in 255, a host in a wider net") << "10.0.0.255" << true << true;
    QTest::newRow("zero octets inside") << "10.0.0.0" << true << true;
    QTest::newRow("first unicast") << "1.0.0.0" << true << true;
    QTest::newRow("last below multicast") << "223.255.255.255" << true << true;

    QTest::newRow("regression: leading zero read as octal") << "192.168.1.010" << false << false;
    QTest::newRow("leading zero in the first number") << "010.1.2.3" << false << false;
    QTest::newRow("double zero") << "10.00.1.2" << false << false;
    QTest::newRow("regression: short form 127.1") << "127.1" << false << false;
    QTest::newRow("three numbers") << "10.1.2" << false << false;
    QTest::newRow("regression: single number 2130706433") << "2130706433" << false << false;
    QTest::newRow("five numbers") << "10.1.2.3.4" << false << false;
    QTest::newRow("regression: unspecified 0.0.0.0") << "0.0.0.0" << true << false;
    QTest::newRow("this network 0.1.2.3") << "0.1.2.3" << true << false;
    QTest::newRow("regression: broadcast 255.255.255.255") << "255.255.255.255" << true << false;
    QTest::newRow("regression: multicast 224.0.0.1") << "224.0.0.1" << true << false;
    QTest::newRow("regression: multicast 239.255.255.250") << "239.255.255.250" << true << false;
    QTest::newRow("reserved class E 240.0.0.1") << "240.0.0.1" << true << false;
    QTest::newRow("reserved class E 255.255.255.254") << "255.255.255.254" << true << false;

    QTest::newRow("number above 255") << "192.168.1.256" << false << false;
    QTest::newRow("four digits") << "192.168.1.1000" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("dots only") << "..." << false << false;
    QTest::newRow("empty number") << "10..1.2" << false << false;
    QTest::newRow("trailing dot") << "10.1.2.3." << false << false;
    // Blanks are not trimmed by the check, so padded text has to be trimmed before it gets there.
    QTest::newRow("blank before") << " 10.1.2.3" << false << false;
    QTest::newRow("blank after") << "10.1.2.3 " << false << false;
    QTest::newRow("blank inside") << "10.1. 2.3" << false << false;
    QTest::newRow("sign") << "10.1.+2.3" << false << false;
    QTest::newRow("hexadecimal") << "0x7f.0.0.1" << false << false;
    QTest::newRow("with port") << "10.1.2.3:5001" << false << false;
    QTest::newRow("host name") << "console-pc" << false << false;
    QTest::newRow("IPv6 loopback") << "::1" << false << false;
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:10.1.2.3" << false << false;
    // QChar::isDigit() is true for these characters, so a check built on it would let them
    // through.
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0660.1.2.3") << false << false;
    QTest::newRow("full-width digits") << QString::fromUtf8("\uFF11\uFF10.1.2.3") << false << false;
}

void TestLinkSettings::hostText()
{
    QFETCH(QString, text);
    QFETCH(bool, dottedQuad);
    QFETCH(bool, unicast);

    QCOMPARE(isDottedQuadIPv4(text), dottedQuad);
    QCOMPARE(isPlainUnicastIPv4(text), unicast);
    // Only a dotted quad names the card a relay sends from; anything else means any card,
    // and so does 0.0.0.0, as older settings and site files store it.
    QCOMPARE(relaysFromAnyCard(text), !dottedQuad || text == QLatin1String("0.0.0.0"));
}

// A number of 0 can mean zero, empty, no number or overflow; only the tooLarge column tells the
// last from the others.
void TestLinkSettings::portText_data()
{
    QTest::addColumn<QString>("text");
    // The column type must match QFETCH(uint, number), hence the u suffix on the values.
    QTest::addColumn<uint>("number");
    QTest::addColumn<bool>("tooLarge");

    QTest::newRow("ordinary") << "47011" << 47011u << false;
    QTest::newRow("highest port") << "65535" << 65535u << false;
    QTest::newRow("zero") << "0" << 0u << false;
    QTest::newRow("empty counts as 0") << "" << 0u << false;
    QTest::newRow("no number counts as 0") << "port" << 0u << false;
    QTest::newRow("one above the highest") << "65536" << 65536u << true;
    // Cut to 16 bits, 65537 - 65536 leaves 1, and 99999 - 65536 leaves 34463.
    QTest::newRow("regression: 65537 bound port 1") << "65537" << 65537u << true;
    QTest::newRow("regression: 99999 bound port 34463") << "99999" << 99999u << true;
    // Seven characters but still 65535, so the length of the text cannot decide the range.
    QTest::newRow("leading zeros, in range") << "0065535" << 65535u << false;
    QTest::newRow("leading zeros, too large") << "0065536" << 65536u << true;
    // This is 2^32 + 1, which would wrap to 1 in 32 bits. The number reads 0, so comparing
    // portNumber() with 65535 would miss it.
    QTest::newRow("beyond 32 bits") << "4294967297" << 0u << true;
    QTest::newRow("beyond 64 bits") << "123456789012345678901234567890" << 0u << true;
    // Taken as digits this would be 70000 and too large.
    QTest::newRow("full-width digits are no number") << QString::fromUtf8("\uFF17\uFF10\uFF10\uFF10\uFF10") << 0u << false;
}

void TestLinkSettings::portText()
{
    QFETCH(QString, text);
    QFETCH(uint, number);
    QFETCH(bool, tooLarge);

    QCOMPARE(portNumber(text), number);
    QCOMPARE(exceedsPortRange(text), tooLarge);
}

void TestLinkSettings::multicastGroup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("group");

    QTest::newRow("first routable group") << "224.0.1.0" << true;
    QTest::newRow("site's own range") << "239.192.0.1" << true;
    QTest::newRow("last group") << "239.255.255.255" << true;
    QTest::newRow("last local-network group") << "224.0.0.255" << false;
    QTest::newRow("all hosts") << "224.0.0.1" << false;
    QTest::newRow("first group") << "224.0.0.0" << false;
    QTest::newRow("just below multicast") << "223.255.255.255" << false;
    QTest::newRow("just above multicast") << "240.0.0.0" << false;
    QTest::newRow("broadcast") << "255.255.255.255" << false;
    QTest::newRow("unicast") << "198.51.100.1" << false;
    QTest::newRow("leading zero") << "239.1.2.03" << false;
    QTest::newRow("short form") << "239.1" << false;
    QTest::newRow("blank after") << "239.1.2.3 " << false;
    // A multicast address in IPv6, but only IPv4 groups are accepted.
    QTest::newRow("IPv6 group") << "ff02::1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLinkSettings::multicastGroup()
{
    QFETCH(QString, text);
    QFETCH(bool, group);

    QCOMPARE(isMulticastGroup(text), group);
}

LEVMARK_TEST_MAIN(TestLinkSettings)
#include "tst_linksettings.moc"
