// The control side of a node: queries, reads and writes of single and extended controls,
// with the checks of the kernel's control framework.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vcodec/v4l2/KynVideoDev.h>

#include "ControlTable.h"
#include "DriverState.h"
#include "NodeContext.h"

namespace kyn::vcodec_driver {
namespace {

// Either flag turns a queried id into a request for the next control; queryControl masks both off
// to get the id the walk starts from.
constexpr uint32_t kNextFlags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;

bool writeOnly(const ControlInfo& info) { return info.flags & V4L2_CTRL_FLAG_WRITE_ONLY; }
bool readOnly(const ControlInfo& info) { return info.flags & V4L2_CTRL_FLAG_READ_ONLY; }

}  // namespace

int NodeContext::queryControl(unsigned long request, void* arg) const {
    if (request == VIDIOC_QUERYMENU) {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        const ControlInfo* info = findControl(m->id);
        return info ? menuEntry(*info, m) : EINVAL;
    }
    // The id sits in a different struct for each request. Whatever is neither QUERYMENU nor
    // QUERYCTRL is read as a v4l2_query_ext_ctrl, so the caller must pass only these three
    // requests.
    uint32_t* idField = request == VIDIOC_QUERYCTRL ? &static_cast<v4l2_queryctrl*>(arg)->id
                                                    : &static_cast<v4l2_query_ext_ctrl*>(arg)->id;
    const uint32_t id = *idField;
    const ControlInfo* info = nullptr;
    if (id & kNextFlags) {
        // Each flag walks its kind of control: values, compound ones, or both.
        const bool compound = id & V4L2_CTRL_FLAG_NEXT_COMPOUND;
        const bool values = id & V4L2_CTRL_FLAG_NEXT_CTRL;
        const uint32_t from = id & ~kNextFlags;
        // With NEXT_CTRL alone, payload controls are stepped over; with both flags, the first
        // control found is taken. Running off the end leaves info null, and the EINVAL that
        // follows is how a client learns its enumeration is done.
        for (info = nextControl(from, true); info; info = nextControl(info->id, true))
            if (info->isPayload() ? compound : values) break;
    } else {
        info = findControl(id);
    }
    if (!info) return EINVAL;
    if (request == VIDIOC_QUERYCTRL) {
        describe(*info, static_cast<v4l2_queryctrl*>(arg));
    } else {
        describe(*info, static_cast<v4l2_query_ext_ctrl*>(arg));
    }
    return 0;
}

// The two minimum buffer counts are read from the driver state at each call, so a value in
// mControls would not show for them. Other controls go through control() with the table default as
// fallback.
int32_t NodeContext::controlValue(const ControlInfo& info) const {
    if (info.id == V4L2_CID_MIN_BUFFERS_FOR_OUTPUT) return mState.minInputBuffers;
    if (info.id == V4L2_CID_MIN_BUFFERS_FOR_CAPTURE) return mState.minOutputBuffers;
    return control(info.id, static_cast<int32_t>(info.defaultValue));
}

int NodeContext::getControl(v4l2_control* c) {
    const ControlInfo* info = findControl(c->id);
    // A payload does not fit the 32-bit value of this older request, so such controls answer
    // EINVAL here and are reached through extControls.
    if (!info || info->isPayload()) return EINVAL;
    if (writeOnly(*info)) return EACCES;
    c->value = controlValue(*info);
    return 0;
}

int NodeContext::setControl(v4l2_control* c) {
    // Recorded ahead of the checks, so that a refused or unknown control still leaves a trace.
    recordSent(VIDIOC_S_CTRL, c->id, c->value, nullptr, 0);
    const ControlInfo* info = findControl(c->id);
    if (!info || info->isPayload()) return EINVAL;
    if (readOnly(*info)) return EACCES;
    int64_t value = c->value;
    if (const int err = validateValue(*info, &value)) return err;
    // validateValue works on the value through a pointer; what it leaves there is both reported to
    // the client and stored.
    c->value = static_cast<int32_t>(value);
    // Wrapped as an extended control so that single and extended writes share storeControl.
    v4l2_ext_control ctrl{};
    ctrl.id = c->id;
    ctrl.value = c->value;
    storeControl(*info, ctrl);
    return 0;
}

// The checks made of one control before any is read or written: 0 or an errno.
int NodeContext::checkExtControl(unsigned long request, uint32_t which, v4l2_ext_control* ctrl,
                                 const ControlInfo** out) const {
    const ControlInfo* info = findControl(ctrl->id);
    if (!info) return EINVAL;
    // A list given for one class may hold only ids of that class: V4L2_CID_BRIGHTNESS, 0x00980900,
    // belongs to 0x00980000 and is refused under another class.
    if (which != V4L2_CTRL_WHICH_CUR_VAL && which != V4L2_CTRL_WHICH_DEF_VAL &&
        V4L2_CTRL_ID2WHICH(info->id) != which)
        return EINVAL;
    const bool get = request == VIDIOC_G_EXT_CTRLS;
    if (info->isPayload()) {
        // On a read, a buffer that is too small gets the needed size written back with ENOSPC, so
        // the client can allocate and retry. A write or a trial gets EFAULT.
        if (ctrl->size < info->payload) {
            if (!get) return EFAULT;
            ctrl->size = info->payload;
            return ENOSPC;
        }
        if (!ctrl->ptr) return EFAULT;
    } else if (!get) {
        // Checked on a copy: the client's value stays as sent until the whole list has passed.
        int64_t value = ctrl->value;
        if (const int err = validateValue(*info, &value)) return err;
    }
    *out = info;
    return 0;
}

// Works in passes over the list: record what was sent, check each control, check access, then read
// or store. Storing starts only after the earlier passes succeed, so a refused list changes no
// control.
int NodeContext::extControls(unsigned long request, v4l2_ext_controls* c) {
    const uint32_t which = c->which;
    const bool get = request == VIDIOC_G_EXT_CTRLS;
    const bool isClass = which != V4L2_CTRL_WHICH_CUR_VAL && which != V4L2_CTRL_WHICH_DEF_VAL;
    if (which == V4L2_CTRL_WHICH_REQUEST_VAL) return EINVAL;  // no media requests on this node
    // A class id has its low 16 bits clear, so a full control id passed as the class is refused.
    if (isClass && ((which & 0xffff) != 0 || !hasClass(which))) return EINVAL;
    if (which == V4L2_CTRL_WHICH_DEF_VAL && !get) return EINVAL;
    // Pointing past the list is the starting answer; the passes below lower it only where a single
    // control is to blame.
    c->error_idx = c->count;
    std::fill(std::begin(c->reserved), std::end(c->reserved), 0);
    // An empty list succeeds once its class has been accepted, which lets a client probe for a
    // class.
    if (c->count == 0) return 0;
    if (c->count > V4L2_CID_MAX_CTRLS) return EINVAL;
    if (!c->controls) return EFAULT;
    if (request == VIDIOC_S_EXT_CTRLS) {
        for (uint32_t i = 0; i < c->count; ++i) {
            const v4l2_ext_control& ctrl = c->controls[i];
            const ControlInfo* info = findControl(ctrl.id);
            // Bounded by the client's size as well as the control's, because nothing has been
            // checked yet: 8 bytes sent for a 32-byte payload record 8.
            const uint32_t bytes =
                    info && info->isPayload() && ctrl.ptr ? std::min(ctrl.size, info->payload) : 0;
            recordSent(request, ctrl.id, ctrl.value,
                       static_cast<const uint8_t*>(bytes ? ctrl.ptr : nullptr), bytes);
        }
    }
    std::vector<const ControlInfo*> infos(c->count);
    // If the third of five controls fails, a read or a trial reports index 2 and a set reports 5.
    for (uint32_t i = 0; i < c->count; ++i) {
        const int err = checkExtControl(request, which, &c->controls[i], &infos[i]);
        if (err) {
            // A write refused before anything changed points past the list.
            c->error_idx = request == VIDIOC_S_EXT_CTRLS ? c->count : i;
            return err;
        }
    }
    // Access is checked once every control is known to exist. A read or a write refused
    // before anything changed points past the list; a trial points at the control.
    for (uint32_t i = 0; i < c->count; ++i) {
        if (get ? writeOnly(*infos[i]) : readOnly(*infos[i])) {
            if (request == VIDIOC_TRY_EXT_CTRLS) c->error_idx = i;
            return EACCES;
        }
    }
    for (uint32_t i = 0; i < c->count; ++i) {
        v4l2_ext_control& ctrl = c->controls[i];
        const ControlInfo& info = *infos[i];
        if (get) {
            if (info.isPayload()) {
                ctrl.size = info.payload;
                auto* dst = static_cast<uint8_t*>(ctrl.ptr);
                // The current value of this control lives in the driver state, so it is not looked
                // up in mPayloads.
                if (info.id == V4L2_CID_KYN_VENC_RESOLUTION_CHANGE &&
                    which != V4L2_CTRL_WHICH_DEF_VAL) {
                    memcpy(dst, mState.resolutionChange, KYN_RESOLUTION_CHANGE_SIZE);
                } else {
                    auto it = mPayloads.find(info.id);
                    if (it != mPayloads.end() && which != V4L2_CTRL_WHICH_DEF_VAL) {
                        // storeControl keeps exactly info.payload bytes, and checkExtControl has
                        // made sure the client's buffer holds as many.
                        memcpy(dst, it->second.data(), info.payload);
                    } else {
                        // Zeros stand for a payload's default and for one that was not written
                        // yet.
                        memset(dst, 0, info.payload);
                    }
                }
            } else {
                ctrl.value = which == V4L2_CTRL_WHICH_DEF_VAL
                                     ? static_cast<int32_t>(info.defaultValue)
                                     : controlValue(info);
            }
            // Recorded after the answer is filled in, so the record holds what the client
            // receives.
            recordControl(request, info, ctrl);
            continue;
        }
        if (info.isPayload()) {
            ctrl.size = info.payload;
        } else {
            int64_t value = ctrl.value;
            // The first pass already accepted this value; this run is for the adjusted value,
            // which goes back to the client.
            validateValue(info, &value);
            ctrl.value = static_cast<int32_t>(value);
        }
        // A trial ends here, with the list adjusted and nothing stored.
        if (request == VIDIOC_S_EXT_CTRLS) storeControl(info, ctrl);
    }
    return 0;
}

// Expects a control that has passed the checks: for a payload, ctrl.ptr must hold at least
// info.payload bytes.
void NodeContext::storeControl(const ControlInfo& info, const v4l2_ext_control& ctrl) {
    if (info.isPayload()) {
        const auto* p = static_cast<const uint8_t*>(ctrl.ptr);
        mPayloads[info.id].assign(p, p + info.payload);
    } else if (info.type != V4L2_CTRL_TYPE_BUTTON) {
        // Compared before the map is overwritten, since controlValue reads the old value from it.
        // Writing the same value again does not call controlChanged.
        const bool changed = controlValue(info) != ctrl.value;
        mControls[info.id] = ctrl.value;
        if (changed) controlChanged(info, ctrl.value);
    }
    // Only ever set here; a zero leaves an earlier request standing.
    if (info.id == V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME && ctrl.value != 0) mForceKey = true;
}

// Takes a bare id rather than a ControlInfo because the control may be unknown. A record gets
// either the payload or the value.
void NodeContext::recordSent(unsigned long request, uint32_t id, int32_t value,
                             const uint8_t* payload, uint32_t size) {
    Control rec;
    rec.request = request;
    rec.id = id;
    if (payload) {
        rec.payload.assign(payload, payload + size);
    } else {
        rec.value = value;
    }
    mState.recordControl(std::move(rec));
}

void NodeContext::recordControl(unsigned long request, const ControlInfo& info,
                                const v4l2_ext_control& ctrl) {
    Control rec;
    rec.request = request;
    rec.id = info.id;
    if (info.isPayload()) {
        const auto* p = static_cast<const uint8_t*>(ctrl.ptr);
        rec.payload.assign(p, p + info.payload);
    } else {
        rec.value = ctrl.value;
    }
    mState.recordControl(std::move(rec));
}

}  // namespace kyn::vcodec_driver
