// The exporter personality of a node (driver name "kyn-dmabuf"): a multi-planar capture
// device whose MMAP buffers hold pictures and are exported as dma-bufs, as a camera or a
// test-pattern device hands them to a codec. It codes nothing; clients that test dma-buf
// import into the codec nodes take their buffers from it.
#pragma once

#include <linux/videodev2.h>

namespace kyn::vcodec_driver {

class NodeContext;

constexpr char kExporterDriverName[] = "kyn-dmabuf";

class ExporterSide {
public:
    explicit ExporterSide(NodeContext& node);

    // True when the exporter answers |request| itself, with its answer (0 or an errno) in
    // |*err|; false for the buffer requests of its capture queue, which the node answers.
    bool ioctl(unsigned long request, void* arg, int* err);

private:
    int format(unsigned long request, v4l2_format* f);

    NodeContext& mNode;
};

}  // namespace kyn::vcodec_driver
