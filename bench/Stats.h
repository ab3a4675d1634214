/*
 * Reduces samples of measurements to single figures and reads CPU time; an empty sample gives NAN
 * rather than an error, so callers must expect it.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <vector>

// Order statistics of a sample.
inline double percentile(std::vector<double> values, double fraction)
{
    // Also keeps size() - 1 below from wrapping round.
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // A fractional index: the median of four values is at 1.5, halfway between the second and the
    // third.
    const double at = fraction * double(values.size() - 1);
    const auto below = size_t(std::floor(at));
    // At fraction 1 there is no value above the last.
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - double(below));
}

inline double median(const std::vector<double> &values) { return percentile(values, 0.5); }

inline double maximum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

inline double minimum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

// CPU seconds, user and system, of this process (RUSAGE_SELF) or of its
// children that have ended (RUSAGE_CHILDREN).
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
