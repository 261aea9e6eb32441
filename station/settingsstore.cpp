#include "settingsstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextCodec>

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcSettings, "levmark.settings")

// Levmark's own file is a few hundred bytes; anything this big is not a settings file,
// and Qt would read all of it into memory.
constexpr qint64 MaxFileSize = 1 << 20;
// Deeper lists and maps than any setting needs; it bounds the recursion of Qt's reader.
constexpr int MaxVariantDepth = 8;

// ---- How QSettings reads an INI file ------------------------------------------------
// The checks below must see the values exactly as Qt will: the same lines, the same
// unescaping and the same decoding.

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct IniLine
{
    int start = 0;
    int length = 0;
    int equals = -1; // the first '=' outside quotes, or -1
};

// One logical line from pos on: it ends at CR or LF outside quotes, or before a ';'
// outside quotes; a backslash takes the next character (a CR LF pair) with it, and a
// ';' at the start of a line makes all up to the next LF a comment.
bool nextIniLine(const QByteArray &data, int &pos, IniLine &line)
{
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && isIniSpace(data.at(line.start)))
        ++line.start;

    int i = line.start;
    while (i < size) {
        const char c = data.at(i++);
        if (c == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == line.start + 1) {
                while (i < size && data.at(i) != '\n')
                    ++i;
                line.start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.length = i - line.start;
    return line.length > 0;
}

void chopTrailingBlanks(QString &text)
{
    int n = text.size();
    while (n > 0 && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A value as Qt unescapes it: one string, or the items of a comma-separated list.
QStringList unescapedValue(const QByteArray &data, int from, int to, QTextCodec *codec)
{
    QStringList items;
    QString current;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    const auto skipBlanks = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipBlanks();
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            if (++i >= to)
                break;
            const char e = data.at(i++);
            static const char plain[] = "abfnrtv\"?'\\";
            static const char meant[] = "\a\b\f\n\r\t\v\"?'\\";
            if (const char *hit = e ? strchr(plain, e) : nullptr) {
                current += QLatin1Char(meant[hit - plain]);
            } else if (e == 'x') {
                if (i < to && hexValue(data.at(i)) >= 0) {
                    uint value = 0;
                    while (i < to && hexValue(data.at(i)) >= 0)
                        value = (value << 4) + uint(hexValue(data.at(i++)));
                    current += QChar(ushort(value));
                }
            } else if (e >= '0' && e <= '7') {
                uint value = uint(e - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    value = (value << 3) + uint(data.at(i++) - '0');
                current += QChar(ushort(value));
            } else if (e == '\n' || e == '\r') {
                if (i < to && (data.at(i) == '\n' || data.at(i) == '\r') && data.at(i) != e)
                    ++i;
            }
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingBlanks(current);
            items.append(current);
            current.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            current += codec ? codec->toUnicode(data.constData() + i, j - i)
                             : QString::fromLatin1(data.constData() + i, j - i);
            i = j;
        }
    }
    if (!quoted)
        chopTrailingBlanks(current);
    items.append(current);
    return items;
}

// A key as Qt names it: %XX and %UXXXX escapes, a backslash for a slash.
QString unescapedKey(const QByteArray &data, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < to) {
            const int digits = data.at(i + 1) == 'U' ? 4 : 2;
            const int first = i + 1 + (digits == 4 ? 1 : 0);
            bool ok = first + digits <= to;
            const uint value = ok ? data.mid(first, digits).toUInt(&ok, 16) : 0;
            if (ok) {
                key += QChar(ushort(value));
                i = first + digits;
                continue;
            }
        }
        key += QLatin1Char(c);
        ++i;
    }
    return key;
}

// ---- What Qt unpacks from a data stream ----------------------------------------------

// Walks a QDataStream without building anything: every count must fit the bytes that
// are left, so a forged size is refused instead of allocated.
class StreamWalk
{
public:
    explicit StreamWalk(const QByteArray &bytes)
        : data(bytes)
    {
    }

    bool skip(qint64 n)
    {
        if (n < 0 || n > left())
            return false;
        pos += int(n);
        return true;
    }
    bool number(quint32 &value)
    {
        if (left() < 4)
            return false;
        const auto *p = reinterpret_cast<const uchar *>(data.constData() + pos);
        value = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
        pos += 4;
        return true;
    }
    bool byte(quint8 &value)
    {
        if (left() < 1)
            return false;
        value = quint8(data.at(pos++));
        return true;
    }
    // QString and QByteArray: a byte count, or 0xffffffff for a null one.
    bool counted(bool evenOnly, QByteArray *content = nullptr)
    {
        quint32 n = 0;
        if (!number(n))
            return false;
        if (n == 0xffffffffu)
            return true;
        if ((evenOnly && n % 2) || n > quint32(left()))
            return false;
        if (content)
            *content = data.mid(pos, int(n));
        return skip(n);
    }
    // A count of items, each at least minSize bytes long.
    bool count(quint32 &n, int minSize)
    {
        return number(n) && n <= quint32(left() / minSize);
    }
    qint64 left() const { return data.size() - pos; }

private:
    const QByteArray &data;
    int pos = 0;
};

// Meta-type numbers of the plain types a setting may hold, as Qt 4.0 streams name them.
enum StreamType : quint32 {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    UInt = 3,
    LongLong = 4,
    ULongLong = 5,
    Double = 6,
    Char = 7,
    Map = 8,
    List = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    Date = 14,
    Time = 15,
    Rect = 19,
    Size = 21,
    Point = 25,
    Hash = 28,
    Color = 67,
};

bool walkVariant(StreamWalk &walk, int depth)
{
    if (depth > MaxVariantDepth)
        return false;
    quint32 type = 0;
    if (!walk.number(type))
        return false;
    quint32 n = 0;
    switch (type) {
    case Invalid: // Qt writes an empty string after it
    case String:
        return walk.counted(true);
    case ByteArray:
        return walk.counted(false);
    case Bool:
        return walk.skip(1);
    case Char:
        return walk.skip(2);
    case Int:
    case UInt:
    case Date:
    case Time:
        return walk.skip(4);
    case LongLong:
    case ULongLong:
    case Double:
    case Size:
    case Point:
        return walk.skip(8);
    case Color: // colour model, alpha, red, green, blue, pad
        return walk.skip(11);
    case Rect:
        return walk.skip(16);
    case StringList:
        if (!walk.count(n, 4))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            if (!walk.counted(true))
                return false;
        }
        return true;
    case List:
        if (!walk.count(n, 4))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            if (!walkVariant(walk, depth + 1))
                return false;
        }
        return true;
    case Map:
    case Hash:
        if (!walk.count(n, 8))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            if (!walk.counted(true) || !walkVariant(walk, depth + 1))
                return false;
        }
        return true;
    default:
        // Anything else may run code of its own (pictures, fonts, user types).
        return false;
    }
}

// A time zone name as the system's zone files have them: Qt opens the file it names.
bool isPlainZoneName(const QByteArray &utf16)
{
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(utf16.constData()),
                                            utf16.size() / 2);
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('/') && c != QLatin1Char('_')
            && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return false;
    }
    return true;
}

// "@DateTime(...)": a variant in the Qt 5.6 stream format, which must be a QDateTime.
bool isReadableDateTimeStream(const QByteArray &stream)
{
    constexpr quint32 DateTimeType = 16;
    StreamWalk walk(stream);
    quint32 type = 0;
    quint8 timeKind = 0;
    // type, null flag, Julian day, milliseconds, kind of time
    if (!walk.number(type) || type != DateTimeType || !walk.skip(1 + 8 + 4) || !walk.byte(timeKind))
        return false;
    switch (timeKind) {
    case 0: // local time
    case 1: // UTC
        return true;
    case 2: // offset from UTC
        return walk.skip(4);
    case 3: {
        // The zone goes big-endian UTF-16 on the stream; check it as Qt will read it.
        QByteArray id;
        if (!walk.counted(true, &id))
            return false;
        QByteArray swapped(id.size(), '\0');
        for (int i = 0; i + 1 < id.size(); i += 2) {
            swapped[i] = id[i + 1];
            swapped[i + 1] = id[i];
        }
        if (QString::fromUtf16(reinterpret_cast<const char16_t *>(swapped.constData()), swapped.size() / 2)
            == QLatin1String("OffsetFromUtc")) {
            // offset, name, abbreviation, country, comment
            return walk.skip(4) && walk.counted(true) && walk.counted(true) && walk.skip(4) && walk.counted(true);
        }
        return isPlainZoneName(swapped);
    }
    default:
        return false;
    }
}

// True when Qt can read the unescaped value without harm; only two of its typed forms
// are unpacked from a data stream.
bool isReadableItem(const QString &item)
{
    if (!item.startsWith(QLatin1Char('@')) || !item.endsWith(QLatin1Char(')')))
        return true;
    if (item.startsWith(QLatin1String("@Variant(")))
        return isReadableVariantStream(item.toLatin1().mid(9));
    if (item.startsWith(QLatin1String("@DateTime(")))
        return isReadableDateTimeStream(item.toLatin1().mid(10));
    return true;
}

// ---- Keeping the original and mending the file ----------------------------------------

QString corruptCopyName(const QString &fileName)
{
    const QString base = fileName + QStringLiteral(".corrupt-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

bool writeWhole(QFileDevice &file, const QByteArray &bytes)
{
    return file.write(bytes) == bytes.size() && file.flush();
}

// The reason the store's file cannot be written, found by trying what Qt does: a new
// file beside it, written and then put in its place.
QString writeFailureReason(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    if (!QDir(folder).exists())
        return QStringLiteral("its folder %1 cannot be made").arg(folder);
    QTemporaryFile probe(folder + QStringLiteral("/.levmark-probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    if (!writeWhole(probe, QByteArray(int(qMin<qint64>(info.size(), MaxFileSize)) + 4096, '\n')))
        return probe.errorString();
    probe.close();
    QFile file(fileName);
    if (info.exists() && !file.open(QIODevice::ReadWrite))
        return file.errorString();
    return QStringLiteral("the file could not be replaced");
}

// The file's identity: Qt replaces the file with a new one on every successful write.
ino_t inodeOf(const QString &fileName)
{
    struct stat status;
    return ::stat(QFile::encodeName(fileName).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

UnreadableSettings findUnreadableSettings(const QByteArray &ini)
{
    UnreadableSettings result;
    if (ini.size() > MaxFileSize) {
        result.wholeFile = true;
        return result;
    }
    // Qt decodes with the codec the store is parsed with: Levmark parses as UTF-8.
    QTextCodec *const codec = QTextCodec::codecForName("UTF-8");

    QByteArray readable;
    QString section;
    int copied = 0;
    int pos = 0;
    IniLine line;
    while (nextIniLine(ini, pos, line)) {
        const int end = line.start + line.length;
        if (ini.at(line.start) == '[') {
            const int close = ini.indexOf(']', line.start);
            const QByteArray name =
                ini.mid(line.start + 1, (close == -1 || close >= end ? end : close) - line.start - 1).trimmed();
            if (qstricmp(name.constData(), "general") == 0)
                section.clear();
            else if (qstricmp(name.constData(), "%general") == 0)
                section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
            else
                section = unescapedKey(name, 0, name.size()) + QLatin1Char('/');
            continue;
        }
        if (line.equals == -1)
            continue;
        const QStringList items = unescapedValue(ini, line.equals + 1, end, codec);
        if (std::all_of(items.cbegin(), items.cend(), isReadableItem))
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.start && (ini.at(keyEnd - 1) == ' ' || ini.at(keyEnd - 1) == '\t'))
            --keyEnd;
        result.keys.append(section + unescapedKey(ini, line.start, keyEnd));
        readable += ini.mid(copied, line.start - copied);
        copied = end;
    }
    if (!result.keys.isEmpty())
        result.readable = readable + ini.mid(copied);
    return result;
}

bool isReadableVariantStream(const QByteArray &stream)
{
    StreamWalk walk(stream);
    return walkVariant(walk, 0);
}

// ---- The store -------------------------------------------------------------------------

namespace {

using Opening = SettingsStore::Opening;

// The user's file within its folder, as QSettings names it: organisation/application.conf.
QString fileWithinFolder()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // Never a path that starts at the root; Qt itself names a missing organisation so.
    return (organization.isEmpty() ? QStringLiteral("Unknown Organization") : organization) + QLatin1Char('/')
           + (application.isEmpty() ? QStringLiteral("settings") : application) + QStringLiteral(".conf");
}

// A folder of its own holding a copy of what can be read, laid out as the user's
// folder is (organisation/application.conf), so a store of every layer can read it in
// the user's file's place. Empty when no copy can be made.
QString standInFolder(const QByteArray &readable)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/levmark-settings-XXXXXX"));
    if (!folder.isValid())
        return QString();
    folder.setAutoRemove(false);
    QFile copy(folder.filePath(fileWithinFolder()));
    if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !copy.open(QIODevice::WriteOnly)
        || !writeWhole(copy, readable)) {
        folder.remove();
        return QString();
    }
    return folder.path();
}

// Takes out what Qt cannot read safely before Qt parses the file.
Opening screenFile(const QString &fileName, SettingsStore::Mending mending)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {fileName, QString(), QString()};
    const QByteArray original = file.read(MaxFileSize + 1);
    file.close();
    UnreadableSettings unreadable = findUnreadableSettings(original);
    if (unreadable.keys.isEmpty() && !unreadable.wholeFile)
        return {fileName, QString(), QString()};

    const QString what = unreadable.wholeFile
                             ? QStringLiteral("the whole file (over %1 bytes)").arg(MaxFileSize)
                             : unreadable.keys.join(QStringLiteral(", "));
    const QString copyName = corruptCopyName(fileName);
    QString problem;
    if (mending == SettingsStore::Mending::Never) {
        problem = QStringLiteral("this program never writes it");
    } else if (unreadable.wholeFile) {
        if (!QFile::rename(fileName, copyName))
            problem = QStringLiteral("cannot move it aside");
    } else {
        QFile copy(copyName);
        QSaveFile mended(fileName);
        if (!copy.open(QIODevice::WriteOnly) || !writeWhole(copy, original))
            problem = copy.errorString();
        else if (!mended.open(QIODevice::WriteOnly) || !writeWhole(mended, unreadable.readable)
                 || !mended.commit())
            problem = mended.errorString();
        if (!problem.isEmpty())
            QFile::remove(copyName);
    }
    if (problem.isEmpty()) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("%1 in %2 could not be read and take their defaults; the original is kept as %3")
                   .arg(what, fileName, copyName);
        return {fileName, QString(), QString()};
    }
    problem = QStringLiteral("it holds values that cannot be read, and it cannot be mended: %1").arg(problem);
    qCWarning(lcSettings).noquote()
        << QStringLiteral("%1 in %2 could not be read and take their defaults; %3")
               .arg(what, fileName, problem);
    QString folder = standInFolder(unreadable.readable);
    // Without a copy to read, an empty stand-in gives every default.
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/levmark-settings-missing");
    return {folder + QLatin1Char('/') + fileWithinFolder(), problem, folder};
}

// True when Qt may parse the file: missing, or holding nothing it cannot read safely.
// A file beneath the user's is not Levmark's to mend; one that cannot be read is named
// once in the log and the store reads the user's file alone.
bool isReadableBeneath(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const UnreadableSettings unreadable = findUnreadableSettings(file.read(MaxFileSize + 1));
    if (unreadable.keys.isEmpty() && !unreadable.wholeFile)
        return true;
    const QString what = unreadable.wholeFile
                             ? QStringLiteral("the whole file (over %1 bytes)").arg(MaxFileSize)
                             : unreadable.keys.join(QStringLiteral(", "));
    qCWarning(lcSettings).noquote()
        << QStringLiteral("%1 in %2 cannot be read safely: the settings beneath the user's own are not read "
                          "until that file is mended")
               .arg(what, fileName);
    return false;
}

} // namespace

// The folder QSettings() keeps the user's settings in. Asking a QSettings for it would
// have Qt read the whole file before it is screened.
static QString userFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

static QString userFileName()
{
    return userFolder() + QLatin1Char('/') + fileWithinFolder();
}

QStringList settingsFilesBeneath()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    const QString organizationFile = organization + QStringLiteral(".conf");
    // The first is the user's own folder; the rest are XDG_CONFIG_DIRS (/etc/xdg).
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    QStringList files;
    if (!folders.isEmpty())
        files << folders.takeFirst() + QLatin1Char('/') + organizationFile;
    for (const QString &folder : qAsConst(folders))
        files << folder + QLatin1Char('/') + organization + QLatin1Char('/') + application + QStringLiteral(".conf");
    for (const QString &folder : qAsConst(folders))
        files << folder + QLatin1Char('/') + organizationFile;
    return files;
}

namespace {

// Everything beneath is screened as the user's file is, before Qt reads a byte of it.
// A user's file that cannot be mended is read from a stand-in: Qt is told to look for
// the user's file in the stand-in's folder while the store is made.
Opening openLayers(SettingsStore::Mending mending)
{
    Opening opening = screenFile(userFileName(), mending);
    opening.beneathReadable = true;
    for (const QString &file : settingsFilesBeneath())
        opening.beneathReadable = isReadableBeneath(file) && opening.beneathReadable;
    if (!opening.problem.isEmpty())
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, opening.standInFolder);
    return opening;
}

} // namespace

SettingsStore::SettingsStore()
    : SettingsStore(Mending::InPlace)
{
}

SettingsStore::SettingsStore(Mending mending)
    : SettingsStore(openLayers(mending))
{
}

SettingsStore::SettingsStore(const Opening &opening)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                QCoreApplication::applicationName())
    , storedFileName(userFileName())
    , unmendable(opening.problem)
    , standIn(opening.standInFolder)
{
    if (!unmendable.isEmpty())
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userFolder());
    layered = true;
    beneathReadable = opening.beneathReadable;
    setFallbacksEnabled(beneathReadable);
    readAsTyped();
    // Only while the files beneath are unread does a commit need to know them.
    if (!beneathReadable)
        heldAtOpen = allKeys();
}

SettingsStore::SettingsStore(const QString &fileName, Format format, Mending mending)
    : SettingsStore(screenFile(fileName, mending), format, fileName)
{
}

QString SettingsStore::userFilePath()
{
    return userFileName();
}

SettingsStore::SettingsStore(const Opening &opening, Format format, const QString &fileName)
    : QSettings(opening.path, format)
    , storedFileName(fileName)
    , unmendable(opening.problem)
    , standIn(opening.standInFolder)
{
    readAsTyped();
}

void SettingsStore::readAsTyped()
{
    // Parsed once with the codec that reads hand edits, then written without one.
    setIniCodec("UTF-8");
    allKeys();
    setIniCodec(static_cast<QTextCodec *>(nullptr));
}

SettingsStore::~SettingsStore()
{
    if (!unmendable.isEmpty()) {
        // Nothing reaches the stand-in's disk, and it goes with the store.
        const QString standInFile = QSettings::fileName();
        QSettings::sync();
        QFile::remove(standInFile);
        QDir(standIn).removeRecursively();
    }
}

namespace {

// Whether two values read the same once stored: what was set this run is typed, what
// a file gave is text.
bool storedAlike(const QVariant &a, const QVariant &b)
{
    const auto isList = [](const QVariant &v) { return v.userType() == QMetaType::QStringList; };
    if (isList(a) || isList(b))
        return a.toStringList() == b.toStringList();
    return a.toString() == b.toString();
}

} // namespace

void SettingsStore::leaveToBeneath(const QVariantMap &programDefaults)
{
    const QStringList beneathFiles = settingsFilesBeneath();
    if (!layered || std::none_of(beneathFiles.cbegin(), beneathFiles.cend(),
                                 [](const QString &file) { return QFileInfo::exists(file); }))
        return;
    // Screened when the store was made, so safe for Qt to parse.
    std::vector<std::unique_ptr<QSettings>> beneath;
    if (beneathReadable) {
        for (const QString &file : beneathFiles) {
            if (!QFileInfo::exists(file))
                continue;
            beneath.push_back(std::make_unique<QSettings>(file, QSettings::IniFormat));
            // Parsed as the store parses it.
            beneath.back()->setIniCodec("UTF-8");
        }
    }
    setFallbacksEnabled(false);
    for (const QString &key : allKeys()) {
        std::optional<QVariant> given;
        for (const auto &file : beneath) {
            if (file->contains(key)) {
                given = file->value(key);
                break;
            }
        }
        // Unread, the site may say anything: only what the user's file held is known.
        if (!given && programDefaults.contains(key) && (beneathReadable || !heldAtOpen.contains(key)))
            given = programDefaults.value(key);
        if (given && storedAlike(value(key), *given))
            remove(key);
    }
    setFallbacksEnabled(beneathReadable);
}

QString SettingsStore::commit(const QVariantMap &programDefaults)
{
    QString failure = unmendable;
    if (failure.isEmpty()) {
        leaveToBeneath(programDefaults);
        const ino_t before = inodeOf(storedFileName);
        sync();
        const ino_t after = inodeOf(storedFileName);
        if (status() == AccessError || after == 0 || after == before)
            failure = writeFailureReason(storedFileName);
    }
    if (!failure.isEmpty())
        qCWarning(lcSettings).noquote() << QStringLiteral("Settings not saved to %1: %2").arg(storedFileName, failure);
    return failure;
}

QString settingsFileFault(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return QStringLiteral("it does not exist");
    if (!info.isFile())
        return QStringLiteral("it is no file");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const QByteArray ini = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    if (ini.size() > MaxFileSize)
        return QStringLiteral("it is over %1 bytes long").arg(MaxFileSize);
    if (ini.contains('\0'))
        return QStringLiteral("it is no text (it holds NUL bytes)");
    // Qt drops a line that is no setting without a word: the file is not what was meant.
    // Like Qt, a UTF-8 byte-order mark is no part of the first line.
    int pos = ini.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    IniLine line;
    while (nextIniLine(ini, pos, line)) {
        const char first = ini.at(line.start);
        const int end = line.start + line.length;
        const bool section = first == '[' && ini.indexOf(']', line.start) >= 0 && ini.indexOf(']', line.start) < end;
        if (section || first == '#' || first == ';' || line.equals != -1)
            continue;
        return QStringLiteral("line %1 is neither a [section] nor key=value").arg(ini.left(line.start).count('\n') + 1);
    }
    const UnreadableSettings unreadable = findUnreadableSettings(ini);
    if (!unreadable.keys.isEmpty())
        return QStringLiteral("%1 cannot be read safely").arg(unreadable.keys.join(QStringLiteral(", ")));
    return QString();
}

QString storedText(const QVariant &value)
{
    // Qt drops the blanks around each comma: ", " is how such values are typed.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QString loggableText(const QString &text, int maxLength)
{
    QString shown = text.left(maxLength);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.isSurrogate() || c.isNonCharacter())
            c = QChar::ReplacementCharacter;
    }
    if (text.size() > maxLength)
        shown += QChar(0x2026);
    return shown;
}
