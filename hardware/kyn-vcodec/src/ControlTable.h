// The controls an encoder node has, with the limits, menus and flags it advertises, and the
// checks a kernel control framework makes on every value it is sent.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>

namespace kyn::vcodec_driver {

struct ControlInfo {
    uint32_t id;
    const char* name;
    uint32_t type;  // V4L2_CTRL_TYPE_*
    int64_t minimum;
    int64_t maximum;
    uint64_t step;
    int64_t defaultValue;
    uint32_t flags;
    uint32_t payload;         // bytes of a compound (U8 array) control, 0 for a value
    uint64_t menuSkipMask;    // menu entries the node does not offer
    const char* const* menu;  // names from |minimum| on, for menus

    bool isPayload() const { return payload != 0; }
    bool isValue() const { return payload == 0; }
};

// The control with |id|, or null.
const ControlInfo* findControl(uint32_t id);
// The first control after |id| in id order; compound ones only when |compound|.
const ControlInfo* nextControl(uint32_t id, bool compound);
// True when some control belongs to the class of |which| (V4L2_CTRL_ID2WHICH).
bool hasClass(uint32_t which);

// Checks a value for a control: 0, ERANGE when it lies outside the limits or is not a
// menu entry the control has, EINVAL for a menu entry the node skips. Integers inside
// the limits are rounded to the step, as the kernel does.
int validateValue(const ControlInfo& info, int64_t* value);

// Fills a QUERY_EXT_CTRL / QUERYCTRL answer.
void describe(const ControlInfo& info, v4l2_query_ext_ctrl* q);
void describe(const ControlInfo& info, v4l2_queryctrl* q);
// Answers QUERYMENU: 0 or EINVAL.
int menuEntry(const ControlInfo& info, v4l2_querymenu* m);

}  // namespace kyn::vcodec_driver
