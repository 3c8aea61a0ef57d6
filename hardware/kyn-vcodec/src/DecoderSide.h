// The decoder personality of a node (driver name "kyn-vcodec-dec"): coded units on the
// OUTPUT queue, pictures on the CAPTURE queue. The node keeps its queues, buffers and
// controls; this side answers the requests in which a decoder differs from an encoder and
// decodes on the driver's thread. It runs under the driver state's lock, like the node.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "DecodeSession.h"

namespace kyn::vcodec_driver {

class NodeContext;

class DecoderSide {
public:
    explicit DecoderSide(NodeContext& node);
    ~DecoderSide();

    // True when the decoder answers |request| itself, with its answer (0 or an errno) in |*err|.
    bool ioctl(unsigned long request, void* arg, int* err);
    short readiness(short requested) const;
    // Decodes what the queues allow; on the driver's thread.
    void run();
    // A queue started or stopped streaming.
    void streamChanged(uint32_t type, bool on);
    // Queues |type| if a client subscribed to it (the decoder's error and no-header events).
    void raise(uint32_t type);

private:
    int enumFormat(v4l2_fmtdesc* d) const;
    int tryFormat(v4l2_format* f) const;
    int setFormat(v4l2_format* f);
    int subscribe(const v4l2_event_subscription* s);
    int command(v4l2_decoder_cmd* c, bool apply);
    int crop(v4l2_crop* c) const;
    bool subscribed(uint32_t type) const;
    void decodeInput(uint32_t index);
    // Hands decoded pictures to capture buffers; false when it must wait for the client.
    bool deliver();
    void finishPicture(uint32_t index, const DecodedFrame* frame, uint32_t flags);
    void sourceChange(uint32_t width, uint32_t height);

    NodeContext& mNode;
    std::unique_ptr<DecodeSession> mSession;
    std::deque<DecodedFrame> mFrames;  // decoded, waiting for capture buffers
    uint32_t mWidth = 0;               // the coded size last reported, 0 before the headers
    uint32_t mHeight = 0;
    bool mAwaitCapture = false;  // a new size was reported: the capture queue must restart
    bool mStopPending = false;   // the stop command: drain once the inputs are decoded
    bool mEndPending = false;    // drained: the next capture buffer ends the stream
};

}  // namespace kyn::vcodec_driver
