// Puts the codec in kVilteMode and, if a system property allows it, follows resolution changes the
// codec asks for. onInit writes the start-up picture size as the maximum and stores the property's
// answer in mResolutionChangeEnabled. preprocess then reads the wanted size from the codec
// configuration for each work and passes a new one to the component interface as a tuning.
#define LOG_TAG "C2KynVencFeature"

#include "features/VilteImpl.h"

#include <stdlib.h>

#include <C2KynConfig.h>
#include <C2KynLog.h>
#include <cutils/properties.h>
#include <vcodec/ConfigKeys.h>

#include "FeatureSupport.h"

namespace android {
namespace c2kynfeature {

c2_status_t VilteImpl::onInit(const Mutexed<C2KynComponent::ComponentData>::Locked& /*data*/) {
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    C2StreamPictureSizeInfo::input size;
    if (!config || !CopyParam(FacadeOf(mIntf), &C2KynVencIntfImpl::getSize, size)) {
        KLOGE("VilteImpl::onInit: no codec configuration or picture size");
        return C2_OK;
    }
    config->setValue<int>(vcodec::keys::kVilteMode, 1);
    config->setValue<unsigned int>(vcodec::keys::kVilteMaxWidth, size.width);
    config->setValue<unsigned int>(vcodec::keys::kVilteMaxHeight, size.height);

    char value[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.kyn.c2.venc.vilte.resolution.change", value, "0");
    // atoi gives 0 for text that is not a number, so such a value leaves resolution changes off,
    // as does an unset property.
    mResolutionChangeEnabled = atoi(value) != 0 ? 1 : 0;
    if (mResolutionChangeEnabled) {
        config->setValue<int>({vcodec::keys::kVilteAdaptiveResolution, "enable"}, 1);
    }
    return C2_OK;
}

void VilteImpl::preprocess(const std::unique_ptr<C2Work>& /*work*/,
                           const std::shared_ptr<C2BlockPool>& /*pool*/) {
    if (!mResolutionChangeEnabled) return;
    std::shared_ptr<vcodec::Config> config = mIntf ? mIntf->getConfig_l().lock() : nullptr;
    if (!config) return;
    // Width and height sit under the same key as the "enable" entry that onInit wrote.
    const uint32_t width =
            *config->getValue<unsigned int>({vcodec::keys::kVilteAdaptiveResolution, "width"});
    const uint32_t height =
            *config->getValue<unsigned int>({vcodec::keys::kVilteAdaptiveResolution, "height"});
    // A zero in either dimension counts as no request.
    if (width == 0 || height == 0) return;

    C2KynVencIntfImpl* facade = FacadeOf(mIntf);
    C2StreamPictureSizeInfo::input size;
    if (!CopyParam(facade, &C2KynVencIntfImpl::getSize, size)) return;
    // With 1280 x 720 current, a request for 640 x 360 goes on, while 1280 x 720 stops here and
    // spares a config call that may block.
    if (width == size.width && height == size.height) return;

    KLOGD(1, "VilteImpl: new resolution:%u x %u\n", width, height);
    C2StreamKynVencAdaptiveResolutionTuning change(0u);
    change.modified = 1;
    change.width = width;
    change.height = height;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    const c2_status_t err = facade->config({&change}, C2_MAY_BLOCK, &failures);
    if (err != C2_OK) KLOGE("Cannot update adaptive resolution settings: err %d", err);
}

}  // namespace c2kynfeature
}  // namespace android
