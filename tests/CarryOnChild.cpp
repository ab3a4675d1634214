// A capture run for the carry-on tests to kill: frames FIRST to FIRST+COUNT-1
// of the numbered test pattern into FILE through the file writer, the first
// run (FIRST 0) in a new file with the run's MARK, a later one carried on in
// the file that run left. With PAD_EVERY, a hole of 700 MiB goes into an AVI
// before every PAD_EVERY-th frame, so that the file grows past 1 GiB on a
// small disk. With KILL_AT, it kills itself at the KILL_AT-th change it makes
// to the disk (0 for none: it closes the file). With --hold it waits for a
// line on its standard input before it closes, the file locked meanwhile.
//
// It prints "carried on from <n>" with the frames the file held, "checkpointed
// <n>" whenever every frame so far is in the file, "holding", and at the end
// "changes <n>": how many changes it made to the disk. "refused: <why>" and
// exit status 1 when the file could not be made or carried on.
//
//   zemrak_carry_on_child FILE CODEC WIDTH HEIGHT MARK FIRST COUNT PAD_EVERY KILL_AT [--hold]

#include "capture/service/CaptureFileKind.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/avi/DurableFile.h"
#include "tests/support/Frames.h"

#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 10 && argc != 11)
        return 2;
    QCoreApplication application(argc, argv);
    const QString path = QFile::decodeName(argv[1]);
    const auto codec = VideoCodec(QByteArray(argv[2]).toInt());
    const int width = QByteArray(argv[3]).toInt();
    const int height = QByteArray(argv[4]).toInt();
    const std::optional<RunMark> mark = RunMark::fromHex(QString::fromLatin1(argv[5]));
    const int first = QByteArray(argv[6]).toInt();
    const int count = QByteArray(argv[7]).toInt();
    const int padEvery = QByteArray(argv[8]).toInt();
    const int killAt = QByteArray(argv[9]).toInt();
    const bool hold = argc == 11;
    if (!mark)
        return 2;

    StreamFormat format;
    const std::vector<EncodedFrame> frames = encodeFrames(encoderSettingsFor(path, {codec, width, height, 15, 3}),
                                                          numberedFrames(first, count, width, height), &format);
    int changes = 0;
    DurableFile::setObserver([&changes, killAt](const DurableFile::Change &) {
        if (++changes == killAt)
            ::raise(SIGKILL);
    });
    QString error;
    std::unique_ptr<CaptureFileWriter> writer = first == 0 ? createFileWriter(path, *mark, format, 15, &error)
                                                           : carryOnFileWriter(path, *mark, format, 15, &error);
    if (!writer) {
        std::printf("refused: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("carried on from %d\n", writer->frameCount());
    std::fflush(stdout);
    for (int i = 0; i < int(frames.size()); ++i) {
        if (padEvery && i % padEvery == 0 && i > 0) {
            auto *avi = dynamic_cast<AviWriter *>(writer.get());
            if (!avi || !avi->addPadding(700ull << 20, &error))
                return 3;
        }
        if (!writer->addFrame(frames[std::size_t(i)], &error)) {
            std::printf("refused: %s\n", qPrintable(error));
            return 1;
        }
        if (!writer->checkpointDue()) {
            std::printf("checkpointed %d\n", writer->frameCount());
            std::fflush(stdout);
        }
    }
    if (hold) {
        std::printf("holding\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 4;
    }
    if (!writer->close(&error))
        return 3;
    std::printf("checkpointed %d\nchanges %d\n", writer->frameCount(), changes);
    return 0;
}
