#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The per-user store, and the only way Levmark reaches it.
//
// As a plain QSettings does, the store reads the files beneath the user's own as
// defaults: the organisation's file beside it, then the site-wide files in the XDG
// system folders (XDG_CONFIG_DIRS, /etc/xdg when unset). The user's file wins, and it
// is the only one ever written.
//
// Before Qt parses the file, every value Qt would unpack with QDataStream is checked:
// one that cannot be read safely (a list claiming two billion entries made Qt throw at
// every start) is taken out, the original file is kept beside it and one warning names
// the keys. The README invites hand edits, which are UTF-8 on any current desktop, so
// the file is parsed as UTF-8; it is written as Qt writes by default (non-ASCII as \x
// escapes), which an older Levmark or a plain QSettings reads the same.
class SettingsStore : public QSettings
{
public:
    // Whether a file with values that cannot be read is mended in place (the original
    // kept beside it), or left exactly as it is and read without them, for a program
    // that promises never to write its settings.
    enum class Mending { InPlace, Never };

    SettingsStore();
    explicit SettingsStore(Mending mending);
    SettingsStore(const QString &fileName, Format format, Mending mending = Mending::InPlace);
    ~SettingsStore() override;

    // The user's file, named without reading it.
    static QString userFilePath();

    // Writes what was set and checks that it reached the disk. Empty when it did;
    // otherwise the reason, which has been logged on one line with the file's name.
    //
    // Where a site-wide file lies beneath, the user's file keeps only what differs from
    // it, or from programDefaults where it is silent, so that a later change of the
    // site's file still reaches this display. While a file beneath cannot be read, no
    // default is added that the user's file did not hold.
    QString commit(const QVariantMap &programDefaults = {});

    // The store's file, also while a stand-in copy is read in its place.
    QString fileName() const { return storedFileName; }

    struct Opening
    {
        QString path;    // what Qt reads: the file, or a copy when it cannot be mended
        QString problem; // why nothing can be written while a copy is read
        QString standInFolder; // the copy's own folder, gone with the store
        bool beneathReadable = false; // every file beneath the user's can be parsed safely
    };

private:
    explicit SettingsStore(const Opening &opening);
    SettingsStore(const Opening &opening, Format format, const QString &fileName);
    void readAsTyped();
    void leaveToBeneath(const QVariantMap &programDefaults);

    QString storedFileName;
    bool layered = false;         // files beneath the user's are read
    bool beneathReadable = false;
    QStringList heldAtOpen;       // the keys the user's own file held, while beneath is unread
    QString unmendable;
    QString standIn;
};

// Why an INI file cannot be read as a whole, or empty when it can: missing, no file,
// unreadable, too big, not text, a line that is no setting, or values that cannot be
// read safely. A program that keeps what it runs on when its file turns bad asks this.
QString settingsFileFault(const QString &fileName);

// The files a plain QSettings reads beneath the user's own, in the order it reads
// them: the organisation's file in the user's folder, then the application's file in
// each XDG system folder, then the organisation's file in each.
QStringList settingsFilesBeneath();

// A text value as it was typed. An unquoted comma in a hand-edited file makes Qt read
// a list, which would convert to an empty string; its items are joined again.
QString storedText(const QVariant &value);

// A stored text as a log line may quote it: control characters shown as U+FFFD, and
// cut after maxLength characters, so a hand edit cannot flood the journal.
QString loggableText(const QString &text, int maxLength = 80);

// What a settings file holds that Qt cannot read safely.
struct UnreadableSettings
{
    QStringList keys;     // in file order, as Qt names them ("labelMeter1", "group/key")
    QByteArray readable;  // the file without those entries; the rest byte for byte
    bool wholeFile = false; // too big to read at all
};

// Finds the entries of an INI file whose value Qt would unpack from a data stream it
// cannot trust. Lines are split, values unescaped and decoded (as UTF-8) as QSettings
// does, so what passes here is safe for a SettingsStore to parse.
UnreadableSettings findUnreadableSettings(const QByteArray &ini);

// True when the bytes of a "@Variant(...)" value hold one variant of a plain type
// whose sizes and nesting all fit the bytes, as Qt's QDataStream 4.0 format lays it out.
bool isReadableVariantStream(const QByteArray &stream);
