// levmark-artwork <output-dir>: draws the embedded pictures and the icon into
// <output-dir>/png and <output-dir>/ico, and the desktop icons, one file a size, into
// <output-dir>/desktop.
// Run by hand; the output is committed.

#include "brushedmetal.h"
#include "imagefiles.h"
#include "panels.h"
#include "smallpictures.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Text must look the same on every machine: DejaVu Sans or nothing.
bool haveDejaVu()
{
    if (QFontDatabase().families().contains(QStringLiteral("DejaVu Sans")))
        return true;
    const QString folder = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    for (const char *file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(folder + QLatin1String(file));
    return QFontDatabase().families().contains(QStringLiteral("DejaVu Sans"));
}

// Reads the icon back the way the window will, so a container Qt cannot read is
// caught here and not in the running program.
bool iconReadsBack(const QString &path, const QVector<int> &sizes)
{
    QImageReader reader(path, "ico");
    if (reader.imageCount() != sizes.size()) {
        err() << path << ": Qt reads " << reader.imageCount() << " images, expected " << sizes.size() << '\n';
        return false;
    }
    for (int i = 0; i < sizes.size(); ++i) {
        reader.jumpToImage(i);
        const QImage image = reader.read();
        if (image.size() != QSize(sizes.at(i), sizes.at(i))) {
            err() << path << ": image " << i << " reads back as " << image.width() << 'x' << image.height()
                  << " (" << reader.errorString() << ")\n";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err() << "usage: levmark-artwork <output-dir>\n";
        return 2;
    }
    if (!haveDejaVu()) {
        err() << "the DejaVu Sans font is missing (Debian: fonts-dejavu-core)\n";
        return 1;
    }

    const QDir out(args.at(1));
    if (!out.mkpath(QStringLiteral("png")) || !out.mkpath(QStringLiteral("ico"))
        || !out.mkpath(QStringLiteral("desktop"))) {
        err() << "cannot create the folders under " << out.path() << '\n';
        return 1;
    }
    const QString png = out.filePath(QStringLiteral("png/"));
    const QString ico = out.filePath(QStringLiteral("ico/OrvaneIcon256x256Border.ico"));

    const QImage metal = brushedMetal(1024, 580, kMetalSeed);
    QString error;
    bool ok = writePng(metal, png + "OrvaneBackgroundEmpty.png", PngLayout::RgbInterlaced, &error)
              && writePng(drawPanel(PanelKind::Levmark, metal), png + "LevmarkBackground.png", PngLayout::Rgba, &error)
              && writePng(drawPanel(PanelKind::Orvane, metal), png + "OrvaneBackground.png", PngLayout::Rgba, &error)
              && writePng(drawPanel(PanelKind::Pellix, metal), png + "PellixBackground.png", PngLayout::Rgba, &error)
              && writePng(drawGear(), png + "Settings.png", PngLayout::Rgba, &error)
              && writePng(drawSerialPlug(), png + "serial.png", PngLayout::Rgba, &error);

    const QVector<int> iconSizes{16, 32, 48, 64, 128, 256};
    QVector<QImage> icons;
    for (int size : iconSizes)
        icons.append(drawIcon(size));
    ok = ok && writeIco(icons, ico, &error);
    // The icon theme wants one file a size; they are the icon file's pictures.
    for (int i = 0; ok && i < iconSizes.size(); ++i)
        ok = writePng(icons.at(i), out.filePath(QStringLiteral("desktop/icon-%1.png").arg(iconSizes.at(i))),
                      PngLayout::Rgba, &error);
    if (!ok) {
        err() << error << '\n';
        return 1;
    }
    if (!iconReadsBack(ico, iconSizes))
        return 1;
    return 0;
}
