#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The graph of a media controller (/dev/mediaN) as MEDIA_IOC_G_TOPOLOGY
// gives it: entities, the device nodes that reach them, their pads and the
// links between pads (and between nodes and entities).
struct MediaGraph {
    struct Entity {
        std::uint32_t id = 0;
        std::uint32_t function = 0; // MEDIA_ENT_F_*
    };
    struct Interface {
        std::uint32_t id = 0;
        std::uint32_t type = 0; // MEDIA_INTF_T_*
        std::uint32_t major = 0;
        std::uint32_t minor = 0;
    };
    struct Pad {
        std::uint32_t id = 0;
        std::uint32_t entity = 0;
        std::uint32_t flags = 0; // MEDIA_PAD_FL_*
    };
    // A data link runs from a source pad to a sink pad; an interface link
    // from an interface to its entity.
    struct Link {
        std::uint32_t source = 0;
        std::uint32_t sink = 0;
        std::uint32_t flags = 0; // MEDIA_LNK_FL_*
    };
    std::vector<Entity> entities;
    std::vector<Interface> interfaces;
    std::vector<Pad> pads;
    std::vector<Link> links;
};

// The graph of the media controller a video node belongs to (its device's
// mediaN in sysfs); nothing where it has none, or it may not be read.
std::optional<MediaGraph> mediaGraphOf(std::uint32_t major, std::uint32_t minor);

// Whether the capture node major:minor streams only once user space has set
// up its media pipeline, as libcamera does: the node is fed from memory (the
// capture side of an ISP), or, on a media-controller-centric node (one whose
// format the driver does not pass up its pipeline, V4L2_CAP_IO_MC), it is
// reached through a link that user space enables and disables, or through a
// subdevice with a node of its own, whose formats user space sets. A node
// nothing links to, and one whose driver sets up the whole way from its
// source (a UVC webcam's: immutable links, subdevices without nodes), stream
// as they are. With no graph, or a node that is not in it, only a
// media-controller-centric node needs a setup.
bool needsPipelineSetup(const std::optional<MediaGraph> &graph, std::uint32_t major, std::uint32_t minor,
                        bool mediaControllerCentric);
