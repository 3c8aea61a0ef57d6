// The V4L2 engine's only way to the kernel codec driver: finds the node by driver name,
// owns its descriptor and a poll-interrupt eventfd, and issues every request.
//
// Threads: the engine's process thread makes every call except DevicePoll (the poll
// thread) and the request wrappers that configuration items use from component threads;
// those touch only the node descriptor and the record they are given.
#pragma once

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vcodec/Logger.h>
#include <vcodec/v4l2/Fd.h>

namespace vcodec::v4l2 {

using PollResult = std::shared_ptr<std::pair<int, bool>>;
// A queried buffer record (owning its plane array) and a non-owning handle to the planes.
using QueryBufferRet =
        std::shared_ptr<std::pair<std::shared_ptr<v4l2_buffer>, std::shared_ptr<v4l2_plane>>>;

// Every plane array holds as many planes as V4L2 allows, so no driver answer can write past it.
constexpr unsigned int kPlaneArraySize = VIDEO_MAX_PLANES;

class V4L2Device : public vcodec::LoggerInstance {
public:
    // No slot free, or no buffer queued.
    static constexpr int kNoIndex = -1;

    template <long N>
    struct ioctl_ident {};

    V4L2Device(const char* driver_name, bool isEncoder, std::string name);
    ~V4L2Device() override;

    virtual bool DeviceOpen();
    virtual bool DeviceClose();
    // Waits up to 5000 ms. first: 0 time-out or interrupt, < 0 failure, else the
    // ready bits (POLLIN, POLLOUT); second: a driver event is pending.
    virtual PollResult DevicePoll();
    virtual void PollSetInterrupt();
    virtual void PollClearInterrupt();
    virtual void DeviceStreamOn(bool input, bool output);
    virtual void DeviceStreamOff(bool input, bool output);
    virtual QueryBufferRet queryInputBuffer(int index);
    virtual QueryBufferRet queryOutputBuffer(int index);
    virtual void setInputSlotCount(int count);
    virtual void setOutputSlotCount(int count);
    virtual void resetInputSlotCount();
    virtual void resetOutputSlotCount();
    virtual int getSuggestedInputSlotCount();
    virtual int getSuggestedOutputSlotCount();
    virtual std::shared_ptr<v4l2_format> setInputFormat(std::shared_ptr<v4l2_format> format);
    virtual std::shared_ptr<v4l2_format> setOutputFormat(std::shared_ptr<v4l2_format> format);
    virtual std::shared_ptr<v4l2_format> getInputFormat(std::shared_ptr<v4l2_format> format);
    virtual std::shared_ptr<v4l2_format> getOutputFormat(std::shared_ptr<v4l2_format> format);
    // A free slot of the queue, or kNoIndex.
    virtual int getAvailableInputSlot();
    virtual int getAvailableOutputSlot();
    virtual size_t getAvailableInputSlotSize();
    virtual size_t getAvailableOutputSlotSize();
    virtual bool isInputSlotAvailable(int index);
    virtual bool isOutputSlotAvailable(int index);
    // The record's index, or kNoIndex (also for an end of stream sent as the stop command).
    virtual int EnqueBuffer(std::shared_ptr<v4l2_buffer> buffer);
    // The queue's reusable dequeue record: valid until the next dequeue of that queue.
    virtual std::shared_ptr<v4l2_buffer> DequeInputBuffer();
    virtual std::shared_ptr<v4l2_buffer> DequeOutputBuffer();
    virtual std::shared_ptr<v4l2_event> DequeEvent();
    virtual void setExtControl(std::shared_ptr<v4l2_ext_control> ctrl);
    virtual void getExtControl(std::shared_ptr<v4l2_ext_control> ctrl);
    // Send or read the queued controls one by one; the number the driver refused.
    virtual int DeviceSubmitExtControls();
    virtual int DeviceQueryExtControls();
    virtual std::shared_ptr<v4l2_frmsizeenum> getFrameSizeEnum(unsigned int pixelformat);
    virtual std::shared_ptr<std::vector<std::shared_ptr<v4l2_fmtdesc>>> getFormatEnum(bool input,
                                                                                      bool output);
    virtual void sendStartCommand();
    virtual void sendStopCommand();
    virtual bool getPrependHeaderToIdr();
    virtual void setPrependHeaderToIdr(bool b);

    std::pair<bool, bool> getDeviceStreamStatus() const;
    // Start and stop commands the driver refused since the last call (a refused stop command
    // means the stream's last buffer never comes).
    int takeFailedCommands();
    // A command waits for both queues to stream.
    bool hasPendingCommands() const;
    // Frees the buffers a queue that does not stream may still hold in the driver, because
    // an earlier request to free them was refused.
    void releaseHeldBuffers();

    // Request wrappers: the record on success (a fresh zeroed one when given none), else
    // an empty pointer; cIoctl returns the system call's result.
    template <long N, typename T>
    std::shared_ptr<T> Ioctl(std::shared_ptr<T> record = nullptr) {
        mLogger.at(vcodec::DEBUG_LEVEL_DEBUG) << "(int)*dev_fd: " << devFd() << ", " << std::hex
                                              << "I: " << N << ", " << std::endl;
        return _Ioctl(record, static_cast<ioctl_ident<N>*>(nullptr));
    }
    template <long N, typename T>
    std::shared_ptr<T> _Ioctl(std::shared_ptr<T> record, ioctl_ident<N>*) {
        if (!record) record = std::make_shared<T>();
        if (::ioctl(devFd(), static_cast<unsigned long>(N), record.get()) != 0) return nullptr;
        return record;
    }
    template <long N, typename T>
    int cIoctl(std::shared_ptr<T> record) {
        mLogger.at(vcodec::DEBUG_LEVEL_DEBUG) << "(int)*dev_fd: " << devFd() << ", "
                                              << "I: " << N << ", " << std::endl;
        return ::ioctl(devFd(), static_cast<unsigned long>(N), record.get());
    }

    uint32_t DQBUFInputRetryCount = 0;
    uint32_t DQBUFOutputRetryCount = 0;
    bool isEncoder;
    std::string name;

    const uint32_t inputBufferType = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
    const uint32_t outputBufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

private:
    int devFd() const { return dev_fd ? dev_fd->get() : -1; }
    std::shared_ptr<v4l2_buffer> dequeue(std::vector<int>& indices, uint32_t type, uint32_t memory,
                                         uint32_t planes, std::shared_ptr<v4l2_buffer>& record,
                                         std::shared_ptr<v4l2_plane>& planeArray);
    QueryBufferRet queryBuffer(int index, uint32_t type, uint32_t memory, uint32_t planes);
    int setSlotCount(int count, uint32_t type, uint32_t memory);
    int getSuggestedSlotCount(uint32_t id);
    void resetSlots(int& count, std::vector<int>& indices, uint32_t type, uint32_t memory,
                    bool streaming);
    int exchangeControls(std::vector<std::shared_ptr<v4l2_ext_control>>& queue, bool set);
    void dumpFormat(const char* title, const std::shared_ptr<v4l2_format>& format);
    void deferOrRun(void (V4L2Device::*command)(), bool encoderCmd, uint32_t cmd);

    std::shared_ptr<Fd> dev_fd;
    std::shared_ptr<Fd> interrupt_poll_fd;
    const char* driver_name;
    std::pair<uint32_t, uint32_t> streamon_status{0, 0};
    const uint32_t inputMemoryType = V4L2_MEMORY_DMABUF;
    const uint32_t outputMemoryType = V4L2_MEMORY_DMABUF;
    uint32_t inputPlaneCount = 1;
    uint32_t outputPlaneCount = 1;
    std::vector<std::function<void()>> pendingCommands;
    int failedCommands = 0;
    bool inputBuffersHeld = false;  // the driver granted buffers that were not freed since
    bool outputBuffersHeld = false;
    std::vector<int> input_indices;
    std::vector<int> output_indices;
    int inputSlotCount = 0;
    int outputSlotCount = 0;
    std::vector<std::shared_ptr<v4l2_ext_control>> set_ext_ctrls;
    std::vector<std::shared_ptr<v4l2_ext_control>> get_ext_ctrls;
    bool prependHeaderToIdr = false;
    std::shared_ptr<v4l2_buffer> inputDequeueBuffer;
    std::shared_ptr<v4l2_plane> inputDequeuePlanes;
    std::shared_ptr<v4l2_buffer> outputDequeueBuffer;
    std::shared_ptr<v4l2_plane> outputDequeuePlanes;
};

}  // namespace vcodec::v4l2
