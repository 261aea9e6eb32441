#include "controlsettings.h"
#include "testsupport.h"

#include <QSettings>
#include <QTemporaryDir>

// The control inputs' settings as a hand-edited file states them: every input off unless
// switched on, loopback alone unless senders are named, and a value that cannot be used
// falling back to its default rather than to something wider.
class TestControlSettings : public QObject
{
    Q_OBJECT

private slots:
    void readsTheStore_data();
    void readsTheStore();
};

Q_DECLARE_METATYPE(ControlSettings)

namespace {

using Lamp = ControlSettings::TallyLamp;
using Colour = ControlSettings::TallyColour;

ControlSettings with(const std::function<void(ControlSettings &)> &change)
{
    ControlSettings settings;
    change(settings);
    return settings;
}

} // namespace

void TestControlSettings::readsTheStore_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<ControlSettings>("expected");

    QTest::newRow("nothing stored: all off") << "" << ControlSettings();
    QTest::newRow("OSC on a card, senders listed")
        << "osc_enabled=true\nosc_address=192.0.2.5\nosc_port=9000\nosc_allow=192.0.2.0/24, 2001:db8::7\n"
        << with([](ControlSettings &s) {
               s.oscEnabled = true;
               s.oscAddress = QStringLiteral("192.0.2.5");
               s.oscPort = 9000;
               s.oscAllow = QStringList{QStringLiteral("192.0.2.0/24"), QStringLiteral("2001:db8::7")};
           });
    QTest::newRow("a port out of range keeps the default")
        << "osc_port=70000\ntsl_port=0\n" << ControlSettings();
    QTest::newRow("TSL index and tally") << "tsl_enabled=true\ntsl_index=17\ntsl_tally=right green\n"
                                         << with([](ControlSettings &s) {
                                                s.tslEnabled = true;
                                                s.tslIndex = 17;
                                                s.tslLamp = Lamp::Right;
                                                s.tslColour = Colour::Green;
                                            });
    QTest::newRow("tally spelt otherwise") << "tsl_tally=Text_Amber\n" << with([](ControlSettings &s) {
        s.tslLamp = Lamp::Text;
        s.tslColour = Colour::Amber;
    });
    QTest::newRow("a tally naming no lamp keeps left red") << "tsl_tally=purple\n" << ControlSettings();
    QTest::newRow("the broadcast index is no display") << "tsl_index=65535\n" << ControlSettings();
    QTest::newRow("not a boolean stays off") << "osc_enabled=yes please\ntsl_enabled=2\n" << ControlSettings();
    QTest::newRow("programme reset off") << "loudness_programme_reset=false\n"
                                         << with([](ControlSettings &s) { s.programmeReset = false; });
}

void TestControlSettings::readsTheStore()
{
    QFETCH(QString, file);
    QFETCH(ControlSettings, expected);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Levmark.conf"));
    QFile store(path);
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write("[General]\n" + file.toUtf8());
    store.close();
    const ControlSettings read = readControlSettings(QSettings(path, QSettings::IniFormat));
    QCOMPARE(read.oscEnabled, expected.oscEnabled);
    QCOMPARE(read.oscAddress, expected.oscAddress);
    QCOMPARE(read.oscPort, expected.oscPort);
    QCOMPARE(read.oscAllow, expected.oscAllow);
    QCOMPARE(read.tslEnabled, expected.tslEnabled);
    QCOMPARE(read.tslPort, expected.tslPort);
    QCOMPARE(read.tslIndex, expected.tslIndex);
    QCOMPARE(tallyText(read.tslLamp, read.tslColour), tallyText(expected.tslLamp, expected.tslColour));
    QCOMPARE(read.programmeReset, expected.programmeReset);
    QVERIFY(read == expected);
}

LEVMARK_TEST_MAIN(TestControlSettings)
#include "tst_controlsettings.moc"
