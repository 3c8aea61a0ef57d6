/*
 * Keeps a config item's values in a byte record that can double as a driver control, and moves
 * that record to and from the device. A config write arrives in setter, which stores it and may
 * just mark the item dirty; updateToDriver sends it later. A config read arrives in getter, which
 * refreshes immediate items from the driver first. These two take the lock, while the update
 * methods leave locking to their caller.
 */
#include <vcodec/v4l2/V4L2ConfigHelper.h>

#include <cstring>
#include <mutex>

#include <vcodec/Log.h>

namespace vcodec::v4l2 {

V4L2ConfigHelper::V4L2ConfigHelper(size_t size)
    : vcodec::ConfigValueHelper(static_cast<uint8_t*>(nullptr), size) {
    mLogger.setTag("V4L2ConfigHelper");
}

V4L2ConfigHelper::~V4L2ConfigHelper() {
    // Our setter and getter are overridden: stop listening before this part goes.
    stopListening();
}

void V4L2ConfigHelper::setter(vcodec::ConfigValue& value) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    vcodec::ConfigValueHelper::setter(value);
    // A value that is not bound to this item leaves the dirty flag as it was.
    if (!isBound(value.name())) return;
    if (immediate) {
        updateToDriver();
        dirty = false;
    } else {
        dirty = true;
    }
}

void V4L2ConfigHelper::getter(vcodec::ConfigValue& value) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    if (immediate) updateFromDriver();
    vcodec::ConfigValueHelper::getter(value);
}

// Copies bytes because the offset need not be aligned. A word that does not fit gives 0: in an
// 8-byte record offset 4 works and offset 5 does not.
int32_t V4L2ConfigHelper::word(size_t offset) const {
    int32_t v = 0;
    if (offset + sizeof(v) <= size()) memcpy(&v, data() + offset, sizeof(v));
    return v;
}

void V4L2ConfigHelper::setWord(size_t offset, int32_t value) {
    if (offset + sizeof(value) <= size()) memcpy(data() + offset, &value, sizeof(value));
}

// The result shares ownership with mStorage, so the bytes outlive this item if the control is
// still held. Records shorter than a v4l2_ext_control give null.
std::shared_ptr<v4l2_ext_control> V4L2ConfigHelper::recordAsControl() {
    if (size() < sizeof(v4l2_ext_control)) return nullptr;
    return std::shared_ptr<v4l2_ext_control>(mStorage, reinterpret_cast<v4l2_ext_control*>(data()));
}

void V4L2ConfigHelper::updateToDriver() {
    if (!dirty) {
        VLOGD << "Not dirty!! Not going to update to driver" << std::endl;
        return;
    }
    auto own = recordAsControl();
    if (!own) return;
    for (size_t i = 0; i < indices.size(); ++i) {
        std::shared_ptr<v4l2_ext_control> ctrl = own;
        if (i == 0) {
            own->id = indices[0];
        } else {
            // Further ids get a fresh control with the same value, so the item's own record keeps
            // the first id.
            ctrl = std::make_shared<v4l2_ext_control>();
            ctrl->id = indices[i];
            ctrl->value = own->value;
        }
        VLOGD << "V4L2ConfigHelper::updateToDriver "
              << "indices.size(): " << indices.size() << ", "
              << "ctrl->id: " << ctrl->id << ", "
              << "ctrl->value: " << ctrl->value << ", " << std::endl;
        if (device) device->setExtControl(ctrl);
    }
    dirty = false;
}

void V4L2ConfigHelper::updateFromDriver() {
    auto own = recordAsControl();
    // Only a control record with a control id can be read back as one.
    if (!own || indices.empty()) return;
    // Writing goes to every id, but reading back uses the first one only.
    own->id = indices.front();
    VLOGD << "V4L2ConfigHelper::updateFromDriver "
          << "indices.size(): " << indices.size() << ", "
          << "ctrl->id: " << own->id << ", "
          << "ctrl->value: " << own->value << ", " << std::endl;
    if (device) device->getExtControl(own);
}

bool V4L2ConfigHelper::sendControl(uint32_t id, int32_t value) {
    const bool ok = setControl(id, value);
    VLOGD << "updateToDriver "
          << "ctrl->id: " << id << ", "
          << "ctrl->value: " << value << ", " << std::endl;
    return ok;
}

bool V4L2ConfigHelper::exchangeCompound(bool set, uint32_t id, void* payload,
                                        uint32_t payloadSize) {
    // The control lives on this stack frame and the payload belongs to the caller, so both must
    // stay valid until the request returns.
    v4l2_ext_control ctrl{};
    ctrl.id = id;
    ctrl.size = payloadSize;
    ctrl.ptr = payload;
    return exchangeControls(set, &ctrl, 1);
}

bool V4L2ConfigHelper::setControl(uint32_t id, int32_t value) {
    auto ctrl = std::make_shared<v4l2_control>();
    ctrl->id = id;
    ctrl->value = value;
    return request<VIDIOC_S_CTRL>(ctrl);
}

bool V4L2ConfigHelper::exchangeControls(bool set, v4l2_ext_control* controls, uint32_t count) {
    auto list = std::make_shared<v4l2_ext_controls>();
    // V4L2 expects the controls in such a list to belong to the class named here.
    list->which = V4L2_CTRL_CLASS_CODEC;
    list->count = count;
    list->controls = controls;
    return set ? request<VIDIOC_S_EXT_CTRLS>(list) : request<VIDIOC_G_EXT_CTRLS>(list);
}

}  // namespace vcodec::v4l2
