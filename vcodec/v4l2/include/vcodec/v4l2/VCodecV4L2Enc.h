// The encoder variant of the V4L2 engine: the driver's encoder-error event, the codec
// configuration delivered as the first bitstream buffer, the end-of-stream input the
// device sends as the stop command, and the cache flags of its buffers.
#pragma once

#include <atomic>

#include <vcodec/v4l2/VCodecV4L2.h>

namespace vcodec::v4l2 {

class VCodecV4L2Enc : public VCodecV4L2 {
public:
    VCodecV4L2Enc(bool isEncoder, bool secure, std::string name);
    ~VCodecV4L2Enc() override;

    std::string name() override { return "VCodecV4L2Enc"; }

protected:
    int initDriver() override;
    int flushOutputBuffer() override;
    void epiloguePushInputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                 std::shared_ptr<v4l2_buffer> dbuf, bool queued) override;
    void epiloguePullOutputBuffer(std::shared_ptr<v4l2_buffer> dbuf,
                                  std::shared_ptr<vcodec::Buffer> buffer) override;
    void setCacheFlag(std::shared_ptr<vcodec::Buffer> buffer,
                      std::shared_ptr<v4l2_buffer> dbuf) override;
    void handleEvent(std::shared_ptr<v4l2_event> event) override;

private:
    void handleEncodeError();

    std::atomic<bool> enc_header_received{false};
    bool codecHasHeaders = true;  // the coded format of this start sends headers first
    bool subscribed = false;      // an earlier start subscribed to the driver's events
};

}  // namespace vcodec::v4l2
