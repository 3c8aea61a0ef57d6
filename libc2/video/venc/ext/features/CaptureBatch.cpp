/*
 * Turns the raw batch record of a camera buffer into a checked count and list of capture times,
 * and supplies the byte distance and time arithmetic needed to describe each picture.
 */
#include "CaptureBatch.h"

#include <string.h>

#include <grmeta/grmeta.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>

namespace android {
namespace c2kynfeature {
namespace {

uint32_t Align32(uint32_t value) { return (value + 31) & ~31u; }

}  // namespace

bool ReadCaptureBatch(const C2Handle* handle, CaptureBatch& out) {
    out = CaptureBatch();
    uint8_t record[GRMETA_SMVR_INFO_SIZE] = {};
    // A failed query leaves the record zeroed: no pictures.
    grmeta_query(handle, GRMETA_GET_SMVR_INFO, record);
    uint32_t count = 0;
    memcpy(&count, record, sizeof(count));
    // This check must precede the copy, since the count sets how many bytes are read and written.
    if (count > kMaxCaptureTimes) return false;
    out.count = count;
    memcpy(out.captureTimes, record + 8, count * sizeof(uint64_t));
    return true;
}

uint32_t BatchPictureStride(vcodec::Config& config) {
    const uint32_t width =
            static_cast<uint32_t>(*config.getValue<int>({vcodec::keys::kRawSize, "width"}));
    const uint32_t height =
            static_cast<uint32_t>(*config.getValue<int>({vcodec::keys::kRawSize, "height"}));
    // A 1920 x 1080 picture is laid out as 1920 x 1088, so the stride is 3133440 bytes.
    return Align32(width) * Align32(height) * 3 / 2;
}

uint64_t StretchInterval(uint64_t us, float factor) {
    const double stretched = static_cast<double>(factor) * static_cast<double>(us);
    // Written as a negation so that NaN also gives 0.
    if (!(stretched > 0.0)) return 0;
    if (stretched >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(stretched);
}

}  // namespace c2kynfeature
}  // namespace android
