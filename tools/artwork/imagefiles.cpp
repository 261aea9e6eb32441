/*
 * Encodes pictures as PNG through libpng and packs several into one Windows icon, building each
 * file completely in memory before the disk is touched. An empty byte array is the encoder's
 * failure signal, which the writers turn into a message and a false result. The error pointer is
 * written without a check on failure, so it must not be null; on success it is left alone.
 */
#include "imagefiles.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <png.h>

#include <vector>

namespace {

struct PngSink
{
    QByteArray bytes;
};

// libpng hands over its output in pieces; the io pointer is the PngSink registered with
// png_set_write_fn.
void appendToSink(png_structp png, png_bytep data, png_size_t length)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    sink->bytes.append(reinterpret_cast<const char *>(data), static_cast<int>(length));
}

// Memory needs no flushing, but a null callback would make libpng fall back to its own flush,
// which expects a FILE.
void flushSink(png_structp) {}

// Straight (not premultiplied) RGBA rows, so the bytes go to libpng as they are.
QImage asRgba(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

QByteArray encodePng(const QImage &image, PngLayout layout)
{
    const QImage rgba = asRgba(image);
    const int width = rgba.width();
    const int height = rgba.height();
    const bool alpha = layout == PngLayout::Rgba;
    const int channels = alpha ? 4 : 3;

    // Rows are packed without padding, in the three or four channels libpng is told to expect. For
    // the RGB layouts the alpha byte is dropped, not blended, so a transparent pixel keeps its
    // colour.
    std::vector<png_byte> pixels(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        const uchar *source = rgba.constScanLine(y);
        png_byte *target = pixels.data() + static_cast<size_t>(y) * width * channels;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                target[x * channels + c] = source[x * 4 + c];
        }
    }
    // libpng keeps these pointers and does not copy the rows, so both vectors must live until
    // png_write_png returns.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = pixels.data() + static_cast<size_t>(y) * width * channels;

    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // An error inside libpng jumps back to here and gives up the partial output. The vectors and
    // the sink are constructed before this point, so the return destroys them normally; an object
    // with a destructor created further down would be skipped by the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &sink, appendToSink, flushSink);
    png_set_compression_level(png, 9);
    // Unfiltered rows: Levmark decodes its background pictures at every start, and
    // undoing libpng's usual filters took it twice as long for a file 3 % smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 layout == PngLayout::RgbInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return sink.bytes;
}

static bool writeBytes(const QByteArray &bytes, const QString &path, QString *error)
{
    if (bytes.isEmpty()) {
        *error = QStringLiteral("could not encode %1").arg(path);
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool writePng(const QImage &image, const QString &path, PngLayout layout, QString *error)
{
    return writeBytes(encodePng(image, layout), path, error);
}

namespace {

void putLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A 32-bit BGRA DIB, bottom-up, with the 1-bit AND mask that older readers want.
QByteArray dibEntry(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int size = argb.width();
    // One bit per pixel, rounded up to whole 32-bit words: 16 pixels take 4 bytes a row, 48 take
    // 8.
    const int maskStride = ((size + 31) / 32) * 4;

    QByteArray out;
    putLe32(out, 40);                 // header size
    putLe32(out, static_cast<quint32>(size));
    putLe32(out, static_cast<quint32>(size * 2)); // colour rows plus mask rows
    putLe16(out, 1);                  // planes
    putLe16(out, 32);                 // bits per pixel
    putLe32(out, 0);                  // uncompressed
    // Size of the pixel data without the header: at 16 pixels 1024 colour bytes plus 64 mask
    // bytes, 1088.
    putLe32(out, static_cast<quint32>(size * size * 4 + maskStride * size));
    putLe32(out, 0);
    putLe32(out, 0);
    putLe32(out, 0);
    putLe32(out, 0);

    // The bottom row comes first, and four bytes a pixel leave no row padding to add.
    for (int y = size - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(static_cast<char>(qBlue(line[x])));
            out.append(static_cast<char>(qGreen(line[x])));
            out.append(static_cast<char>(qRed(line[x])));
            out.append(static_cast<char>(qAlpha(line[x])));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        QByteArray maskRow(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            // A set bit marks a fully transparent pixel, leftmost pixel in the highest bit: x = 10
            // sets 0x20 in byte 1. Partly transparent pixels stay clear and rely on their alpha
            // byte.
            if (qAlpha(line[x]) == 0)
                maskRow[x / 8] = static_cast<char>(maskRow[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(maskRow);
    }
    return out;
}

} // namespace

bool writeIco(const QVector<QImage> &images, const QString &path, QString *error)
{
    QVector<QByteArray> entries;
    for (const QImage &image : images) {
        // Checked before encoding because dibEntry takes both dimensions from the width, and a
        // directory entry has one byte for each side.
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256) {
            *error = QStringLiteral("icon images must be square, 1 to 256 pixels");
            return false;
        }
        entries.append(image.width() == 256 ? encodePng(image, PngLayout::Rgba) : dibEntry(image));
        if (entries.last().isEmpty()) {
            *error = QStringLiteral("could not encode the %1-pixel icon").arg(image.width());
            return false;
        }
    }

    QByteArray out;
    putLe16(out, 0);      // reserved
    putLe16(out, 1);      // icon, not cursor
    putLe16(out, static_cast<quint16>(images.size()));
    // Picture data starts after the 6-byte header and one 16-byte directory entry per image. Six
    // images put the first at 102; if that is a 16-pixel DIB of 1128 bytes, the second is at 1230.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = images.at(i).width();
        out.append(static_cast<char>(size == 256 ? 0 : size)); // 0 stands for 256
        out.append(static_cast<char>(size == 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        putLe16(out, 1);   // planes
        putLe16(out, 32);  // bits per pixel
        putLe32(out, static_cast<quint32>(entries.at(i).size()));
        putLe32(out, offset);
        offset += static_cast<quint32>(entries.at(i).size());
    }
    // The data must follow in directory order with nothing between, since the offsets above were
    // summed that way.
    for (const QByteArray &entry : entries)
        out.append(entry);
    return writeBytes(out, path, error);
}
