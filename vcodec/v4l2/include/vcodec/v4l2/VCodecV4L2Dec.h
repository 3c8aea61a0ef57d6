// The decoder variant of the V4L2 engine: the capture side is set up only once the driver
// has read the stream's headers and reported the picture format; client output buffers go
// back into the capture slots they used before; decoder errors block polling.
#pragma once

#include <atomic>

#include <vcodec/v4l2/BufferSlotMap.h>
#include <vcodec/v4l2/VCodecV4L2.h>

namespace vcodec::v4l2 {

class VCodecV4L2Dec : public VCodecV4L2 {
public:
    VCodecV4L2Dec(bool isEncoder, bool secure, std::string name);
    ~VCodecV4L2Dec() override;

    std::string name() override { return "VCodecV4L2Dec"; }
    void Reset() override;

protected:
    int initDriver() override;
    int pushOutputBuffer() override;
    int dequeOutputBuffer() override;
    void epiloguePushInputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                 std::shared_ptr<v4l2_buffer> dbuf, bool queued) override;
    void epiloguePushOutputBuffer(std::shared_ptr<vcodec::Buffer> buffer,
                                  std::shared_ptr<v4l2_buffer> dbuf, bool queued) override;
    void setCacheFlag(std::shared_ptr<vcodec::Buffer> buffer,
                      std::shared_ptr<v4l2_buffer> dbuf) override;
    void handleEvent(std::shared_ptr<v4l2_event> event) override;

    // Tasks on the process thread.
    void doReset(bool notify);
    void handleResolutionChange();
    void handleDecodeError();

    BufferSlotMap<unsigned long, unsigned int> slotMap;
    std::atomic<bool> formatReturned{false};

private:
    // The capture slot for |buffer|, or -1 (busy: |busy| set, or none free).
    int slotFor(const std::shared_ptr<vcodec::Buffer>& buffer, bool* busy);
};

}  // namespace vcodec::v4l2
