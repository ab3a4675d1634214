#pragma once

#include <QString>
#include <QStringList>

// Runs every benchmark, each figure over repeated runs in fresh processes,
// and prints one table: the figure, its median and spread, the peer's figure
// measured in the same run and the ratio, and the goal.
struct ReportOptions {
    bool quick = false;
    bool camera = false; // also the V4L2 figures, in the vivid VM
    bool longRun = false; // also an hour of ticks at 1 s
    QString self;         // this program, for the probes
    QStringList only;     // the row groups to run, or every one
};

int printReport(const ReportOptions &options);
