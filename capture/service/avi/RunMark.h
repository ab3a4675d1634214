#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// What tells one capture run's file from every other file: sixteen random
// bytes, made when the run opens its file, written into the file and kept
// in the service's store while the run is unfinished. A file is carried on
// after a kill only when it holds the mark the store kept for it, so that a
// file of another program, or of another run, is never appended to.
struct RunMark {
    std::array<std::uint8_t, 16> bytes{};

    static RunMark fresh();
    bool isNull() const;
    QString toHex() const;
    static std::optional<RunMark> fromHex(const QString &text);
    friend bool operator==(const RunMark &, const RunMark &) = default;

    // How a file holds it, in a chunk or box that every reader skips: a tag
    // of ours, then the sixteen bytes.
    static constexpr int taggedBytes = 32;
    QByteArray tagged() const;
    // The mark in bytes that tagged() made; none when they are other bytes.
    static std::optional<RunMark> fromTagged(const QByteArray &bytes);
};
