// The Debian changelog is NEWS.md in Debian's form: read back with Debian's own parser,
// it holds every version, dated by its release, with every item. The build is dated
// by the newest release, so two builds of one commit give the same package.

#include "testsupport.h"
#include "version.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>

namespace {

struct Release
{
    QString version;
    QDateTime date;
    QStringList items; // each on one line, its blanks as single spaces
};

// The headings and items of NEWS.md, read as a person reads them.
QList<Release> newsReleases(const QString &path)
{
    QList<Release> releases;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return releases;
    const QRegularExpression heading(QStringLiteral("^## (\\S+) \\((\\d{4}-\\d\\d-\\d\\d|unreleased)\\)$"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        const QRegularExpressionMatch m = heading.match(line);
        if (m.hasMatch())
            // Unreleased: dated by the last commit, which only git knows.
            releases.append({m.captured(1), QDateTime(QDate::fromString(m.captured(2), Qt::ISODate), QTime(0, 0), Qt::UTC), {}});
        else if (!releases.isEmpty() && line.startsWith(QLatin1String("- ")))
            releases.last().items.append(line.mid(2).simplified());
        else if (!releases.isEmpty() && !releases.last().items.isEmpty() && line.startsWith(QLatin1String("  ")))
            releases.last().items.last() += QLatin1Char(' ') + line.simplified();
    }
    return releases;
}

// Every entry of a Debian changelog as dpkg-parsechangelog reads it.
QList<Release> changelogReleases(const QString &path, QString *error)
{
    QList<Release> releases;
    QProcess parse;
    parse.start(QStringLiteral("dpkg-parsechangelog"),
                {QStringLiteral("-l"), path, QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("rfc822")});
    if (!parse.waitForFinished(60000) || parse.exitStatus() != QProcess::NormalExit || parse.exitCode() != 0) {
        *error = QStringLiteral("dpkg-parsechangelog: ") + parse.errorString() + QLatin1Char(' ')
                 + QString::fromLocal8Bit(parse.readAllStandardError());
        return releases;
    }
    const QStringList lines = QString::fromUtf8(parse.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Version: ")))
            releases.append({line.mid(9), {}, {}});
        else if (releases.isEmpty())
            continue;
        else if (line.startsWith(QLatin1String("Date: ")))
            releases.last().date = QDateTime::fromString(line.mid(6), Qt::RFC2822Date);
        else if (line.startsWith(QLatin1String("   * ")))
            releases.last().items.append(line.mid(5).simplified());
        else if (line.startsWith(QLatin1String("     ")) && !releases.last().items.isEmpty())
            releases.last().items.last() += QLatin1Char(' ') + line.simplified();
    }
    return releases;
}

const QString News = QStringLiteral(LEVMARK_SOURCE_DIR "/NEWS.md");

} // namespace

class TestNews : public QObject
{
    Q_OBJECT

private slots:
    void changelogIsMadeFromNews();
    void buildIsDatedByTheNewestRelease();
};

void TestNews::changelogIsMadeFromNews()
{
    const QList<Release> news = newsReleases(News);
    QVERIFY(news.size() >= 2);
    QCOMPARE(news.first().version, QStringLiteral(LEVMARK_VERSION));

    QString error;
    const QList<Release> changelog = changelogReleases(QStringLiteral(LEVMARK_BUILD_DIR "/debian/source/changelog"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(changelog.size(), news.size());
    for (int i = 0; i < news.size(); ++i) {
        QCOMPARE(changelog[i].version, news[i].version);
        QVERIFY2(changelog[i].date.isValid(), qPrintable(news[i].version));
        if (news[i].date.isValid())
            QCOMPARE(changelog[i].date.toUTC(), news[i].date);
        // Each release after the one before: lintian refuses a package whose newest
        // entry is not, and the package is dated by it.
        if (i > 0)
            QVERIFY2(changelog[i - 1].date > changelog[i].date, qPrintable(news[i - 1].version));
        QVERIFY(!news[i].items.isEmpty());
        QCOMPARE(changelog[i].items, news[i].items);
    }
}

void TestNews::buildIsDatedByTheNewestRelease()
{
    if (QLatin1String(LEVMARK_SOURCE_DATE_ORIGIN) != QLatin1String("NEWS.md"))
        QSKIP("this build was configured with SOURCE_DATE_EPOCH set");
    const QList<Release> news = newsReleases(News);
    QVERIFY(!news.isEmpty());
    QString error;
    const QList<Release> changelog = changelogReleases(QStringLiteral(LEVMARK_BUILD_DIR "/debian/source/changelog"), &error);
    QVERIFY2(!changelog.isEmpty(), qPrintable(error));
    QCOMPARE(qint64(LEVMARK_SOURCE_DATE_EPOCH), changelog.first().date.toSecsSinceEpoch());
    if (news.first().date.isValid())
        QCOMPARE(qint64(LEVMARK_SOURCE_DATE_EPOCH), news.first().date.toSecsSinceEpoch());

    // What cpack and scripts/package.sh date the package by.
    QFile cpack(QStringLiteral(LEVMARK_BUILD_DIR "/CPackDate.cmake"));
    QVERIFY(cpack.open(QIODevice::ReadOnly));
    QVERIFY(cpack.readAll().contains("set(ENV{SOURCE_DATE_EPOCH} " + QByteArray::number(qint64(LEVMARK_SOURCE_DATE_EPOCH)) + ')'));
    QFile stamp(QStringLiteral(LEVMARK_BUILD_DIR "/source-date-epoch"));
    QVERIFY(stamp.open(QIODevice::ReadOnly));
    QCOMPARE(stamp.readAll().trimmed(), QByteArray::number(qint64(LEVMARK_SOURCE_DATE_EPOCH)));
}

LEVMARK_TEST_MAIN(TestNews)
#include "tst_news.moc"
