#pragma once

// Helpers the features share: the extension parameter object behind a feature's mIntf, stable
// copies of parameter objects, and the first blocks of a work's buffers.

#include <stdint.h>

#include <cmath>
#include <memory>

#include <C2Buffer.h>
#include <C2Work.h>

#include "C2KynVencExtIntfImpl.h"
#include "C2KynVencIntfImpl.h"
#include "C2KynVencPlatformIntf.h"
#include <vcodec/Config.h>
#include <vcodec/VCodec.h>

namespace android {
namespace c2kynfeature {

// A rate or stretch truncated to an unsigned integer, clamped to its range (NaN gives 0).
inline uint32_t FloatToUint32(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// The extension guarantees that a feature's parameter object is the extension parameters.
inline c2kynvenc::ExtIntfImpl* ExtOf(const std::shared_ptr<C2KynVenc::PlatformIntf>& intf) {
    return static_cast<c2kynvenc::ExtIntfImpl*>(intf.get());
}

inline C2KynVencIntfImpl* FacadeOf(const std::shared_ptr<C2KynVenc::PlatformIntf>& intf) {
    return intf ? intf->facade().get() : nullptr;
}

// A copy of the interface's parameter that |get| hands out, taken under the interface's lock
// (a client config rewrites the object in place). False when the interface has none.
template <typename T>
bool CopyParam(C2KynVencIntfImpl* facade, std::shared_ptr<T> (C2KynVencIntfImpl::*get)(), T& out) {
    if (facade == nullptr) return false;
    std::shared_ptr<T> param = (facade->*get)();
    if (!param) return false;
    facade->readLocked([&] { out = *param; });
    return true;
}

// |read| on the extension's current object of |member|, under the interface's lock. False when
// there is no object.
template <typename T, typename Read>
bool ReadExtParam(c2kynvenc::ExtIntfImpl* ext, std::shared_ptr<T> c2kynvenc::ExtIntfImpl::*member,
                  Read read) {
    if (ext == nullptr) return false;
    bool found = false;
    auto run = [&] {
        const std::shared_ptr<T>& param = ext->*member;
        if (param) {
            read(*param);
            found = true;
        }
    };
    if (C2KynVencIntfImpl* facade = ext->facade().get()) {
        facade->readLocked(run);
    } else {
        run();
    }
    return found;
}

// The handle of the first graphic block of the work's first input buffer, or null.
inline const C2Handle* FirstInputGraphicHandle(const std::unique_ptr<C2Work>& work) {
    if (!work || work->input.buffers.empty() || !work->input.buffers[0]) return nullptr;
    const C2BufferData data = work->input.buffers[0]->data();
    if (data.graphicBlocks().empty()) return nullptr;
    return data.graphicBlocks()[0].handle();
}

// The first output buffer of the work's first worklet, or null.
inline std::shared_ptr<C2Buffer> FirstOutputBuffer(const std::unique_ptr<C2Work>& work) {
    if (!work || work->worklets.empty() || !work->worklets.front() ||
        work->worklets.front()->output.buffers.empty()) {
        return nullptr;
    }
    return work->worklets.front()->output.buffers[0];
}

}  // namespace c2kynfeature
}  // namespace android
