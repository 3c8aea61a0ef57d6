// The media controller a memory-to-memory codec driver registers beside its video node
// (/dev/mediaN beside /dev/videoN): a source entity for the OUTPUT queue, the codec as a
// processing entity (encoder or decoder) and a sink entity for the CAPTURE queue, joined by
// fixed data links, with the video node as the interface of both queue entities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyn::vcodec_driver {

class MediaDevice {
public:
    // The graph of video node |node| whose driver is named |driver|.
    MediaDevice(int node, const std::string& driver, bool decoder);

    int node() const { return mNode; }
    // Answers one ioctl of the media device; 0 or an errno.
    int ioctl(unsigned long request, void* arg) const;

private:
    struct Entity {
        uint32_t id;
        std::string name;
        uint32_t function;
    };
    struct Pad {
        uint32_t id;
        uint32_t entity;  // its entity's id
        uint32_t index;   // among its entity's pads
        uint32_t flags;
    };
    struct Link {
        uint32_t id;
        uint32_t source;  // a pad's id, or the interface's for an interface link
        uint32_t sink;    // a pad's id, or an entity's for an interface link
        uint32_t flags;
    };

    int deviceInfo(void* arg) const;
    int topology(void* arg) const;
    int enumEntities(void* arg) const;
    int enumLinks(void* arg) const;
    int setupLink(void* arg) const;
    const Pad* pad(uint32_t entity, uint32_t index) const;
    uint32_t newId(uint32_t type) { return type << 24 | ++mLastId; }

    int mNode;
    std::string mDriver;
    uint32_t mLastId = 0;
    std::vector<Entity> mEntities;
    std::vector<Pad> mPads;
    std::vector<Link> mLinks;
    uint32_t mInterface = 0;
};

// Whether a video node of |driver| has a media device: the codec nodes have.
bool hasMediaDevice(const std::string& driver);

}  // namespace kyn::vcodec_driver
