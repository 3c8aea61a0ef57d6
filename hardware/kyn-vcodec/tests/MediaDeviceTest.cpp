// A codec node's media device, as clients find and read it: through the node's sysfs
// device directory, then the media controller's requests.
#include <dirent.h>
#include <fcntl.h>
#include <linux/media.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kynvcodec/StandInDriver.h>

using kyn::vcodec_driver::Driver;
using kyn::vcodec_driver::NodeSpec;

namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

std::vector<std::string> listing(const char* path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path);
    if (!dir) return {"<none>"};
    while (dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
    return names;
}

class MediaDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Driver::get().reset();
        Driver::get().setNodes({{0, "kyn-vcodec-enc", NodeSpec::Fault::None},
                                {1, "kyn-vcodec-dec", NodeSpec::Fault::None},
                                {2, "kyn-dmabuf", NodeSpec::Fault::None}});
    }
    void TearDown() override { Driver::get().reset(); }
};

// The codec nodes have one each, found beside the node as the kernel shows it; others none.
TEST_F(MediaDeviceTest, CodecNodesLeadToTheirMediaDevice) {
    EXPECT_EQ(std::vector<std::string>{"media0"}, listing("/sys/dev/char/81:0/device"));
    EXPECT_EQ(std::vector<std::string>{"media1"}, listing("/sys/class/video4linux/video1/device"));
    EXPECT_EQ(std::vector<std::string>{"<none>"}, listing("/sys/dev/char/81:2/device"));
    const auto node = listing("/sys/dev/char/81:0");
    EXPECT_NE(node.end(), std::find(node.begin(), node.end(), "uevent"));
    EXPECT_NE(node.end(), std::find(node.begin(), node.end(), "device"));

    struct stat st {};
    ASSERT_EQ(0, stat("/dev/media0", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(0u, minor(st.st_rdev));
    EXPECT_NE(81u, major(st.st_rdev));
    EXPECT_EQ(-1, open("/dev/media2", O_RDWR));  // the exporter has none
    EXPECT_EQ(ENOENT, errno);

    const int video = open("/dev/video1", O_RDWR | O_NONBLOCK);
    const int media = open("/dev/media1", O_RDWR);
    ASSERT_GE(video, 0);
    ASSERT_GE(media, 0);
    v4l2_capability cap{};
    ASSERT_EQ(0, xioctl(video, VIDIOC_QUERYCAP, &cap));
    media_device_info info{};
    ASSERT_EQ(0, xioctl(media, MEDIA_IOC_DEVICE_INFO, &info));
    EXPECT_STREQ(reinterpret_cast<char*>(cap.bus_info), info.bus_info);  // how a client pairs them
    EXPECT_STREQ("kyn-vcodec-dec", info.driver);
    ASSERT_EQ(0, fstat(media, &st));
    EXPECT_EQ(1u, minor(st.st_rdev));
    int requestFd = -1;
    EXPECT_EQ(ENOTTY, xioctl(media, MEDIA_IOC_REQUEST_ALLOC, &requestFd));  // no request objects
    close(media);
    close(video);
}

// The graph: OUTPUT queue entity -> codec -> CAPTURE queue entity, fixed data links, the
// video node as the interface of both queue entities. Arrays are filled only when they fit,
// and memory a caller cannot write gives EFAULT, not a fault.
TEST_F(MediaDeviceTest, TopologyOfAMemoryToMemoryCodec) {
    const int media = open("/dev/media0", O_RDWR);
    ASSERT_GE(media, 0);
    media_v2_topology t{};
    ASSERT_EQ(0, xioctl(media, MEDIA_IOC_G_TOPOLOGY, &t));
    EXPECT_EQ(3u, t.num_entities);
    EXPECT_EQ(1u, t.num_interfaces);
    EXPECT_EQ(4u, t.num_pads);
    EXPECT_EQ(4u, t.num_links);

    std::vector<media_v2_entity> entities(3);
    std::vector<media_v2_interface> interfaces(1);
    std::vector<media_v2_pad> pads(4);
    std::vector<media_v2_link> links(4);
    t.ptr_entities = reinterpret_cast<uintptr_t>(entities.data());
    t.ptr_interfaces = reinterpret_cast<uintptr_t>(interfaces.data());
    t.ptr_pads = reinterpret_cast<uintptr_t>(pads.data());
    t.ptr_links = reinterpret_cast<uintptr_t>(links.data());
    t.num_pads = 3;
    EXPECT_EQ(ENOSPC, xioctl(media, MEDIA_IOC_G_TOPOLOGY, &t));
    t.num_pads = 4;
    ASSERT_EQ(0, xioctl(media, MEDIA_IOC_G_TOPOLOGY, &t));
    EXPECT_STREQ("kyn-vcodec-enc-source", entities[0].name);
    EXPECT_EQ(static_cast<uint32_t>(MEDIA_ENT_F_IO_V4L), entities[0].function);
    EXPECT_EQ(static_cast<uint32_t>(MEDIA_ENT_F_PROC_VIDEO_ENCODER), entities[1].function);
    EXPECT_EQ(static_cast<uint32_t>(MEDIA_INTF_T_V4L_VIDEO), interfaces[0].intf_type);
    EXPECT_EQ(81u, interfaces[0].devnode.major);
    EXPECT_EQ(0u, interfaces[0].devnode.minor);
    // Data links join pads; interface links join the interface to the queue entities.
    EXPECT_EQ(pads[0].id, links[0].source_id);
    EXPECT_EQ(pads[1].id, links[0].sink_id);
    EXPECT_EQ(pads[2].id, links[1].source_id);
    EXPECT_EQ(pads[3].id, links[1].sink_id);
    for (int i : {2, 3}) {
        EXPECT_EQ(static_cast<uint32_t>(MEDIA_LNK_FL_INTERFACE_LINK),
                  links[i].flags & MEDIA_LNK_FL_LINK_TYPE);
        EXPECT_EQ(interfaces[0].id, links[i].source_id);
    }
    EXPECT_EQ(entities[0].id, links[2].sink_id);
    EXPECT_EQ(entities[2].id, links[3].sink_id);

    void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, readOnly);
    t.ptr_links = reinterpret_cast<uintptr_t>(readOnly);
    EXPECT_EQ(EFAULT, xioctl(media, MEDIA_IOC_G_TOPOLOGY, &t));
    munmap(readOnly, 4096);
    close(media);
}

// The older requests walk the same graph: entities in id order (the codec shown as a device
// node of unknown kind), each entity's pads and outgoing data links; the fixed links take
// only their own flags.
TEST_F(MediaDeviceTest, EntitiesLinksAndFixedLinks) {
    const int media = open("/dev/media1", O_RDWR);
    ASSERT_GE(media, 0);
    std::vector<media_entity_desc> found;
    media_entity_desc d{};
    d.id = MEDIA_ENT_ID_FLAG_NEXT;
    while (xioctl(media, MEDIA_IOC_ENUM_ENTITIES, &d) == 0) {
        found.push_back(d);
        d.id |= MEDIA_ENT_ID_FLAG_NEXT;
    }
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ(static_cast<uint32_t>(MEDIA_ENT_T_DEVNODE_UNKNOWN), found[1].type);
    EXPECT_EQ((std::vector<int>{1, 2, 1}),
              (std::vector<int>{found[0].pads, found[1].pads, found[2].pads}));
    EXPECT_EQ((std::vector<int>{1, 1, 0}),
              (std::vector<int>{found[0].links, found[1].links, found[2].links}));
    d = {};
    d.id = found[1].id;
    ASSERT_EQ(0, xioctl(media, MEDIA_IOC_ENUM_ENTITIES, &d));
    EXPECT_STREQ("kyn-vcodec-dec-proc", d.name);

    media_pad_desc pads[2]{};
    media_link_desc links[1]{};
    media_links_enum e{};
    e.entity = found[1].id;
    e.pads = pads;
    e.links = links;
    ASSERT_EQ(0, xioctl(media, MEDIA_IOC_ENUM_LINKS, &e));
    EXPECT_EQ(static_cast<uint32_t>(MEDIA_PAD_FL_SINK), pads[0].flags);
    EXPECT_EQ(static_cast<uint32_t>(MEDIA_PAD_FL_SOURCE), pads[1].flags);
    EXPECT_EQ(found[1].id, links[0].source.entity);
    EXPECT_EQ(found[2].id, links[0].sink.entity);
    e.entity = 0x999;
    EXPECT_EQ(EINVAL, xioctl(media, MEDIA_IOC_ENUM_LINKS, &e));

    media_link_desc setup = links[0];
    EXPECT_EQ(0, xioctl(media, MEDIA_IOC_SETUP_LINK, &setup));
    setup.flags &= ~MEDIA_LNK_FL_ENABLED;
    EXPECT_EQ(EINVAL, xioctl(media, MEDIA_IOC_SETUP_LINK, &setup));
    setup = links[0];
    setup.sink.index = 5;  // no such pad
    EXPECT_EQ(EINVAL, xioctl(media, MEDIA_IOC_SETUP_LINK, &setup));
    close(media);
}

}  // namespace
