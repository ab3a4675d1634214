// Which capture nodes stream as they are and which only once their media
// pipeline is set up, on small graphs made by hand after real ones.

#include "capture/service/drivers/MediaGraph.h"

#include <gtest/gtest.h>
#include <linux/media.h>

namespace {

constexpr std::uint32_t videoMajor = 81;
constexpr std::uint32_t immutable = MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;

// Builds a graph: entities with their pads, device nodes, links.
struct GraphBuilder {
    MediaGraph graph;
    std::uint32_t next = 1;

    // An entity with a sink pad and a source pad; returns its id.
    std::uint32_t entity(std::uint32_t function)
    {
        const std::uint32_t id = next;
        graph.entities.push_back({id, function});
        graph.pads.push_back({id + 1, id, MEDIA_PAD_FL_SINK});
        graph.pads.push_back({id + 2, id, MEDIA_PAD_FL_SOURCE});
        next += 3;
        return id;
    }
    // A video node's entity, reached through /dev/video<minor>.
    std::uint32_t videoNode(std::uint32_t minor)
    {
        const std::uint32_t id = entity(MEDIA_ENT_F_IO_V4L);
        interface(id, MEDIA_INTF_T_V4L_VIDEO, videoMajor, minor);
        return id;
    }
    void interface(std::uint32_t entity, std::uint32_t type, std::uint32_t major, std::uint32_t minor)
    {
        const std::uint32_t id = next++;
        graph.interfaces.push_back({id, type, major, minor});
        graph.links.push_back({id, entity, MEDIA_LNK_FL_INTERFACE_LINK | immutable});
    }
    void subdeviceNode(std::uint32_t entity, std::uint32_t minor)
    {
        interface(entity, MEDIA_INTF_T_V4L_SUBDEV, videoMajor, minor);
    }
    void link(std::uint32_t source, std::uint32_t sink, std::uint32_t flags)
    {
        graph.links.push_back({source + 2, sink + 1, MEDIA_LNK_FL_DATA_LINK | flags});
    }
};

bool needsSetup(const GraphBuilder &builder, std::uint32_t minor, bool mediaControllerCentric)
{
    return needsPipelineSetup(builder.graph, videoMajor, minor, mediaControllerCentric);
}

} // namespace

TEST(MediaGraph, VimcNodesNeedTheirPipelineSetUp)
{
    GraphBuilder vimc;
    const std::uint32_t sensorA = vimc.entity(MEDIA_ENT_F_CAM_SENSOR);
    const std::uint32_t sensorB = vimc.entity(MEDIA_ENT_F_CAM_SENSOR);
    const std::uint32_t debayerA = vimc.entity(MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN);
    const std::uint32_t debayerB = vimc.entity(MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN);
    const std::uint32_t scaler = vimc.entity(MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN);
    const std::uint32_t raw0 = vimc.videoNode(1);
    const std::uint32_t raw1 = vimc.videoNode(2);
    const std::uint32_t rgb = vimc.videoNode(3);
    std::uint32_t subdevice = 128;
    for (const std::uint32_t entity : {sensorA, sensorB, debayerA, debayerB, scaler})
        vimc.subdeviceNode(entity, subdevice++);
    vimc.link(sensorA, raw0, immutable);
    vimc.link(sensorB, raw1, immutable);
    vimc.link(sensorA, debayerA, immutable);
    vimc.link(sensorB, debayerB, immutable);
    vimc.link(debayerA, scaler, MEDIA_LNK_FL_ENABLED);
    vimc.link(debayerB, scaler, 0);
    vimc.link(scaler, rgb, immutable);

    EXPECT_TRUE(needsSetup(vimc, 1, true)) << "a sensor whose format user space sets";
    EXPECT_TRUE(needsSetup(vimc, 2, true));
    EXPECT_TRUE(needsSetup(vimc, 3, true)) << "behind a link user space chooses";

    // Set up the same way, but by a driver that passes the format up the
    // pipeline itself, with no link of user space's to choose: a driver's
    // own camera, whose subdevices have nodes only to be looked at.
    GraphBuilder fixed;
    const std::uint32_t sensor = fixed.entity(MEDIA_ENT_F_CAM_SENSOR);
    const std::uint32_t node = fixed.videoNode(0);
    fixed.subdeviceNode(sensor, 128);
    fixed.link(sensor, node, immutable);
    EXPECT_FALSE(needsSetup(fixed, 0, false));
    EXPECT_TRUE(needsSetup(fixed, 0, true)) << "the same node, media-controller-centric";

    // Nothing to set but the route: one link, which may be switched.
    GraphBuilder routed;
    const std::uint32_t source = routed.entity(MEDIA_ENT_F_CAM_SENSOR);
    const std::uint32_t capture = routed.videoNode(0);
    routed.link(source, capture, MEDIA_LNK_FL_ENABLED);
    EXPECT_TRUE(needsSetup(routed, 0, true)) << "user space's to switch";
    EXPECT_FALSE(needsSetup(routed, 0, false)) << "the driver's to switch";
}

TEST(MediaGraph, AWebcamAndANodeWithNothingBehindItStreamAsTheyAre)
{
    // A UVC webcam: camera terminal, processing unit, node; immutable links,
    // no subdevice nodes, and a metadata node beside it.
    GraphBuilder uvc;
    const std::uint32_t camera = uvc.entity(MEDIA_ENT_F_CAM_SENSOR);
    const std::uint32_t processing = uvc.entity(MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER);
    const std::uint32_t node = uvc.videoNode(0);
    uvc.videoNode(1);
    uvc.link(camera, processing, immutable);
    uvc.link(processing, node, immutable);
    EXPECT_FALSE(needsSetup(uvc, 0, false));

    // vivid: one node, no links.
    GraphBuilder vivid;
    vivid.videoNode(0);
    EXPECT_FALSE(needsSetup(vivid, 0, false));
    EXPECT_FALSE(needsSetup(vivid, 0, true)) << "nothing to set up";

    // A capture card whose driver switches its inputs by their links.
    GraphBuilder card;
    const std::uint32_t composite = card.entity(MEDIA_ENT_F_UNKNOWN); // a connector
    const std::uint32_t tuner = card.entity(MEDIA_ENT_F_TUNER);
    const std::uint32_t decoder = card.entity(MEDIA_ENT_F_ATV_DECODER);
    const std::uint32_t capture = card.videoNode(4);
    card.link(composite, decoder, MEDIA_LNK_FL_ENABLED);
    card.link(tuner, decoder, 0);
    card.link(decoder, capture, MEDIA_LNK_FL_ENABLED);
    EXPECT_FALSE(needsSetup(card, 4, false));
}

TEST(MediaGraph, AnIspsCaptureSideIsFedFromMemory)
{
    GraphBuilder isp;
    const std::uint32_t input = isp.videoNode(20);
    const std::uint32_t processor = isp.entity(MEDIA_ENT_F_PROC_VIDEO_ISP);
    const std::uint32_t output = isp.videoNode(21);
    isp.link(input, processor, immutable);
    isp.link(processor, output, immutable);
    EXPECT_TRUE(needsSetup(isp, 21, false));
    EXPECT_TRUE(needsSetup(isp, 21, true));
}

TEST(MediaGraph, WithoutAGraphOnlyAMediaControllerCentricNodeNeedsASetup)
{
    EXPECT_TRUE(needsPipelineSetup(std::nullopt, videoMajor, 0, true));
    EXPECT_FALSE(needsPipelineSetup(std::nullopt, videoMajor, 0, false));

    GraphBuilder other; // the node is not in it
    other.videoNode(7);
    EXPECT_TRUE(needsSetup(other, 0, true));
    EXPECT_FALSE(needsSetup(other, 0, false));
}
