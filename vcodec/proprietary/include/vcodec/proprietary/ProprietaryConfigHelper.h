// Base of the driver-library parameter items: one owned record, bound values at byte offsets, a
// phase mask saying when the configuration set visits the item, and the generic apply/read-back
// through the parameter types in |indices|.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <vcodec/ConfigValueHelper.h>
#include <vcodec/proprietary/ProprietaryDevice.h>

namespace vcodec::proprietary {

class ProprietaryConfigHelper : public ConfigValueHelper {
public:
    explicit ProprietaryConfigHelper(size_t recordSize);
    ~ProprietaryConfigHelper() override;

    // Copies the value into the record; an immediate item applies it at once.
    void setter(ConfigValue& value) override;
    // An immediate item reads back first; then the record's bytes go into the value.
    void getter(ConfigValue& value) override;
    // Generic forms: set/get each type of |indices| with the record (apply only when dirty).
    virtual void updateToDriver();
    virtual void updateFromDriver();

    uint32_t getPhase() const { return phase; }
    // The record, handed to the device without giving it ownership.
    std::shared_ptr<uint8_t> record() {
        return std::shared_ptr<uint8_t>(data(), [](uint8_t*) {});
    }
    uint32_t u32At(size_t offset) const {
        uint32_t value = 0;
        std::memcpy(&value, data() + offset, sizeof(value));
        return value;
    }
    uint64_t u64At(size_t offset) const {
        uint64_t value = 0;
        std::memcpy(&value, data() + offset, sizeof(value));
        return value;
    }
    void setU32At(size_t offset, uint32_t value) {
        std::memcpy(data() + offset, &value, sizeof(value));
    }
    bool encoderDevice() const { return device && device->isEncoder(); }
    bool decoderDevice() const { return device && !device->isEncoder(); }

    std::shared_ptr<ProprietaryDevice> device;
    std::vector<uint32_t> indices;
    bool dirty = false;
    uint32_t phase = 3;
    bool immediate = false;
};

// A small value record (u32 or u64) to send with SetParam.
std::shared_ptr<uint8_t> makeParam(uint64_t value, size_t size);

}  // namespace vcodec::proprietary
