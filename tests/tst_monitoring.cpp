/*
 * Checks the shipped monitoring files in two ways: by running promtool on them as a child process,
 * and by comparing the metric names in their queries with the names in the text that metricsText
 * produces. The set-up step locates promtool and parses the dashboard once, and the later tests
 * read both from the test object. Queries are pulled out of the dashboard JSON and the alert rules
 * by small helpers, then become test rows or a temporary rule file. Tests that need altered or
 * generated rules write them to a temporary folder, so the shipped files stay untouched.
 */
#include "statussnapshot.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

// The monitoring files shipped under resources/monitoring: the alert rules and the
// scrape example as promtool reads them, the rules' own unit tests (and that they
// catch a broken rule), and the dashboard's JSON and queries against what /metrics
// really exports.

namespace {

QString monitoringFile(const QString &name)
{
    // An empty name yields the folder itself, which is how promtoolAccepts gets its working
    // directory.
    return QStringLiteral(LEVMARK_SOURCE_DIR "/resources/monitoring/") + name;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file looks like an empty one. The callers notice later: the JSON parse reports
    // an error, and ruleExpressions finds no rules.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run
{
    // Stays -1 when promtool did not start, ran too long or crashed, so it can match neither the 0
    // nor the 1 that the tests expect.
    int exitCode = -1;
    QByteArray said;
};

Run runPromtool(const QString &promtool, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(promtool, arguments);
    Run run;
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Standard output first, then standard error, so a test can look for a word without knowing
    // which stream carried it.
    run.said = process.readAllStandardOutput() + process.readAllStandardError();
    return run;
}

// The metric names /metrics exports, from the same function that serves them.
QSet<QString> exportedMetrics()
{
    QSet<QString> names;
    // A default state will do, because only the names are kept and the values are thrown away.
    for (const QByteArray &line : metricsText(StatusState(), 0).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The name ends at the brace if the line has labels, otherwise at the first blank: both
        // levmark_x{a="b"} 1 and levmark_x 1 give levmark_x. The set folds series that differ only
        // in labels into one name.
        names.insert(QString::fromLatin1(line.left(line.indexOf(line.contains('{') ? '{' : ' '))));
    }
    return names;
}

QStringList dashboardQueries(const QJsonObject &dashboard)
{
    QStringList queries;
    for (const QJsonValue &panel : dashboard.value(QStringLiteral("panels")).toArray()) {
        for (const QJsonValue &target : panel.toObject().value(QStringLiteral("targets")).toArray())
            queries.append(target.toObject().value(QStringLiteral("expr")).toString());
    }
    return queries;
}

QStringList ruleExpressions()
{
    QStringList expressions;
    // With MultilineOption the anchors match at each line, so an expression must stand on the same
    // line as its expr: key. A YAML block such as "expr: |" would yield just "|", which
    // queriesUseExportedMetrics then rejects for naming no series.
    const QRegularExpression expr(QStringLiteral("^\\s*expr:\\s*(.+)$"), QRegularExpression::MultilineOption);
    auto match = expr.globalMatch(QString::fromUtf8(readFile(monitoringFile(QStringLiteral("levmark-alerts.yml")))));
    while (match.hasNext())
        expressions.append(match.next().captured(1).trimmed());
    return expressions;
}

// Grafana's variables as Prometheus would see them once Grafana filled them in.
QString asPrometheusSees(QString query)
{
    // The argument is a copy, so the caller's text keeps its variables. For example,
    // [$__rate_interval] becomes [1m], and a matcher on "$instance" becomes one on ".+".
    return query.replace(QStringLiteral("$__rate_interval"), QStringLiteral("1m"))
        .replace(QStringLiteral("$instance"), QStringLiteral(".+"));
}

} // namespace

class TestMonitoring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void promtoolAccepts_data();
    void promtoolAccepts();
    void ruleTestsCatchABrokenRule_data();
    void ruleTestsCatchABrokenRule();

    void dashboardLoads();
    void queriesUseExportedMetrics_data();
    void queriesUseExportedMetrics();
    void dashboardQueriesParse();

private:
    void needPromtool();

    QString promtool;
    // Filled by initTestCase, which Qt Test runs before the data functions that build rows from
    // it.
    QJsonObject dashboard;
};

void TestMonitoring::initTestCase()
{
    promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(readFile(monitoringFile(QStringLiteral("levmark-dashboard.json"))), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // Valid JSON may also be an array, for which object() would return an empty object.
    QVERIFY(document.isObject());
    dashboard = document.object();
}

void TestMonitoring::needPromtool()
{
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus; scripts/install-deps.sh --test)");
}

void TestMonitoring::promtoolAccepts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("alert rules") << QStringList{"check", "rules", "levmark-alerts.yml"};
    QTest::newRow("rules raise and clear each alert") << QStringList{"test", "rules", "levmark-alerts.test.yml"};
    QTest::newRow("scrape example") << QStringList{"check", "config", "prometheus.yml"};
}

void TestMonitoring::promtoolAccepts()
{
    QFETCH(QStringList, arguments);
    needPromtool();
    // The arguments are bare file names, so they resolve only from this folder.
    const Run run = runPromtool(promtool, arguments, monitoringFile(QString()));
    QVERIFY2(run.exitCode == 0, run.said.constData());
    QVERIFY2(run.said.contains("SUCCESS"), run.said.constData());
}

void TestMonitoring::ruleTestsCatchABrokenRule_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("link down on the wrong state") << "state=\"down\"} == 1" << "state=\"silent\"} == 1";
    QTest::newRow("silence pages at once") << "for: 30s" << "for: 0s";
    // The maximum over an hour stays 1 long after the latch has dropped, so the altered alert
    // keeps firing when it should have cleared.
    QTest::newRow("overload lamp never clears") << "levmark_overload_latched == 1"
                                                << "max_over_time(levmark_overload_latched[1h]) == 1";
    QTest::newRow("scrapes of any job") << "up{job=\"levmark\"} == 0" << "up == 0";
}

void TestMonitoring::ruleTestsCatchABrokenRule()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    needPromtool();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString rules = QString::fromUtf8(readFile(monitoringFile(QStringLiteral("levmark-alerts.yml"))));
    // A row whose text is no longer in the rules stops here, instead of testing an unchanged copy.
    QVERIFY(rules.contains(from));
    rules.replace(from, to);
    // The copies keep the shipped names, so a relative reference from the unit tests to the rules
    // finds the altered file.
    QFile broken(folder.filePath(QStringLiteral("levmark-alerts.yml")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(rules.toUtf8());
    // Closing flushes the text to disk before promtool opens the file.
    broken.close();
    QVERIFY(QFile::copy(monitoringFile(QStringLiteral("levmark-alerts.test.yml")),
                        folder.filePath(QStringLiteral("levmark-alerts.test.yml"))));

    // Still a valid rule, so only the unit tests can tell.
    QCOMPARE(runPromtool(promtool, {"check", "rules", "levmark-alerts.yml"}, folder.path()).exitCode, 0);
    const Run run = runPromtool(promtool, {"test", "rules", "levmark-alerts.test.yml"}, folder.path());
    // Exactly 1, not just any failure: a crash or timeout gives -1 and must not count as a caught
    // rule.
    QVERIFY2(run.exitCode == 1, run.said.constData());
    QVERIFY2(run.said.contains("FAILED"), run.said.constData());
}

void TestMonitoring::dashboardLoads()
{
    QVERIFY(!dashboard.value(QStringLiteral("title")).toString().isEmpty());
    QVERIFY(!dashboard.value(QStringLiteral("uid")).toString().isEmpty());
    QVERIFY(dashboard.value(QStringLiteral("schemaVersion")).toInt() >= 30);

    // Per display: a variable on instance that every query is filtered by.
    bool instanceVariable = false;
    for (const QJsonValue &variable : dashboard.value(QStringLiteral("templating")).toObject().value("list").toArray())
        instanceVariable |= variable.toObject().value(QStringLiteral("name")).toString() == QLatin1String("instance");
    QVERIFY(instanceVariable);

    const QJsonArray panels = dashboard.value(QStringLiteral("panels")).toArray();
    QVERIFY(!panels.isEmpty());
    QSet<int> ids;
    for (const QJsonValue &value : panels) {
        const QJsonObject panel = value.toObject();
        const QString title = panel.value(QStringLiteral("title")).toString();
        QVERIFY2(!title.isEmpty(), "a panel without a title");
        QVERIFY2(!panel.value(QStringLiteral("type")).toString().isEmpty(), qPrintable(title));
        const int id = panel.value(QStringLiteral("id")).toInt();
        // toInt gives 0 for a missing id, so the first half also catches panels without one.
        QVERIFY2(id > 0 && !ids.contains(id), qPrintable(title));
        ids.insert(id);
        const QJsonObject grid = panel.value(QStringLiteral("gridPos")).toObject();
        // Grafana's grid is 24 columns wide: x 12 with w 12 ends at 24 and passes, w 13 would end
        // at 25 and fail. A missing x counts as 0.
        QVERIFY2(grid.value("w").toInt() > 0 && grid.value("h").toInt() > 0
                     && grid.value("x").toInt() + grid.value("w").toInt() <= 24,
                 qPrintable(title));
        const QJsonArray targets = panel.value(QStringLiteral("targets")).toArray();
        QVERIFY2(!targets.isEmpty(), qPrintable(title));
        for (const QJsonValue &target : targets)
            QVERIFY2(target.toObject().value(QStringLiteral("expr")).toString().contains(QLatin1String("$instance")),
                     qPrintable(title));
    }

    // What the site wants to see on it.
    const QString queries = dashboardQueries(dashboard).join(QLatin1Char('\n'));
    for (const char *metric : {"levmark_level_db", "levmark_link_state", "levmark_silence_alarm",
                               "levmark_overload_latched", "levmark_frames_accepted_total"})
        QVERIFY2(queries.contains(QLatin1String(metric)), metric);
}

void TestMonitoring::queriesUseExportedMetrics_data()
{
    QTest::addColumn<QString>("query");
    int panel = 0;
    // The number counts queries, not panels, so a panel with two targets takes two rows.
    for (const QString &query : dashboardQueries(dashboard))
        QTest::addRow("dashboard %d", ++panel) << query;
    int rule = 0;
    for (const QString &expression : ruleExpressions())
        QTest::addRow("rule %d", ++rule) << expression;
    // Guards the extraction itself: if the rules could not be read or their layout changed, their
    // rows would otherwise vanish unnoticed.
    QVERIFY(rule >= 5);
}

void TestMonitoring::queriesUseExportedMetrics()
{
    QFETCH(QString, query);
    static const QSet<QString> exported = exportedMetrics();
    // Tells an empty or misread export apart from a query with a wrong name.
    QVERIFY(exported.contains(QStringLiteral("levmark_link_state")));

    bool named = false;
    auto names = QRegularExpression(QStringLiteral("\\blevmark_[a-z_]+\\b")).globalMatch(query);
    while (names.hasNext()) {
        const QString name = names.next().captured();
        QVERIFY2(exported.contains(name), qPrintable(name + QStringLiteral(" is not exported: ") + query));
        named = true;
    }
    // The one other series: the scrape's own, for the job of the scrape example.
    if (query.contains(QLatin1String("up{"))) {
        QVERIFY2(query.contains(QLatin1String("up{job=\"levmark\"")), qPrintable(query));
        // The newline ends the name, so a job called levmark2 would not match.
        QVERIFY(readFile(monitoringFile(QStringLiteral("prometheus.yml"))).contains("job_name: levmark\n"));
        named = true;
    }
    // A query that names neither kind of series fails, and so does a bare "up == 0", which has no
    // brace.
    QVERIFY2(named, qPrintable(query));
}

void TestMonitoring::dashboardQueriesParse()
{
    needPromtool();
    // promtool parses every query of a rule file: the panels' queries become recording rules.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QByteArray rules = "groups:\n  - name: dashboard\n    rules:\n";
    int panel = 0;
    for (QString query : dashboardQueries(dashboard)) {
        // Inside a single-quoted YAML string a quote is written twice, so 'a' becomes ''a'';
        // double quotes and backslashes need no change.
        query = asPrometheusSees(query).replace(QLatin1Char('\''), QStringLiteral("''"));
        // The number follows the same order as the "dashboard N" rows, so an error on
        // levmark:panel_3 points to the query of row "dashboard 3".
        rules += "      - record: levmark:panel_" + QByteArray::number(++panel) + "\n        expr: '"
                 + query.toUtf8() + "'\n";
    }
    QFile file(folder.filePath(QStringLiteral("dashboard.yml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(rules);
    file.close();
    const Run run = runPromtool(promtool, {"check", "rules", "dashboard.yml"}, folder.path());
    QVERIFY2(run.exitCode == 0, run.said.constData());
}

LEVMARK_TEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
