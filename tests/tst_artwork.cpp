// The embedded pictures: their formats, and the printed scales of the background
// pictures against the meter's own scale maths, read from the pixels.

#include "meterscale.h"
#include "testsupport.h"

#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The pictures live in the static library; its resources need registering by hand.
static void registerLevmarkResources()
{
    Q_INIT_RESOURCE(levmark);
}

namespace {

const char kDesign[] = ":/resources/png/LevmarkBackground.png";

struct PrintedLevel
{
    double level;
    const char *name;
};

const PrintedLevel kPrintedLevels[] = {{5, "+5"},   {0, "0"},     {-3, "-3"},   {-6, "-6"},
                                       {-10, "-10"}, {-15, "-15"}, {-20, "-20"}, {-25, "-25"},
                                       {-30, "-30"}, {-40, "-40"}, {-50, "-50"}};

// A printed scale: the picture, its tick columns and the meter it is printed for.
struct PrintedScale
{
    const char *name;
    const char *picture;
    int tickLeft;
    int tickRight;
    int meterTop;
    int meterHeight;
};

const PrintedScale kScales[] = {
    {"design prog", kDesign, 68, 142, 73, 415},
    {"design sub", kDesign, 224, 298, 73, 415},
    {"design crm", kDesign, 841, 915, 73, 415},
    {"orvane crm", ":/resources/png/OrvaneBackground.png", 855, 903, 199, 291},
    {"pellix crm", ":/resources/png/PellixBackground.png", 855, 903, 199, 291},
};

// Row where a meter of this height at this top puts the top of its bar.
int meterRow(int top, int height, double level)
{
    return top + height - MeterScale().heightOf(level, height, true);
}

// Scale ticks are light and neutral; the red overload marks and the grey spine are not.
bool isTickPixel(QRgb pixel)
{
    const int lo = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    const int hi = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    return lo >= 190 && hi - lo <= 30;
}

// Labels may be white or red: anything bright or strongly coloured on the dark plate.
bool isInkPixel(QRgb pixel)
{
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) >= 170;
}

struct Tick
{
    double centre; // mean row
    int thickness;
};

// Length of the run of tick pixels that starts at the scale's edge column and runs
// toward the middle (a pixel or two of slack at the edge for the spine).
int tickRun(const QImage &image, int y, int edge, int direction, int limit)
{
    int x = edge;
    for (int slack = 0; slack < 2 && !isTickPixel(image.pixel(x, y)); ++slack)
        x += direction;
    int run = 0;
    while (run < limit && isTickPixel(image.pixel(x, y))) {
        ++run;
        x += direction;
    }
    return run;
}

// The long ticks along one edge of a scale: rows whose run reaches most of the
// longest run, grouped into ticks. Short ticks between the levels drop out.
QVector<Tick> majorTicks(const QImage &image, const PrintedScale &scale, bool leftEdge, int *longest = nullptr)
{
    const int edge = leftEdge ? scale.tickLeft : scale.tickRight;
    const int direction = leftEdge ? 1 : -1;
    const int limit = (scale.tickRight - scale.tickLeft) / 2;
    const int first = scale.meterTop - 6;
    const int last = scale.meterTop + scale.meterHeight + 6;

    QVector<int> runs;
    for (int y = first; y <= last; ++y)
        runs.append(tickRun(image, y, edge, direction, limit));
    const int maxRun = *std::max_element(runs.cbegin(), runs.cend());
    if (longest)
        *longest = maxRun;

    QVector<Tick> ticks;
    int start = -1;
    for (int i = 0; i <= runs.size(); ++i) {
        const bool major = i < runs.size() && maxRun > 0 && runs.at(i) * 4 >= maxRun * 3;
        if (major && start < 0)
            start = i;
        if (!major && start >= 0) {
            ticks.append({first + (start + i - 1) / 2.0, i - start});
            start = -1;
        }
    }
    return ticks;
}

const Tick *nearestTick(const QVector<Tick> &ticks, double row)
{
    const Tick *best = nullptr;
    for (const Tick &tick : ticks) {
        if (!best || std::abs(tick.centre - row) < std::abs(best->centre - row))
            best = &tick;
    }
    return best;
}

QImage loadResource(const char *path)
{
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
}

// The header fields that say how a PNG is stored, read from its IHDR chunk.
struct PngHeader
{
    bool valid = false;
    quint32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
};

PngHeader readPngHeader(const QByteArray &bytes)
{
    PngHeader header;
    if (bytes.size() < 33 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return header;
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    header.width = qFromBigEndian<quint32>(data + 16);
    header.height = qFromBigEndian<quint32>(data + 20);
    header.bitDepth = data[24];
    header.colourType = data[25];
    header.interlace = data[28];
    header.valid = true;
    return header;
}

} // namespace

class ArtworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pngFormat_data();
    void pngFormat();
    void iconHoldsSixSizes();
    void printedLevelMatchesMeter_data();
    void printedLevelMatchesMeter();
    void noStrayTicks_data();
    void noStrayTicks();
    void designLandmarks_data();
    void designLandmarks();
    void groundHasHorizontalGrain_data();
    void groundHasHorizontalGrain();
};

void ArtworkTest::initTestCase()
{
    registerLevmarkResources();
    QVERIFY(QFile::exists(QString::fromLatin1(kDesign)));
}

void ArtworkTest::pngFormat_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("colourType"); // 6 RGBA, 2 RGB
    QTest::addColumn<bool>("interlaced");

    QTest::newRow("design") << kDesign << 986 << 580 << 6 << false;
    QTest::newRow("empty texture") << ":/resources/png/OrvaneBackgroundEmpty.png" << 1024 << 580 << 2 << true;
    QTest::newRow("gear") << ":/resources/png/Settings.png" << 256 << 256 << 6 << false;
    QTest::newRow("orvane") << ":/resources/png/OrvaneBackground.png" << 986 << 580 << 6 << false;
    QTest::newRow("pellix") << ":/resources/png/PellixBackground.png" << 986 << 580 << 6 << false;
    QTest::newRow("serial plug") << ":/resources/png/serial.png" << 200 << 200 << 6 << false;
}

void ArtworkTest::pngFormat()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, colourType);
    QFETCH(bool, interlaced);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const PngHeader header = readPngHeader(file.readAll());
    QVERIFY(header.valid);
    QCOMPARE(header.width, quint32(width));
    QCOMPARE(header.height, quint32(height));
    QCOMPARE(header.bitDepth, 8);
    QCOMPARE(header.colourType, colourType);
    QCOMPARE(header.interlace, interlaced ? 1 : 0);

    const QImage image(path);
    QCOMPARE(image.size(), QSize(width, height));
}

void ArtworkTest::iconHoldsSixSizes()
{
    const QString path = QStringLiteral(":/resources/ico/OrvaneIcon256x256Border.ico");
    QImageReader reader(path);
    QCOMPARE(reader.imageCount(), 6);
    QVector<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        sizes.append(image.width());
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QVector<int>{16, 32, 48, 64, 128, 256}));

    // The window adds the file to its icon as it is; every size must reach it.
    const QIcon icon(path);
    for (int size : {16, 32, 48, 64, 128, 256})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
}

void ArtworkTest::printedLevelMatchesMeter_data()
{
    QTest::addColumn<int>("scaleIndex");
    QTest::addColumn<double>("level");
    for (int s = 0; s < int(std::size(kScales)); ++s) {
        for (const PrintedLevel &printed : kPrintedLevels)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2 dB").arg(kScales[s].name, printed.name)))
                << s << printed.level;
    }
}

// Each printed level: a long tick on both edges and its label, all within two pixels
// of the row where the meter beside it puts the top of its bar for that level.
void ArtworkTest::printedLevelMatchesMeter()
{
    QFETCH(int, scaleIndex);
    QFETCH(double, level);
    const PrintedScale &scale = kScales[scaleIndex];
    const QImage image = loadResource(scale.picture);
    QVERIFY(!image.isNull());
    const int row = meterRow(scale.meterTop, scale.meterHeight, level);

    int longest = 0;
    for (bool leftEdge : {true, false}) {
        const QVector<Tick> ticks = majorTicks(image, scale, leftEdge, leftEdge ? &longest : nullptr);
        const Tick *tick = nearestTick(ticks, row);
        QVERIFY2(tick, leftEdge ? "no tick on the left edge" : "no tick on the right edge");
        QVERIFY2(std::abs(tick->centre - row) <= 2.0,
                 qPrintable(QStringLiteral("%1 edge: tick at %2, meter row %3")
                                .arg(leftEdge ? "left" : "right").arg(tick->centre).arg(row)));
        QVERIFY2(tick->thickness <= 4, qPrintable(QStringLiteral("tick %1 rows thick").arg(tick->thickness)));
    }

    // The label, in the band between the long ticks, centred on the same row.
    const int labelLeft = scale.tickLeft + longest + 2;
    const int labelRight = scale.tickRight - longest - 2;
    int inkTop = -1, inkBottom = -1;
    for (int y = row - 7; y <= row + 7; ++y) {
        for (int x = labelLeft; x <= labelRight; ++x) {
            if (isInkPixel(image.pixel(x, y))) {
                if (inkTop < 0)
                    inkTop = y;
                inkBottom = y;
                break;
            }
        }
    }
    QVERIFY2(inkTop >= 0, "no label beside the tick");
    const double inkCentre = (inkTop + inkBottom) / 2.0;
    QVERIFY2(std::abs(inkCentre - row) <= 2.0,
             qPrintable(QStringLiteral("label centred at %1, meter row %2").arg(inkCentre).arg(row)));
}

void ArtworkTest::noStrayTicks_data()
{
    QTest::addColumn<int>("scaleIndex");
    for (int s = 0; s < int(std::size(kScales)); ++s)
        QTest::newRow(kScales[s].name) << s;
}

// Every long tick printed is one of the labelled levels: no extra or doubled ticks
// that a reader would take for a level.
void ArtworkTest::noStrayTicks()
{
    QFETCH(int, scaleIndex);
    const PrintedScale &scale = kScales[scaleIndex];
    const QImage image = loadResource(scale.picture);
    for (bool leftEdge : {true, false}) {
        const QVector<Tick> ticks = majorTicks(image, scale, leftEdge);
        QCOMPARE(ticks.size(), int(std::size(kPrintedLevels)));
        for (const Tick &tick : ticks) {
            bool matches = false;
            for (const PrintedLevel &printed : kPrintedLevels)
                matches = matches
                          || std::abs(tick.centre - meterRow(scale.meterTop, scale.meterHeight, printed.level)) <= 2.0;
            QVERIFY2(matches, qPrintable(QStringLiteral("tick at row %1 stands for no level").arg(tick.centre)));
        }
    }
}

void ArtworkTest::designLandmarks_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("minimum"); // of the brightest channel
    QTest::addColumn<int>("maximum");

    QTest::newRow("clock face centre") << QPoint(552, 290) << 0 << 40;
    QTest::newRow("clock face left rim") << QPoint(352, 290) << 0 << 40;
    QTest::newRow("clock face bottom rim") << QPoint(552, 490) << 0 << 40;
    QTest::newRow("title bar white end") << QPoint(44, 48) << 200 << 255;
    QTest::newRow("title bar black middle") << QPoint(420, 50) << 0 << 60;
    QTest::newRow("title bar light grey end") << QPoint(938, 48) << 150 << 235;
    QTest::newRow("title text white") << QPoint(-1, -1) << 230 << 255;
    QTest::newRow("footer bar dark end") << QPoint(44, 524) << 0 << 45;
    QTest::newRow("footer bar lighter middle") << QPoint(491, 524) << 60 << 140;
    QTest::newRow("metal ground") << QPoint(330, 300) << 130 << 215;
}

void ArtworkTest::designLandmarks()
{
    QFETCH(QPoint, point);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    const QImage image = loadResource(kDesign);

    if (point == QPoint(-1, -1)) {
        // The product name: white pixels in the black middle of the title bar.
        int white = 0;
        for (int y = 30; y <= 52; ++y)
            for (int x = 440; x <= 545; ++x)
                white += std::min({qRed(image.pixel(x, y)), qGreen(image.pixel(x, y)), qBlue(image.pixel(x, y))}) >= minimum;
        QVERIFY2(white >= 60, qPrintable(QString::number(white)));
        return;
    }
    const QRgb pixel = image.pixel(point);
    const int brightest = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    QVERIFY2(brightest >= minimum && brightest <= maximum, qPrintable(QString::number(brightest)));
}

void ArtworkTest::groundHasHorizontalGrain_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QRect>("area");
    QTest::newRow("empty texture") << ":/resources/png/OrvaneBackgroundEmpty.png" << QRect(0, 0, 1024, 580);
    QTest::newRow("design ground") << QString::fromLatin1(kDesign) << QRect(320, 100, 20, 380);
}

// Brushed metal: neighbours along a row differ less than neighbours down a column.
void ArtworkTest::groundHasHorizontalGrain()
{
    QFETCH(QString, path);
    QFETCH(QRect, area);
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    qint64 along = 0, across = 0;
    for (int y = area.top(); y < area.bottom(); ++y) {
        for (int x = area.left(); x < area.right(); ++x) {
            const int here = qGreen(image.pixel(x, y));
            along += std::abs(here - qGreen(image.pixel(x + 1, y)));
            across += std::abs(here - qGreen(image.pixel(x, y + 1)));
        }
    }
    QVERIFY2(across > along * 3 / 2, qPrintable(QStringLiteral("along %1, across %2").arg(along).arg(across)));
}

LEVMARK_TEST_MAIN(ArtworkTest)
#include "tst_artwork.moc"
