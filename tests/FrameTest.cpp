// Frames that a camera publishes to be made only when something asks.

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/picture/Frame.h"
#include "tests/support/Frames.h"

#include <QImage>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct CountedSource {
    std::atomic<int> made = 0;
    std::atomic<int> previews = 0;
    Frame eager = patternFrames(1, 64, 48).front();
    bool damaged = false;

    Frame::Source source()
    {
        return {[this] {
                    ++made;
                    return damaged ? Frame() : eager;
                },
                [this](QSize, const Frame::Show &show) {
                    ++previews;
                    show(eager.picture());
                    return true;
                }};
    }
};

} // namespace

TEST(OnDemandFrame, IsMadeOnceWhicheverThreadsAskAndHoldsTheWholePicture)
{
    CountedSource camera;
    const Frame frame(camera.source(), 64, 48, 1234);
    EXPECT_EQ(camera.made, 0) << "published is not made";
    EXPECT_EQ(frame.width(), 64);
    EXPECT_EQ(frame.takenMsSinceEpoch(), 1234);

    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([frame] { EXPECT_TRUE(frame.make()); });
    for (std::thread &asker : askers)
        asker.join();
    EXPECT_EQ(camera.made, 1);
    EXPECT_EQ(pictureOf(frame), pictureOf(camera.eager));
}

TEST(OnDemandFrame, LettingGoOfTheSourceMakesItOnlyWhileAnotherCopyStillHoldsIt)
{
    CountedSource camera;
    {
        const Frame alone(camera.source(), 64, 48, 1);
        alone.letGoOfSource();
        EXPECT_EQ(camera.made, 0) << "a frame nobody else holds is given back unmade";
    }
    const Frame published(camera.source(), 64, 48, 2);
    const Frame stored = published;
    published.letGoOfSource();
    EXPECT_EQ(camera.made, 1);
    // The copy still shows the picture although its source went.
    EXPECT_TRUE(stored.make());
    EXPECT_EQ(pictureOf(stored), pictureOf(camera.eager));
    EXPECT_EQ(camera.made, 1);
}

TEST(OnDemandFrame, ADamagedPictureIsBlackAndSaysSo)
{
    CountedSource camera;
    camera.damaged = true;
    const Frame frame(camera.source(), 64, 48, 3);
    EXPECT_FALSE(frame.make());
    const AVFrame &picture = frame.picture();
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 48);
    ASSERT_EQ(picture.format, AV_PIX_FMT_GRAY8);
    int lit = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            lit += picture.data[0][y * picture.linesize[0] + x] != 0;
    EXPECT_EQ(lit, 0);
}

TEST(OnDemandFrame, ThePreviewComesStraightFromTheSourceUntilTheFrameIsMade)
{
    CountedSource camera;
    const Frame frame(camera.source(), 64, 48, 4);
    int shown = 0;
    frame.showPreview(QSize(32, 24), [&](const AVFrame &) { ++shown; });
    EXPECT_EQ(camera.previews, 1);
    EXPECT_EQ(camera.made, 0);
    frame.make();
    frame.showPreview(QSize(32, 24), [&](const AVFrame &picture) {
        ++shown;
        EXPECT_EQ(picture.width, 64);
    });
    EXPECT_EQ(camera.previews, 1) << "a made frame shows what was made";
    EXPECT_EQ(shown, 2);
}
