/*
 * Moves a record of bytes between configuration values and driver parameters. A setter that is not
 * immediate marks the record dirty for a later updateToDriver, while an immediate getter refreshes
 * the record from the driver before reading it. The two update methods take no lock themselves, so
 * their callers hold the item's recursive one.
 */
#include <vcodec/proprietary/ProprietaryConfigHelper.h>

#include <vcodec/Log.h>

namespace vcodec::proprietary {

// The buffer is 8 zeroed bytes whatever the size. On a little-endian machine, value 0x0102 with
// size 4 gives 02 01 and then zeros; a size of 12 is cut to 8.
std::shared_ptr<uint8_t> makeParam(uint64_t value, size_t size) {
    auto param = std::shared_ptr<uint8_t>(new uint8_t[8](), std::default_delete<uint8_t[]>());
    std::memcpy(param.get(), &value, size < 8 ? size : 8);
    return param;
}

ProprietaryConfigHelper::ProprietaryConfigHelper(size_t recordSize)
    : ConfigValueHelper(static_cast<uint8_t*>(nullptr), recordSize) {
    mLogger.setTag("ProprietaryConfigHelper");
}

ProprietaryConfigHelper::~ProprietaryConfigHelper() {
    stopListening();
    device.reset();
}

void ProprietaryConfigHelper::setter(ConfigValue& value) {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(lock());
    ConfigValueHelper::setter(value);
    if (immediate) {
        updateToDriver();
        dirty = false;
    } else {
        dirty = true;
    }
}

void ProprietaryConfigHelper::getter(ConfigValue& value) {
    VLOG_SCOPE();
    std::lock_guard<std::recursive_mutex> guard(lock());
    if (immediate) updateFromDriver();
    ConfigValueHelper::getter(value);
}

void ProprietaryConfigHelper::updateToDriver() {
    if (!dirty) {
        VLOGD << "Not dirty!! Not going to update to driver" << std::endl;
        return;
    }
    if (data() && device) {
        // One record is sent under several types, through the overload that picks the encoder or
        // decoder form.
        for (uint32_t type : indices) {
            device->SetParam(static_cast<unsigned long>(type), record());
            VLOGD << "ProprietaryConfigHelper::updateToDriver "
                  << "indices.size(): " << indices.size() << ", "
                  << "id: " << type << ", " << std::endl;
        }
    }
    dirty = false;
}

void ProprietaryConfigHelper::updateFromDriver() {
    if (!data() || !device || indices.empty()) return;
    for (uint32_t type : indices) {
        device->GetParam(static_cast<unsigned long>(type), record());
        VLOGD << "ProprietaryConfigHelper::updateToDriver "
              << "indices.size(): " << indices.size() << ", "
              << "id: " << type << ", " << std::endl;
    }
}

}  // namespace vcodec::proprietary
