// A power cut at any moment of a run leaves a capture file that every reader
// reads without an error: the states a power cut can leave at each sync are
// decoded with libavformat and libavcodec, and each shows the first frames
// of the finished file, every frame of the last checkpoint among them.

#include "capture/service/CaptureFileKind.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/avi/DurableFile.h"
#include "tests/support/AviStructure.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/PowerCuts.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

namespace {

struct DecodedRun {
    const char *name;
    const char *file; // its name says AVI or MP4
    VideoCodec codec;
    int width;
    int height;
    int frames;
    int paddedEvery = 0; // frames between JUNK chunks that fill a RIFF; 0 for none
    // States decoded at each sync, spread over those built; all of them but
    // in the run across 1 GiB, where each decode reads hundreds of megabytes:
    // there enough to see each kind of fault, few enough for the whole suite.
    int decodedPerSync = everyState;
    static constexpr int everyState = 1 << 20;
};

void PrintTo(const DecodedRun &run, std::ostream *out) { *out << run.name; }

struct PowerCutDecoding : ::testing::TestWithParam<DecodedRun> {};

} // namespace

TEST_P(PowerCutDecoding, EveryStateReadsCleanlyWithTheFinishedFilesFirstFrames)
{
    const DecodedRun run = GetParam();
    if (std::find(availableCodecs().begin(), availableCodecs().end(), run.codec) == availableCodecs().end())
        GTEST_SKIP() << "this libavcodec cannot encode " << codecName(run.codec).toStdString();
    QTemporaryDir folder;
    const QString path = folder.filePath(run.file);
    StreamFormat format;
    const std::vector<EncodedFrame> frames =
        encodeFrames(encoderSettingsFor(path, {run.codec, run.width, run.height, 15, 3}),
                     patternFrames(run.frames, run.width, run.height), &format);
    ASSERT_EQ(frames.size(), size_t(run.frames));
    QString error;
    std::unique_ptr<CaptureFileWriter> writer = createFileWriter(path, RunMark::fresh(), format, 15, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    PowerCuts cuts(path, folder.filePath(QStringLiteral("disk.") + QFileInfo(path).suffix()), nullptr);
    cuts.decodeStates(run.decodedPerSync);
    const DurableFile::Observer previous =
        DurableFile::setObserver([&](const DurableFile::Change &change) { cuts.observe(change); });
    const auto restore = qScopeGuard([&] { DurableFile::setObserver(previous); });
    for (int i = 0; i < run.frames; ++i) {
        if (run.paddedEvery && i % run.paddedEvery == 0 && i > 0) {
            auto *avi = dynamic_cast<AviWriter *>(writer.get());
            ASSERT_TRUE(avi);
            ASSERT_TRUE(avi->addPadding(700ull << 20, &error)) << error.toStdString();
        }
        ASSERT_TRUE(writer->addFrame(frames[size_t(i)], &error)) << error.toStdString();
        if (!writer->checkpointDue())
            cuts.setCheckpointed(writer->frameCount());
    }
    ASSERT_TRUE(writer->close(&error)) << error.toStdString();
    DurableFile::setObserver(previous);
    cuts.compareWith(path);

    std::cout << run.name << ": " << cuts.states << " states, " << cuts.decodedStates << " decoded, "
              << cuts.faults.size() << " faulty\n";
    EXPECT_EQ(cuts.faults.mid(0, 10).join('\n').toStdString(), "") << cuts.faults.size() << " of " << cuts.decodedStates
                                                     << " decoded states";
    EXPECT_GT(cuts.decodedStates, 4 * run.frames / int(CaptureFileWriter::checkpointFrames));
    if (run.decodedPerSync == DecodedRun::everyState) {
        EXPECT_EQ(cuts.decodedStates, cuts.states);
    }
    if (run.paddedEvery) {
        EXPECT_GE(readAviStructure(path).riffs.size(), 2u) << "across 1 GiB";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PowerCutDecoding,
    ::testing::Values(DecodedRun{"AviMotionJpeg160x120", "cut.avi", VideoCodec::MotionJpeg, 160, 120, 40},
                      DecodedRun{"AviMotionJpeg640x480", "cut.avi", VideoCodec::MotionJpeg, 640, 480, 40},
                      DecodedRun{"AviH264", "cut.avi", VideoCodec::H264, 640, 480, 40},
                      // Past 1 GiB by sparse JUNK: three RIFFs.
                      DecodedRun{"AviUncompressedAcross1GiB", "cut.avi", VideoCodec::Uncompressed, 160, 120, 30, 10, 6},
                      DecodedRun{"Mp4H264", "cut.mp4", VideoCodec::H264, 640, 480, 40},
                      DecodedRun{"Mp4MotionJpeg", "cut.mp4", VideoCodec::MotionJpeg, 640, 480, 40}),
    [](const ::testing::TestParamInfo<DecodedRun> &info) { return std::string(info.param.name); });
