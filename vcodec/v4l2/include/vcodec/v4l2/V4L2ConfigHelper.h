// Base of the V4L2 configuration items: one driver record with configuration values bound
// at byte offsets, sent to the driver and read back in the phases of the item's mask.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <vcodec/ConfigValueHelper.h>
#include <vcodec/v4l2/V4L2Device.h>

namespace vcodec::v4l2 {

enum ConfigPhase : uint32_t {
    PHASE_INIT = 1,        // driver initialisation at start
    PHASE_RUNNING = 2,     // every enqueue and dequeue pass, every flush
    PHASE_SEQUENCE = 4,    // a decoder's sequence change
    PHASE_FRAME_INFO = 8,  // a dequeued buffer carrying the frame-information flag
};

// The |error| of an item and of the configuration set.
enum ConfigError : uint32_t {
    kConfigOk = 0,
    kConfigFailed = 1,  // the driver refused or changed what an item sent
};

class V4L2ConfigHelper : public vcodec::ConfigValueHelper {
public:
    // An owned, zero-filled record of |size| bytes.
    explicit V4L2ConfigHelper(size_t size);
    ~V4L2ConfigHelper() override;

    // Under the item lock: stores the value into the record, then applies it at once
    // (immediate items) or marks the item dirty.
    void setter(vcodec::ConfigValue& value) override;
    // Under the item lock: reads the driver first (immediate items), then copies out.
    void getter(vcodec::ConfigValue& value) override;

    // Default apply: when dirty, queues the bound value under each control id; needs a
    // v4l2_ext_control record. Default read-back: queues the record to be read.
    virtual void updateToDriver();
    virtual void updateFromDriver();

    uint32_t getPhase() const { return phase; }

    std::shared_ptr<V4L2Device> device;
    std::vector<uint32_t> indices;
    bool dirty = false;
    uint32_t phase = PHASE_INIT | PHASE_RUNNING;
    bool immediate = false;
    uint32_t error = kConfigOk;

protected:
    template <typename T>
    T* record() {
        return size() >= sizeof(T) ? reinterpret_cast<T*>(data()) : nullptr;
    }
    // A 32-bit value of the record at |offset|.
    int32_t word(size_t offset) const;
    void setWord(size_t offset, int32_t value);
    std::shared_ptr<v4l2_ext_control> recordAsControl();
    // VIDIOC_S_CTRL {id, value} at once, logged as the items log it; true on success.
    bool sendControl(uint32_t id, int32_t value);
    // One-control VIDIOC_S/G_EXT_CTRLS at once, in the codec class.
    bool exchangeCompound(bool set, uint32_t id, void* payload, uint32_t size);

    // Requests sent at once through the device's wrapper, which writes the only line about
    // them; the item logs what it sent. False on a refusal or without a device.
    // VIDIOC_S_CTRL {id, value}.
    bool setControl(uint32_t id, int32_t value);
    // VIDIOC_S_EXT_CTRLS (|set|) or VIDIOC_G_EXT_CTRLS of |count| controls in the codec class.
    bool exchangeControls(bool set, v4l2_ext_control* controls, uint32_t count);
    // Any other request on its record (VIDIOC_S_PARM, VIDIOC_G_CROP, VIDIOC_S_SELECTION, ...).
    template <long N, typename T>
    bool request(std::shared_ptr<T> record) {
        return device && device->Ioctl<N, T>(std::move(record)) != nullptr;
    }
};

}  // namespace vcodec::v4l2
