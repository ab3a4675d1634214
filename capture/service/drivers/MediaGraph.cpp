/*
 * Reads a media controller's topology from the kernel and works out from it whether user space
 * must set up a capture node's pipeline. mediaGraphOf() finds the controller through sysfs and
 * readGraph() copies the kernel's arrays into a MediaGraph. needsPipelineSetup() then walks only
 * that copy, matching ids, and does no I/O. A graph that cannot be had is nullopt, and the answer
 * then rests on the mediaControllerCentric flag alone.
 */
#include "capture/service/drivers/MediaGraph.h"

#include "base/Ioctl.h"
#include "base/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <linux/media.h>
#include <set>
#include <sys/ioctl.h>

namespace {

// A zero pointer tells the kernel not to store that array, so an empty vector asks for nothing.
template <typename T> std::uint64_t pointer(std::vector<T> &items)
{
    return items.empty() ? 0 : std::uint64_t(reinterpret_cast<std::uintptr_t>(items.data()));
}

std::optional<MediaGraph> readGraph(int fd)
{
    // The graph may grow between asking for its size and reading it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // With its pointers still zero, the first call fills in only the counts; the second, with
        // arrays of that size, fills in the items.
        media_v2_topology topology{};
        if (xioctl(fd, MEDIA_IOC_G_TOPOLOGY, &topology) != 0)
            return std::nullopt;
        std::vector<media_v2_entity> entities(topology.num_entities);
        std::vector<media_v2_interface> interfaces(topology.num_interfaces);
        std::vector<media_v2_pad> pads(topology.num_pads);
        std::vector<media_v2_link> links(topology.num_links);
        topology.ptr_entities = pointer(entities);
        topology.ptr_interfaces = pointer(interfaces);
        topology.ptr_pads = pointer(pads);
        topology.ptr_links = pointer(links);
        if (const int e = xioctl(fd, MEDIA_IOC_G_TOPOLOGY, &topology)) {
            // The arrays have become too small since the count was taken, so the next round asks
            // for the sizes again. After three such rounds there is no graph.
            if (e == ENOSPC)
                continue;
            return std::nullopt;
        }
        MediaGraph graph;
        // The second call writes the counts anew. If the graph shrank in between, the count is
        // below the vector's size, and the entries past it hold nothing.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(topology.num_entities, entities.size()); ++i)
            graph.entities.push_back({entities[i].id, entities[i].function});
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(topology.num_interfaces, interfaces.size()); ++i)
            graph.interfaces.push_back(
                {interfaces[i].id, interfaces[i].intf_type, interfaces[i].devnode.major, interfaces[i].devnode.minor});
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(topology.num_pads, pads.size()); ++i)
            graph.pads.push_back({pads[i].id, pads[i].entity_id, pads[i].flags});
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(topology.num_links, links.size()); ++i)
            graph.links.push_back({links[i].source_id, links[i].sink_id, links[i].flags});
        return graph;
    }
    return std::nullopt;
}

std::uint32_t linkType(const MediaGraph::Link &link) { return link.flags & MEDIA_LNK_FL_LINK_TYPE; }

// An entity that is a device node's memory: what it feeds comes from a
// program, not from a camera.
bool isMemory(std::uint32_t function)
{
    return function == MEDIA_ENT_F_IO_V4L || function == MEDIA_ENT_F_IO_VBI || function == MEDIA_ENT_F_IO_SWRADIO ||
           function == MEDIA_ENT_F_IO_DTV;
}

} // namespace

std::optional<MediaGraph> mediaGraphOf(std::uint32_t major, std::uint32_t minor)
{
    // The media controller is registered on the same device as its nodes.
    const QStringList media = QDir(QStringLiteral("/sys/dev/char/%1:%2/device").arg(major).arg(minor))
                                  .entryList({QStringLiteral("media*")}, QDir::Dirs);
    // Exactly one match is needed: with none there is no controller, and with several the node's
    // own cannot be told.
    if (media.size() != 1)
        return std::nullopt;
    const UniqueFd fd(::open(QFile::encodeName(QStringLiteral("/dev/") + media.front()).constData(),
                             O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return readGraph(fd.get());
}

bool needsPipelineSetup(const std::optional<MediaGraph> &graph, std::uint32_t major, std::uint32_t minor,
                        bool mediaControllerCentric)
{
    if (!graph)
        return mediaControllerCentric;
    // An interface link carries the interface's id and the entity's id directly, while a data link
    // carries pad ids that must go through padEntity() first.
    const auto interfaceLinked = [&](const MediaGraph::Interface &interface) -> std::optional<std::uint32_t> {
        for (const MediaGraph::Link &link : graph->links)
            if (linkType(link) == MEDIA_LNK_FL_INTERFACE_LINK && link.source == interface.id)
                return link.sink;
        return std::nullopt;
    };
    // One pass finds both the entity behind major:minor and the entities that have a subdevice
    // node, because the walk below needs the whole set before it starts.
    std::optional<std::uint32_t> node;
    std::set<std::uint32_t> withSubdeviceNode;
    for (const MediaGraph::Interface &interface : graph->interfaces) {
        const std::optional<std::uint32_t> entity = interfaceLinked(interface);
        if (!entity)
            continue;
        if (interface.type == MEDIA_INTF_T_V4L_VIDEO && interface.major == major && interface.minor == minor)
            node = entity;
        if (interface.type == MEDIA_INTF_T_V4L_SUBDEV)
            withSubdeviceNode.insert(*entity);
    }
    if (!node)
        return mediaControllerCentric;
    const auto padEntity = [&](std::uint32_t pad) -> std::optional<std::uint32_t> {
        for (const MediaGraph::Pad &p : graph->pads)
            if (p.id == pad)
                return p.entity;
        return std::nullopt;
    };
    const auto function = [&](std::uint32_t entity) {
        for (const MediaGraph::Entity &e : graph->entities)
            if (e.id == entity)
                return e.function;
        return std::uint32_t(MEDIA_ENT_F_UNKNOWN);
    };

    // Up the links from the node to its sources. A node that is not
    // media-controller-centric has its driver choose the links: only those
    // it enabled carry the picture.
    std::vector<std::uint32_t> upstream{*node};
    // Entities are entered here once, when first pushed, so a loop in the graph or two ways to the
    // same source cannot keep the walk going.
    std::set<std::uint32_t> seen{*node};
    while (!upstream.empty()) {
        const std::uint32_t entity = upstream.back();
        upstream.pop_back();
        for (const MediaGraph::Link &link : graph->links) {
            // A sink pad missing from the graph gives nullopt, which equals no entity, so its link
            // is passed over.
            if (linkType(link) != MEDIA_LNK_FL_DATA_LINK || padEntity(link.sink) != entity)
                continue;
            const std::optional<std::uint32_t> source = padEntity(link.source);
            if (!source)
                continue;
            // For a media-controller-centric node one changeable link is enough, enabled or not:
            // sensor to bridge to node with both links immutable and no subdevice nodes ends in
            // false, but clear the immutable flag on either and the answer is true.
            if (mediaControllerCentric) {
                if (!(link.flags & MEDIA_LNK_FL_IMMUTABLE) || withSubdeviceNode.count(*source))
                    return true;
            } else if (!(link.flags & MEDIA_LNK_FL_ENABLED)) {
                continue;
            }
            // Checked for both kinds of node, and on the source only: the walk starts at a video
            // node, which may itself count as memory.
            if (isMemory(function(*source)))
                return true;
            if (seen.insert(*source).second)
                upstream.push_back(*source);
        }
    }
    return false;
}
