/*
 * Turns command-line bytes into QString and back, and makes a readable form for messages.
 * fromBytes keeps valid UTF-8 sequences as text and turns any other byte into one lone low
 * surrogate. toBytes and printable look for those units, but first step over real surrogate pairs,
 * whose low half can have the same value.
 */
#include "rawarguments.h"

namespace RawArguments {

namespace {

// Stands for byte 0x80. Lower bytes are valid UTF-8 by themselves, so 0x80 to 0xFF is the whole
// range to cover: byte 0xE9 becomes DCE9.
constexpr char16_t EscapeBase = 0xDC80;

bool isEscape(char16_t unit)
{
    return unit >= EscapeBase && unit <= EscapeBase + 0x7F;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
int validSequence(const QByteArray &bytes, int at)
{
    const auto byte = [&](int i) { return quint8(bytes[i]); };
    const quint8 lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    quint32 lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    // Keeps the value bits of the lead byte, with mask 0x1F, 0x0F or 0x07 for lengths 2 to 4. E2
    // 82 AC gives 0x2, then 0x82, then 0x20AC.
    quint32 code = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and beyond U+10FFFF are not UTF-8.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

QString fromBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (int at = 0; at < bytes.size();) {
        const int length = validSequence(bytes, at);
        if (length == 0) {
            // Just one byte is escaped before the next try, so a valid sequence right after a
            // stray or cut-off one is still found.
            text.append(QChar(char16_t(EscapeBase + (quint8(bytes[at]) - 0x80))));
            ++at;
            continue;
        }
        text.append(QString::fromUtf8(bytes.constData() + at, length));
        at += length;
    }
    return text;
}

QStringList decode(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(fromBytes(QByteArray(argv[i])));
    return arguments;
}

QByteArray toBytes(const QString &argument)
{
    QByteArray bytes;
    bytes.reserve(argument.size());
    int start = 0;
    // Runs one step past the last unit, so that the text after the final escape is written out as
    // well.
    for (int i = 0; i <= argument.size(); ++i) {
        // The low half of a pair is a character's (U+1F480 ends in DC80), not a byte's.
        if (i + 1 < argument.size() && argument[i].isHighSurrogate() && argument[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (i < argument.size() && !isEscape(argument[i].unicode()))
            continue;
        bytes.append(argument.mid(start, i - start).toUtf8());
        if (i < argument.size())
            bytes.append(char(0x80 + (argument[i].unicode() - EscapeBase)));
        start = i + 1;
    }
    return bytes;
}

QString printable(const QString &argument)
{
    QString shown;
    shown.reserve(argument.size());
    for (int i = 0; i < argument.size(); ++i) {
        const QChar unit = argument[i];
        if (unit.isHighSurrogate() && i + 1 < argument.size() && argument[i + 1].isLowSurrogate()) {
            shown += unit;
            shown += argument[++i];
            continue;
        }
        if (isEscape(unit.unicode())) {
            shown += QStringLiteral("\\x%1").arg(0x80 + (unit.unicode() - EscapeBase), 2, 16, QLatin1Char('0'));
            continue;
        }
        if (unit.category() == QChar::Other_Control || unit.category() == QChar::Other_Format
            || unit.category() == QChar::Separator_Line || unit.category() == QChar::Separator_Paragraph) {
            // Written as its UTF-8 bytes, in the same form as the kept ones: U+0085 is shown as
            // \xc2\x85.
            for (const char byte : QString(unit).toUtf8())
                shown += QStringLiteral("\\x%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
            continue;
        }
        shown += unit;
    }
    return shown;
}

} // namespace RawArguments
