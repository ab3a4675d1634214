// Carrying on: from the spawn of the shipped program to the first frame of
// the run it carries on by itself ("Carry on by itself"), into a 1080p
// Motion JPEG file of 1 GiB and more that a kill left unfinished. The file
// is made for each run by a probe of its own process, ended as a kill ends
// a run: its writer never closes it. The first frame is when the file grows
// past the size its last checkpoint left.

#include "bench/CameraFrames.h"
#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/XServer.h"
#include "capture/service/CaptureFileKind.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/encoding/FrameEncoder.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr int width = 1920, height = 1080;

std::optional<quint64> fileSize(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return quint64(st.st_size);
}

} // namespace

namespace report {

void carryOnRows(const ReportOptions &options, int runs)
{
    const QString figure =
        QStringLiteral("Start-up to the first frame of a run carried on by itself, 1080p Motion JPEG, a 1 GiB file");
    const QString goal = QStringLiteral("≤ 2000 ms");
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(false, &why);
    if (!server) {
        printMissing(figure, why, goal);
        return;
    }
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("week.avi"));
        const QString store = scratch.filePath(QStringLiteral("zemrak/capture.ini"));
        const std::optional<QJsonObject> made =
            probe(options, {QStringLiteral("unfinished-file"), path, store, QString::number(quint64(1) << 30)}, {}, &why);
        if (!made || !made->contains(QStringLiteral("checkpointBytes"))) {
            why = made ? made->value(QStringLiteral("error")).toString() : why;
            break;
        }
        const quint64 checkpointed = quint64(made->value(QStringLiteral("checkpointBytes")).toDouble());
        QStringList environment = server->environment() + runtimeFolder();
        environment << QStringLiteral("ZEMRAK_DRIVER=test-pattern") << QStringLiteral("XDG_CONFIG_HOME=") + scratch.path();
        std::optional<Child> child = Child::start(QStringLiteral(ZEMRAK_PROGRAM), {}, Child::Options(environment));
        if (!child) {
            why = QStringLiteral("cannot start the program");
            break;
        }
        // Looked at often: the first frame is a write of some 300 kB.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::optional<std::chrono::steady_clock::time_point> first;
        while (!first && std::chrono::steady_clock::now() < giveUp) {
            if (const std::optional<quint64> size = fileSize(path); size && *size > checkpointed)
                first = std::chrono::steady_clock::now();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        child->end();
        if (!first) {
            why = QStringLiteral("no frame was carried on within 30 s");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*first - child->startedAt()).count());
    }
    print({figure, ms, QStringLiteral("ms"), {}, {}, goal}, why);
}

} // namespace report

namespace probes {

QJsonObject unfinishedFile(const QString &path, const QString &storePath, quint64 bytes)
{
    // As the window makes it: the test pattern at 1080p, Motion JPEG at the
    // store's defaults, then padded past 1 GiB, checkpointed and left.
    const auto failed = [](const QString &error) { return QJsonObject{{QStringLiteral("error"), error}}; };
    EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    QString error;
    ErrorOr<std::unique_ptr<FrameEncoder>> made = createEncoder(encoderSettingsFor(path, settings));
    if (!made)
        return failed(made.errorText());
    std::unique_ptr<FrameEncoder> encoder = made.release();
    const RunMark mark = RunMark::fresh();
    std::unique_ptr<AviWriter> writer = AviWriter::create(path, mark, encoder->format(), settings.framesPerSecond, &error);
    if (!writer)
        return failed(error);
    const std::vector<Frame> frames = cameraLikeFrames(width, height, 4);
    const auto add = [&](const Frame &frame) {
        std::vector<EncodedFrame> encoded;
        if (!encoder->encode(frame, encoded, &error))
            return false;
        for (const EncodedFrame &e : encoded)
            if (!writer->addFrame(e, &error))
                return false;
        return true;
    };
    for (const Frame &frame : frames)
        if (!add(frame))
            return failed(error);
    // In pieces, a frame between each: a RIFF holds up to 1 GiB, and the
    // file goes on into the next, as a long run's does.
    for (quint64 padded = 0; padded < bytes; padded += quint64(512) << 20)
        if (!writer->addPadding(std::min<quint64>(bytes - padded, quint64(512) << 20), &error) || !add(frames[1]))
            return failed(error);
    if (!writer->checkpoint(&error))
        return failed(error);
    const std::optional<quint64> checkpointed = fileSize(path);
    struct stat st{};
    if (!checkpointed || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return failed(QStringLiteral("cannot look at %1").arg(path));

    CaptureSettings store = CaptureSettings::load(storePath);
    store.setChosenCamera(QStringLiteral("test-pattern"));
    store.setCamera(QStringLiteral("test-pattern"), {VideoFormat{V4L2_PIX_FMT_RGB24, width, height, 30}, {}});
    store.setEncoder(settings);
    store.setCaptureFile(path);
    store.setCarryOnByItself(true);
    store.setUnfinishedRun(UnfinishedRun{path, mark, st.st_dev, st.st_ino, std::chrono::milliseconds(1000)});
    if (!store.save(&error))
        return failed(error);
    // Ended as a kill ends a run: the writer is never closed.
    const QByteArray answer = QStringLiteral("{\"checkpointBytes\":%1}").arg(*checkpointed).toUtf8();
    std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace probes
