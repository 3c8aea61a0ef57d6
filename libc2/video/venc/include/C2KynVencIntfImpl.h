#pragma once

#include <functional>
#include <utility>
#include <memory>
#include <vector>

#include <C2Config.h>
#include <C2Param.h>
#include <vcodec/Config.h>
#include <vcodec/VCodec.h>

#include "C2KynVenc.h"

namespace android {

// The narrow view of an encoder interface that its extension and features get. It holds the
// interface weakly: unbound until the interface's setup, and after the interface is gone every
// call answers its empty result with an error line.
class C2KynVencIntfImpl {
public:
    virtual ~C2KynVencIntfImpl();

    // The interface's codec and its configuration store (no lock taken).
    std::weak_ptr<vcodec::VCodec> getVCodec_l();
    std::weak_ptr<vcodec::Config> getConfig_l();

    // The interface's live parameter objects, copied under the interface's lock: later configs
    // show through them; copy the value under the lock for a stable one.
    std::shared_ptr<C2StreamPictureSizeInfo::input> getSize();
    std::shared_ptr<C2StreamBitrateInfo::output> getBitrate();
    std::shared_ptr<C2StreamFrameRateInfo::output> getFrameRate();
    std::shared_ptr<C2ComponentTimeStretchTuning> getTimeStretch();
    std::shared_ptr<C2OperatingRateTuning> getOperatingRate();
    std::shared_ptr<C2StreamTileLayoutInfo::input> getTileLayout();
    bool getIsProprietaryIntf();

    // The interface's config (which takes its lock); C2_NOT_FOUND when the interface is gone.
    c2_status_t config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                       std::vector<std::unique_ptr<C2SettingResult>>* failures);

    // Runs |read| under the interface's lock, so that parameter objects a config may replace
    // are copied safely; runs it without a lock when the interface is unbound or gone (no
    // config can run then). Never call config or a getter from |read|.
    void readLocked(const std::function<void()>& read);

    std::weak_ptr<C2KynVenc::IntfImpl> mIntf;

private:
    // |get| of the bound interface, under its lock; null when there is none.
    template <typename Get>
    auto copyLocked(Get get) -> decltype(get(std::declval<C2KynVenc::IntfImpl&>()));
};

}  // namespace android
