#include "framebuilder.h"
#include "meterframe.h"
#include "testsupport.h"

#include <QRandomGenerator>

using Levels = std::array<double, 6>;
Q_DECLARE_METATYPE(Levels)

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// What a line discipline that turns LF into CR LF makes of the console's bytes.
QByteArray throughLineDiscipline(QByteArray sent)
{
    return sent.replace("\n", "\r\n");
}

QList<QByteArray> feedInPieces(const QByteArray &stream, const QList<int> &cuts)
{
    MeterFrameAssembler assembler;
    QList<QByteArray> frames;
    int from = 0;
    for (int cut : cuts) {
        frames += assembler.feed(stream.mid(from, cut - from));
        from = cut;
    }
    frames += assembler.feed(stream.mid(from));
    return frames;
}

} // namespace

class TestMeterFrame : public QObject
{
    Q_OBJECT

private slots:
    void decodesLevels_data();
    void decodesLevels();
    void markers_data();
    void markers();
    void assemblesChunks_data();
    void assemblesChunks();
    void anyCuttingGivesTheSameFrames_data();
    void anyCuttingGivesTheSameFrames();
    void pendingBytesStayBounded();
};

void TestMeterFrame::decodesLevels_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Levels>("levels");

    QTest::newRow("floor") << meterFrame(0) << Levels{-50, -50, -50, -50, -50, -50};
    QTest::newRow("zero dB") << meterFrame(0xC350) << Levels{0, 0, 0, 0, 0, 0};
    QTest::newRow("top") << meterFrame(0xFFFF) << Levels{15.535, 15.535, 15.535, 15.535, 15.535, 15.535};
    QTest::newRow("meter order") << meterFrame({0xC350, 0, 0, 0, 0, 0xFFFF})
                                 << Levels{0, -50, -50, -50, -50, 15.535};
    QTest::newRow("big-endian") << meterFrame({0x0001, 0x0100, 0, 0, 0, 0})
                                << Levels{-49.999, -49.744, -50, -50, -50, -50};
}

void TestMeterFrame::decodesLevels()
{
    QFETCH(QByteArray, frame);
    QFETCH(Levels, levels);
    const Levels decoded = MeterFrame::decodeLevels(frame.constData());
    for (int i = 0; i < 6; ++i)
        QCOMPARE(decoded[i], levels[i]);
}

void TestMeterFrame::markers_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("accepted");

    const QByteArray good = meterFrame(1234);
    QTest::newRow("good") << good << true;
    for (int at : {0, 1, 14, 15}) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x01);
        QTest::addRow("marker byte %d wrong", at) << bad << false;
    }
    QTest::newRow("15 bytes") << good.left(15) << false;
    QTest::newRow("17 bytes") << (good + char(0x55)) << false;
}

void TestMeterFrame::markers()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, accepted);
    QCOMPARE(MeterFrame::hasMarkers(frame), accepted);
    if (frame.size() == MeterFrame::Size) {
        MeterFrameAssembler assembler;
        QCOMPARE(assembler.feed(frame).size(), accepted ? 1 : 0);
    }
}

void TestMeterFrame::assemblesChunks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QByteArray a = meterFrame(0xC350);
    const QByteArray b = meterFrame(0x1234);
    QTest::newRow("one frame, one read") << QList<QByteArray>{a} << QList<QByteArray>{a};
    QTest::newRow("10 + 6") << QList<QByteArray>{a.left(10), a.mid(10)} << QList<QByteArray>{a};
    QTest::newRow("two frames in one 32-byte read") << QList<QByteArray>{a + b} << QList<QByteArray>{a, b};
    QTest::newRow("10 + 7 reaching into the next frame")
        << QList<QByteArray>{a.left(10), a.mid(10) + b.left(1), b.mid(1)} << QList<QByteArray>{a, b};
    QTest::newRow("misaligned start") << QList<QByteArray>{a.mid(5) + b, a} << QList<QByteArray>{b, a};
    QTest::newRow("garbage with a lone start byte")
        << QList<QByteArray>{bytes({0x01, 0xAA, 0x02}) + a} << QList<QByteArray>{a};
    QTest::newRow("start byte at the end of a read")
        << QList<QByteArray>{bytes({0x00, 0xAA}), a.mid(1)} << QList<QByteArray>{a};
    QTest::newRow("end marker missing, next frame found")
        << QList<QByteArray>{a.left(14) + b} << QList<QByteArray>{b};

    // The line discipline may turn LF into CR LF; the CR goes, in one read or across two.
    const QByteArray withLf = meterFrame({0x0D0A, 0x0A00, 0x0D0D, 0, 0, 0});
    const QByteArray sentWithCr = throughLineDiscipline(withLf);
    QTest::newRow("CR LF in one read") << QList<QByteArray>{sentWithCr} << QList<QByteArray>{withLf};
    QTest::newRow("CR at the end of a read, LF at the start of the next")
        << QList<QByteArray>{sentWithCr.left(4), sentWithCr.mid(4)} << QList<QByteArray>{withLf};
    QTest::newRow("lone CR kept") << QList<QByteArray>{meterFrame(0x0D00)} << QList<QByteArray>{meterFrame(0x0D00)};
}

void TestMeterFrame::assemblesChunks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, expected);
    MeterFrameAssembler assembler;
    QList<QByteArray> frames;
    for (const QByteArray &chunk : chunks)
        frames += assembler.feed(chunk);
    QCOMPARE(frames, expected);
}

void TestMeterFrame::anyCuttingGivesTheSameFrames_data()
{
    QTest::addColumn<QByteArray>("stream");

    const QByteArray a = meterFrame({0xC350, 0x0D0A, 0xAAAA, 0x5555, 0x0A0D, 0xFFFF});
    const QByteArray b = meterFrame({1, 2, 3, 4, 5, 6});
    QTest::newRow("frames back to back") << a + b + a;
    QTest::newRow("garbage between") << bytes({0xAA}) + a + bytes({0x55, 0x55, 0xAA, 0x0D}) + b
                                            + bytes({0x0D, 0x0A, 0xAA, 0xAA, 0x00}) + a;
    QTest::newRow("truncated frame then frame") << a.left(9) + b + b.left(15) + a;
    QTest::newRow("CR LF sent by the line") << throughLineDiscipline(a + b + bytes({0x0D, 0x0A}) + a);

    // Seeded random streams: frames mixed with garbage that is rich in marker bytes.
    QRandomGenerator random(20261216);
    const char interesting[] = {char(0xAA), char(0x55), 0x0D, 0x0A, 0x00};
    for (int row = 0; row < 6; ++row) {
        QByteArray stream;
        for (int part = 0; part < 5; ++part) {
            if (random.bounded(3) == 0) {
                for (int n = random.bounded(1, 8); n > 0; --n)
                    stream.append(interesting[random.bounded(5)]);
            }
            QVector<quint16> raw;
            for (int i = 0; i < 6; ++i)
                raw.append(quint16(random.bounded(65536)));
            stream += meterFrame(raw);
        }
        QTest::addRow("random stream %d", row) << stream;
    }
}

void TestMeterFrame::anyCuttingGivesTheSameFrames()
{
    QFETCH(QByteArray, stream);
    const QList<QByteArray> whole = feedInPieces(stream, {});
    QVERIFY(!whole.isEmpty());
    for (const QByteArray &frame : whole)
        QVERIFY(MeterFrame::hasMarkers(frame));

    const int n = stream.size();
    // Every single cut and every pair of cuts ...
    for (int i = 1; i < n; ++i) {
        QCOMPARE(feedInPieces(stream, {i}), whole);
        for (int j = i + 1; j < n; ++j)
            QCOMPARE(feedInPieces(stream, {i, j}), whole);
    }
    // ... byte by byte ...
    QList<int> everyByte;
    for (int i = 1; i < n; ++i)
        everyByte.append(i);
    QCOMPARE(feedInPieces(stream, everyByte), whole);
    // ... and many random cuttings.
    QRandomGenerator random{quint32(n)};
    for (int round = 0; round < 300; ++round) {
        QList<int> cuts;
        for (int at = random.bounded(1, 33); at < n; at += random.bounded(1, 33))
            cuts.append(at);
        QCOMPARE(feedInPieces(stream, cuts), whole);
    }
}

void TestMeterFrame::pendingBytesStayBounded()
{
    MeterFrameAssembler assembler;
    QRandomGenerator random(7);
    for (int i = 0; i < 2000; ++i) {
        QByteArray chunk;
        for (int n = random.bounded(1, 200); n > 0; --n)
            chunk.append(char(random.bounded(2) ? 0xAA : random.bounded(256)));
        assembler.feed(chunk);
        QVERIFY2(assembler.pendingBytes() <= MeterFrame::Size, qPrintable(QString::number(assembler.pendingBytes())));
    }
}

LEVMARK_TEST_MAIN(TestMeterFrame)
#include "tst_meterframe.moc"
