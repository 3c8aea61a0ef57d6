/*
 * Answers media controller calls for a codec node from a graph that the constructor builds once
 * and that is only read afterwards. ioctl() screens the request and its argument, then passes it
 * to one handler, which translates the stored entities, pads and links into the kernel's
 * structures. Arrays go out through copyOut() to addresses found in the argument, while the
 * argument itself is written directly. Errors are returned as positive errno values. Objects refer
 * to each other by id, and data and interface links share one list, so code that wants data links
 * must filter by link type.
 */
#include "MediaDevice.h"

#include <linux/media.h>
#include <linux/version.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vcodec/v4l2/KynVideoDev.h>

#include "DeviceFiles.h"

namespace kyn::vcodec_driver {
namespace {

// Graph object types, in the top byte of every id.
constexpr uint32_t kEntity = 0, kPad = 1, kLink = 2, kInterface = 3;
constexpr uint32_t kFixedLink = MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;

// Copies |n| bytes to memory a caller named by address, as the kernel copies to user space:
// false (EFAULT) when that memory is not writable, instead of a fault.
bool copyToUser(uint64_t address, const void* from, size_t n) {
    if (n == 0) return true;
    if (address == 0) return false;
    iovec local{const_cast<void*>(from), n};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), n};
    // A bad address gives -1 and a partly writable range a short count; both compare unequal to
    // |n| and count as failure.
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// Writes the whole list and knows nothing of the caller's room, so any size check must come before
// it.
template <typename T>
int copyOut(uint64_t address, const std::vector<T>& items) {
    return copyToUser(address, items.data(), items.size() * sizeof(T)) ? 0 : EFAULT;
}

// |N| comes from the array itself. Longer names are cut, to 31 characters in a 32-byte field, and
// strncpy() zeroes the rest of a shorter one.
template <size_t N>
void copyName(char (&to)[N], const std::string& from) {
    strncpy(to, from.c_str(), N - 1);
    to[N - 1] = '\0';
}

}  // namespace

// Searching backwards from position 0 can match only at the start, so this is a prefix test: a
// driver name with a suffix also passes.
bool hasMediaDevice(const std::string& driver) {
    return driver.rfind(KYN_VCODEC_ENC_DRIVER_NAME, 0) == 0 ||
           driver.rfind(KYN_VCODEC_DEC_DRIVER_NAME, 0) == 0;
}

// One counter runs across all types, so the source entity is 0x00000001, its pad 0x01000002, the
// processing entity 0x00000003 and the interface 0x0300000a. Entities have type 0 and are added
// with rising ids, which enumEntities() relies on.
MediaDevice::MediaDevice(int node, const std::string& driver, bool decoder)
    : mNode(node), mDriver(driver) {
    // Made in the order the kernel's memory-to-memory helpers register them, each object
    // with the next id.
    const uint32_t source = newId(kEntity);
    mEntities.push_back({source, driver + "-source", MEDIA_ENT_F_IO_V4L});
    const uint32_t sourcePad = newId(kPad);
    mPads.push_back({sourcePad, source, 0, MEDIA_PAD_FL_SOURCE});
    const uint32_t proc = newId(kEntity);
    mEntities.push_back({proc, driver + "-proc",
                         static_cast<uint32_t>(decoder ? MEDIA_ENT_F_PROC_VIDEO_DECODER
                                                       : MEDIA_ENT_F_PROC_VIDEO_ENCODER)});
    const uint32_t procSink = newId(kPad);
    mPads.push_back({procSink, proc, 0, MEDIA_PAD_FL_SINK});
    const uint32_t procSource = newId(kPad);
    mPads.push_back({procSource, proc, 1, MEDIA_PAD_FL_SOURCE});
    const uint32_t sink = newId(kEntity);
    mEntities.push_back({sink, driver + "-sink", MEDIA_ENT_F_IO_V4L});
    const uint32_t sinkPad = newId(kPad);
    mPads.push_back({sinkPad, sink, 0, MEDIA_PAD_FL_SINK});
    // Data links join pad ids, from a source pad to a sink pad; the interface links below join the
    // interface's id to entity ids.
    mLinks.push_back({newId(kLink), sourcePad, procSink, kFixedLink | MEDIA_LNK_FL_DATA_LINK});
    mLinks.push_back({newId(kLink), procSource, sinkPad, kFixedLink | MEDIA_LNK_FL_DATA_LINK});
    mInterface = newId(kInterface);
    mLinks.push_back({newId(kLink), mInterface, source, kFixedLink | MEDIA_LNK_FL_INTERFACE_LINK});
    mLinks.push_back({newId(kLink), mInterface, sink, kFixedLink | MEDIA_LNK_FL_INTERFACE_LINK});
}

int MediaDevice::ioctl(unsigned long request, void* arg) const {
    // This first switch keeps a null argument from every handler. An unknown request gets ENOTTY
    // even when its argument is null.
    switch (request) {
        case MEDIA_IOC_DEVICE_INFO:
        case MEDIA_IOC_G_TOPOLOGY:
        case MEDIA_IOC_ENUM_ENTITIES:
        case MEDIA_IOC_ENUM_LINKS:
        case MEDIA_IOC_SETUP_LINK:
            if (!arg) return EFAULT;
            break;
        default: return ENOTTY;  // no requests: the codec takes no request objects
    }
    switch (request) {
        case MEDIA_IOC_DEVICE_INFO: return deviceInfo(arg);
        case MEDIA_IOC_G_TOPOLOGY: return topology(arg);
        case MEDIA_IOC_ENUM_ENTITIES: return enumEntities(arg);
        case MEDIA_IOC_ENUM_LINKS: return enumLinks(arg);
        // Only MEDIA_IOC_SETUP_LINK can arrive here, as the first switch has turned away the rest.
        default: return setupLink(arg);
    }
}

int MediaDevice::deviceInfo(void* arg) const {
    auto* info = static_cast<media_device_info*>(arg);
    *info = {};
    copyName(info->driver, mDriver);
    copyName(info->model, "kyn-vcodec");
    snprintf(info->bus_info, sizeof(info->bus_info), "platform:kyn-vcodec.%d", mNode);
    // The version of the kernel headers used for the build, not of the running kernel.
    info->media_version = LINUX_VERSION_CODE;
    info->driver_version = LINUX_VERSION_CODE;
    return 0;
}

// A caller can ask twice: first with null pointers to learn the counts (3 entities, 1 interface, 4
// pads, 4 links), then with arrays of that size.
int MediaDevice::topology(void* arg) const {
    auto* t = static_cast<media_v2_topology*>(arg);
    std::vector<media_v2_entity> entities(mEntities.size());
    for (size_t i = 0; i < mEntities.size(); ++i) {
        entities[i] = {};
        entities[i].id = mEntities[i].id;
        copyName(entities[i].name, mEntities[i].name);
        entities[i].function = mEntities[i].function;
    }
    std::vector<media_v2_interface> interfaces(1);
    interfaces[0] = {};
    interfaces[0].id = mInterface;
    interfaces[0].intf_type = MEDIA_INTF_T_V4L_VIDEO;
    // The device numbers let a client find the video node that belongs to this graph; the minor is
    // the node number.
    interfaces[0].devnode.major = kVideoMajor;
    interfaces[0].devnode.minor = static_cast<uint32_t>(mNode);
    std::vector<media_v2_pad> pads(mPads.size());
    for (size_t i = 0; i < mPads.size(); ++i) {
        pads[i] = {};
        pads[i].id = mPads[i].id;
        pads[i].entity_id = mPads[i].entity;
        pads[i].flags = mPads[i].flags;
        pads[i].index = mPads[i].index;
    }
    std::vector<media_v2_link> links(mLinks.size());
    for (size_t i = 0; i < mLinks.size(); ++i) {
        links[i] = {};
        links[i].id = mLinks[i].id;
        links[i].source_id = mLinks[i].source;
        links[i].sink_id = mLinks[i].sink;
        links[i].flags = mLinks[i].flags;
    }
    t->topology_version = 1;  // the graph never changes
    // Each array is filled when the caller gives one, which must have room for it; then all
    // counts are set.
    auto fill = [](uint32_t asked, uint64_t ptr, const auto& items) {
        if (!ptr) return 0;
        // Room for 2 pads when there are 4 gives ENOSPC, and nothing of that array is written.
        if (asked < items.size()) return ENOSPC;
        return copyOut(ptr, items);
    };
    // The first error stops the rest. Arrays before it may already be filled, but the caller's
    // counts are still its own.
    int err = fill(t->num_entities, t->ptr_entities, entities);
    if (!err) err = fill(t->num_interfaces, t->ptr_interfaces, interfaces);
    if (!err) err = fill(t->num_pads, t->ptr_pads, pads);
    if (!err) err = fill(t->num_links, t->ptr_links, links);
    if (err) return err;
    t->num_entities = static_cast<uint32_t>(entities.size());
    t->num_interfaces = static_cast<uint32_t>(interfaces.size());
    t->num_pads = static_cast<uint32_t>(pads.size());
    t->num_links = static_cast<uint32_t>(links.size());
    t->reserved1 = t->reserved2 = t->reserved3 = t->reserved4 = 0;
    return 0;
}

int MediaDevice::enumEntities(void* arg) const {
    auto* d = static_cast<media_entity_desc*>(arg);
    const Entity* found = nullptr;
    // With the NEXT flag the first larger id wins, which needs |mEntities| in rising order. The
    // ids are 1, 3 and 6: NEXT with 0 finds 1, NEXT with 1 finds 3, and NEXT with 6 finds none, so
    // EINVAL ends the walk.
    for (const auto& e : mEntities) {
        const bool match = (d->id & MEDIA_ENT_ID_FLAG_NEXT)
                                   ? e.id > (d->id & ~MEDIA_ENT_ID_FLAG_NEXT)
                                   : e.id == d->id;
        if (match) {
            found = &e;
            break;
        }
    }
    if (!found) return EINVAL;
    *d = {};
    d->id = found->id;
    copyName(d->name, found->name);
    // The older call knows no processing functions: those show as a device node of unknown kind.
    d->type = found->function == MEDIA_ENT_F_IO_V4L ? MEDIA_ENT_F_IO_V4L
                                                    : MEDIA_ENT_T_DEVNODE_UNKNOWN;
    // Only outgoing data links count: the source has 1 pad and 1 link, the codec 2 and 1, the sink
    // 1 and 0. enumLinks() uses the same filter, so these counts give the sizes of its arrays.
    for (const auto& p : mPads) {
        if (p.entity != found->id) continue;
        ++d->pads;
        for (const auto& l : mLinks)
            if (!(l.flags & MEDIA_LNK_FL_LINK_TYPE) && l.source == p.id) ++d->links;
    }
    return 0;
}

// The pointer leads into |mPads| and stays valid because the list does not change after
// construction.
const MediaDevice::Pad* MediaDevice::pad(uint32_t entity, uint32_t index) const {
    for (const auto& p : mPads)
        if (p.entity == entity && p.index == index) return &p;
    return nullptr;
}

int MediaDevice::enumLinks(void* arg) const {
    auto* e = static_cast<media_links_enum*>(arg);
    bool known = false;
    for (const auto& ent : mEntities) known = known || ent.id == e->entity;
    if (!known) return EINVAL;
    // Turns a pad id into the entity and index pair by which this older interface names pads.
    auto describe = [this](uint32_t padId) {
        media_pad_desc d{};
        for (const auto& p : mPads) {
            if (p.id != padId) continue;
            d.entity = p.entity;
            d.index = static_cast<uint16_t>(p.index);
            d.flags = p.flags;
        }
        return d;
    };
    std::vector<media_pad_desc> pads;
    std::vector<media_link_desc> links;
    for (const auto& p : mPads) {
        if (p.entity != e->entity) continue;
        pads.push_back(describe(p.id));
        // The entity's outgoing data links.
        for (const auto& l : mLinks) {
            // The data link type is the zero value of the type bits, so any bit set there means an
            // interface link.
            if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) || l.source != p.id) continue;
            media_link_desc d{};
            d.source = describe(l.source);
            d.sink = describe(l.sink);
            d.flags = l.flags;
            links.push_back(d);
        }
    }
    // Either array may be left out. The request carries no lengths, so the caller must have sized
    // both from enumEntities().
    if (e->pads && copyOut(reinterpret_cast<uintptr_t>(e->pads), pads)) return EFAULT;
    if (e->links && copyOut(reinterpret_cast<uintptr_t>(e->links), links)) return EFAULT;
    memset(e->reserved, 0, sizeof(e->reserved));
    return 0;
}

// Both ends must name existing pads that a data link joins in that direction; swapped ends give
// EINVAL. Setting flags to 0 to disable a link also fails, since the flags must equal the stored
// ones.
int MediaDevice::setupLink(void* arg) const {
    auto* d = static_cast<media_link_desc*>(arg);
    const Pad* source = pad(d->source.entity, d->source.index);
    const Pad* sink = pad(d->sink.entity, d->sink.index);
    if (!source || !sink) return EINVAL;
    for (const auto& l : mLinks) {
        if ((l.flags & MEDIA_LNK_FL_LINK_TYPE) || l.source != source->id || l.sink != sink->id)
            continue;
        memset(d->reserved, 0, sizeof(d->reserved));
        // Every link is fixed: only its own flags may be set again.
        return d->flags == l.flags ? 0 : EINVAL;
    }
    return EINVAL;
}

}  // namespace kyn::vcodec_driver
