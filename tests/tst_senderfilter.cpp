#include "senderfilter.h"
#include "testsupport.h"

class TestSenderFilter : public QObject
{
    Q_OBJECT

private slots:
    void admits_data();
    void admits();
    void namesWhatItIgnores();
    void refusalsToldAtMostEveryTenSeconds();
};

void TestSenderFilter::admits_data()
{
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("admitted");

    const QStringList none;
    QTest::newRow("empty: IPv4 loopback") << none << "127.0.0.1" << true;
    QTest::newRow("empty: all of 127/8") << none << "127.8.9.10" << true;
    QTest::newRow("empty: IPv6 loopback") << none << "::1" << true;
    QTest::newRow("empty: mapped loopback") << none << "::ffff:127.0.0.1" << true;
    QTest::newRow("empty: a LAN sender") << none << "192.0.2.7" << false;
    QTest::newRow("empty: another IPv6 sender") << none << "2001:db8::1" << false;

    const QStringList net{"192.0.2.0/24"};
    QTest::newRow("network: inside") << net << "192.0.2.200" << true;
    QTest::newRow("network: mapped inside") << net << "::ffff:192.0.2.200" << true;
    QTest::newRow("network: outside") << net << "192.0.3.1" << false;
    QTest::newRow("network: loopback no longer") << net << "127.0.0.1" << false;

    const QStringList host{"198.51.100.7"};
    QTest::newRow("address: itself") << host << "198.51.100.7" << true;
    QTest::newRow("address: its neighbour") << host << "198.51.100.8" << false;

    const QStringList v6{"2001:db8::/32", "::1"};
    QTest::newRow("IPv6 network: inside") << v6 << "2001:db8:1::5" << true;
    QTest::newRow("IPv6 network: outside") << v6 << "2001:db9::5" << false;
    QTest::newRow("IPv6 list: IPv4 loopback not in it") << v6 << "127.0.0.1" << false;

    const QStringList mapped{"::ffff:10.0.0.0/104"};
    QTest::newRow("mapped network: an IPv4 sender") << mapped << "10.20.30.40" << true;
    QTest::newRow("mapped network: outside") << mapped << "11.0.0.1" << false;

    QTest::newRow("host bits set in the network") << QStringList{"192.0.2.77/24"} << "192.0.2.1" << true;
    QTest::newRow("/0 admits every IPv4 sender") << QStringList{"0.0.0.0/0"} << "203.0.113.9" << true;

    // What cannot be read admits nothing more, and never falls back to loopback.
    QTest::newRow("junk alone: loopback refused") << QStringList{"studio-desk"} << "127.0.0.1" << false;
    QTest::newRow("junk beside a network") << QStringList{"nonsense", "192.0.2.0/24"} << "192.0.2.1" << true;
    QTest::newRow("too long a prefix") << QStringList{"192.0.2.0/33"} << "192.0.2.1" << false;
    QTest::newRow("short IPv4 form") << QStringList{"10.1"} << "10.0.0.1" << false;
    QTest::newRow("a host name") << QStringList{"localhost"} << "127.0.0.1" << false;
}

void TestSenderFilter::admits()
{
    QFETCH(QStringList, allow);
    QFETCH(QString, sender);
    QFETCH(bool, admitted);
    QCOMPARE(SenderFilter(allow).accepts(QHostAddress(sender)), admitted);
}

void TestSenderFilter::namesWhatItIgnores()
{
    const SenderFilter filter({"192.0.2.0/24", "desk", "10.1", "192.0.2.0/33", "::1", " 198.51.100.1 "});
    QCOMPARE(filter.ignored(), (QStringList{"desk", "10.1", "192.0.2.0/33"}));
    QVERIFY(filter.accepts(QHostAddress("198.51.100.1")));
}

void TestSenderFilter::refusalsToldAtMostEveryTenSeconds()
{
    RefusalNotice notice;
    const auto first = notice.refused("192.0.2.7", 1000);
    QVERIFY(first);
    QVERIFY2(first->contains("192.0.2.7"), qPrintable(*first));
    QVERIFY(first->startsWith("1 "));

    for (int i = 0; i < 500; ++i)
        QVERIFY(!notice.refused("192.0.2.8", 1000 + i * 10));
    QVERIFY(notice.pending());
    QVERIFY(!notice.flush(10999));
    QVERIFY(!notice.refused("192.0.2.9", 10999, 4));

    // Ten seconds after the last line: how many since, and from whom.
    const auto next = notice.refused("192.0.2.9", 11000);
    QVERIFY(next);
    QVERIFY2(next->startsWith("505 "), qPrintable(*next));
    QVERIFY2(next->contains("192.0.2.9"), qPrintable(*next));
    QVERIFY(!notice.pending());

    // A flood that stops is still told, once its ten seconds are up.
    QVERIFY(!notice.refused("192.0.2.10", 12000, 3));
    QVERIFY(!notice.flush(20999));
    const auto rest = notice.flush(21000);
    QVERIFY(rest);
    QVERIFY2(rest->startsWith("3 "), qPrintable(*rest));
    QVERIFY(!notice.flush(40000));
}

LEVMARK_TEST_MAIN(TestSenderFilter)
#include "tst_senderfilter.moc"
