#pragma once

#include "bench/Report.h"

#include <QJsonObject>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

// The report's table and the means its row groups share.
namespace report {

using Clock = std::chrono::steady_clock;

// One row: the figure's runs, its peer from the same run, and its goal. With
// paired runs of ours and the peer's, ratios gives each pair's ratio, whose
// spread is printed beside the ratio of the medians. A figure on a log scale
// (decibels) shows the difference from its peer in place of a ratio.
struct Row {
    QString figure;
    std::vector<double> runs; // one value per run
    QString unit;
    std::optional<double> peer;
    QString peerName;
    QString goal;
    std::vector<double> ratios = {};
    bool difference = false;
};

// Three significant figures or so; n/a for nothing.
QString number(double v);
// A row without runs is printed as n/a, with the reason given.
void print(const Row &row, const QString &whyMissing = QStringLiteral("the probe failed"));
// A row that could not be measured here, and why.
void printMissing(const QString &figure, const QString &reason, const QString &goal = {});

double medianOrNan(const std::vector<double> &values);
std::vector<double> numbers(const QJsonValue &array);

// Runs a program to its end; its standard output, or nothing on failure.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments, const QStringList &settings = {});

// XDG_RUNTIME_DIR=a scratch folder of our own, when the session has none:
// Qt wants one, and warns in every process otherwise.
QStringList runtimeFolder();

// One probe of this program in a fresh process (see Probes.h), with the
// given KEY=VALUE settings in its environment; nothing when it failed, and
// then why in *why if asked.
std::optional<QJsonObject> probe(const ReportOptions &options, const QStringList &arguments,
                                 const QStringList &settings = {}, QString *why = nullptr);

// The row groups kept in files of their own.
void wholeProcessEncodeRows(const ReportOptions &options, int runs);
void windowRows(const ReportOptions &options, int runs, int seconds);
// Ticks of the shipped program seen from outside against a plain QTimer
// program; with a concurrent writer, dd writes to the same file system
// meanwhile and the rows say when the frames reached the disk.
void tickRows(const ReportOptions &options, int runs, int ticks, int intervalMs, const QString &label,
              bool concurrentWriter);
void memoryRows(const ReportOptions &options, int runs, int firstFrames, int allFrames);
void restRows(const ReportOptions &options, bool quick);
void hungDiskRows(const ReportOptions &options, int runs);
void settingsDiskRows(const ReportOptions &options, int runs);
void hungDiskMemoryRows(const ReportOptions &options, int runs);
void encoderRunRows(const ReportOptions &options, int runs, int ticks);
void startUpRows(const ReportOptions &options, int runs);
// zemrak-lapse: between ticks against the window, peak memory, start-up.
void lapseRows(const ReportOptions &options, int runs);
// From the program's start to the first frame of a run it carries on.
void carryOnRows(const ReportOptions &options, int runs);
void frameSizeRows();
void fileWriteRows(bool quick);
void sizeQualityRows();
// Motion JPEG on photographs of a Debian package, against ffmpeg plain and
// at its best, and CPU per frame against its best.
void photographRows(int runs);
// Many zemrak-lapse publishing to one broker (see MqttRows.cpp).
void mqttRows(const ReportOptions &options);
// Our in-process YUYV encode's runs, per frame, against tjbench's.
void tjbenchRows(const std::vector<double> &oursMs, int runs);

} // namespace report
