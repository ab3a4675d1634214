/*
 * Turns benchmark results into lines of a pipe-separated table on standard output, and runs the
 * child processes that deliver them. A probe starts this same program again through run(), parses
 * the JSON object it prints and hands it back for a row group to unpack with numbers() and pass to
 * print(). Measured and missing rows have the same six cells. A child that fails yields an empty
 * optional, not an exception, so the caller can print n/a and go on.
 */
#include "bench/ReportTable.h"

#include "bench/Stats.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

namespace report {

QString number(double v)
{
    if (std::isnan(v))
        return QStringLiteral("n/a");
    const double a = std::abs(v);
    // Fewer decimals as the value grows: 123.4 gives 123, 12.34 gives 12.3, 1.234 gives 1.23 and
    // 0.1234 gives 0.123.
    return QString::number(v, 'f', a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
}

namespace {

// A ratio's third decimal shows on either side of 1: a goal of 1.0× is not
// met by 1.004.
QString ratioNumber(double v)
{
    // number() would print 1.004 as 1.00. NaN fails the comparison, so it goes to number() as well
    // and comes out as n/a.
    return std::abs(v) < 10 ? QString::number(v, 'f', 3) : number(v);
}

void printLine(const QStringList &cells)
{
    static QTextStream out(stdout);
    out << "| " << cells.join(QStringLiteral(" | ")) << " |\n";
    // Flushed per row, so that a finished row shows while the next benchmark is still running.
    out.flush();
}

} // namespace

double medianOrNan(const std::vector<double> &values) { return median(values); }

std::vector<double> numbers(const QJsonValue &array)
{
    // A value that is no array, such as a key the probe did not give, ends as an empty vector,
    // which print() turns into an n/a row.
    std::vector<double> values;
    for (const QJsonValue &v : array.toArray())
        values.push_back(v.toDouble());
    return values;
}

void print(const Row &row, const QString &whyMissing)
{
    if (row.runs.empty()) {
        printMissing(row.figure, whyMissing, row.goal);
        return;
    }
    const double m = median(row.runs);
    const QString spread = row.runs.size() > 1
                               ? QStringLiteral("%1–%2").arg(number(minimum(row.runs)), number(maximum(row.runs)))
                               : QStringLiteral("(1 run)");
    QString peer = QStringLiteral("—");
    QString ratio = QStringLiteral("—");
    // With a peer of 40 dB and difference set, a median of 42.5 shows as +2.50 dB; a lower median
    // brings its own minus sign. Otherwise a median of 3 against 2 shows as 1.500×, and a peer of
    // 0 leaves the dash.
    if (row.peer) {
        peer = QStringLiteral("%1 %2 (%3)").arg(number(*row.peer), row.unit, row.peerName);
        // Nothing against nothing is no ratio.
        if (row.difference)
            ratio = QStringLiteral("%1%2 %3").arg(m >= *row.peer ? QStringLiteral("+") : QString(),
                                                  number(m - *row.peer), row.unit);
        else if (*row.peer != 0)
            ratio = QStringLiteral("%1×").arg(ratioNumber(m / *row.peer));
        if (row.ratios.size() > 1)
            ratio += QStringLiteral(" (%1–%2)").arg(ratioNumber(minimum(row.ratios)),
                                                    ratioNumber(maximum(row.ratios)));
    }
    printLine({row.figure, number(m) + u' ' + row.unit, spread, peer, ratio, row.goal});
}

void printMissing(const QString &figure, const QString &reason, const QString &goal)
{
    printLine({figure, QStringLiteral("n/a (%1)").arg(reason), QStringLiteral("—"), QStringLiteral("—"),
               QStringLiteral("—"), goal});
}

std::optional<QByteArray> run(const QString &program, const QStringList &arguments, const QStringList &settings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Split at the first = only, so a value may itself contain one. A setting replaces an
    // inherited variable of the same name.
    for (const QString &setting : settings)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    QProcess process;
    process.setProcessEnvironment(environment);
    // The child's messages go straight to our standard error, which leaves its standard output as
    // the result alone.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // There is no time limit here; restRows, for one, passes --timeout to the script it runs. A
    // program that cannot start, crashes or exits with a non-zero code loses its output too.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QStringList runtimeFolder()
{
    // Static, so all children share one folder and it lasts until this program exits.
    static QTemporaryDir runtime;
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !runtime.isValid())
        return {};
    // Qt expects a runtime folder that its owner alone can access.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return {QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()};
}

std::optional<QJsonObject> probe(const ReportOptions &options, const QStringList &arguments,
                                 const QStringList &settings, QString *why)
{
    QStringList environment = settings;
    // Looks for KEY= at the start of a setting, so that the caller's own choice of platform, or
    // else the session's, wins over offscreen.
    const auto has = [&](const char *key) {
        return std::any_of(environment.begin(), environment.end(),
                           [&](const QString &s) { return s.startsWith(QLatin1String(key) + u'='); });
    };
    if (!has("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    environment << runtimeFolder();
    const std::optional<QByteArray> text = run(options.self, QStringList{QStringLiteral("probe")} + arguments, environment);
    if (!text) {
        if (why)
            *why = QStringLiteral("the probe failed");
        return std::nullopt;
    }
    const QJsonObject result = QJsonDocument::fromJson(*text).object();
    // A probe that ran but could not measure says why under this key. It has to exit with 0 for
    // that, since run() drops the output of a failed exit.
    if (result.contains(QStringLiteral("error"))) {
        if (why)
            *why = result[QStringLiteral("error")].toString();
        return std::nullopt;
    }
    return result;
}

} // namespace report
