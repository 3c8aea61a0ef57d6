#include <vcodec/proprietary/ProprietaryConfig.h>

#include <string>

#include <vcodec/ConfigValue.h>
#include <vcodec/proprietary/ConfigItems.h>

namespace vcodec::proprietary {

ProprietaryConfig::ProprietaryConfig(bool isEncoder, std::shared_ptr<Config> config_,
                                     std::shared_ptr<ProprietaryDevice> device_)
    : config(std::move(config_)), device(std::move(device_)) {
    mLogger.setTag("ProprietaryConfig");
    VCODEC_SCOPE_LOG(mLogger);

    auto make = [this](std::initializer_list<const char*> path, size_t size) {
        return ConfigValueFactory::create(config, path, size);
    };
    auto inputMediaType = make({"input", "media-type"}, 4);
    auto outputMediaType = make({"output", "media-type"}, 4);
    auto pixelFormat = make({"raw", "pixel-format"}, 4);
    auto width = make({"raw", "size", "width"}, 4);
    auto height = make({"raw", "size", "height"}, 4);
    auto frameWidth = make({"kyn", "vdec", "frame", "size", "width"}, 4);
    auto frameHeight = make({"kyn", "vdec", "frame", "size", "height"}, 4);
    auto frameRate = make({"coded", "frame-rate"}, 4);
    auto operatingRate = make({"algo", "rate"}, 4);
    auto bitrate = make({"coded", "bitrate"}, 4);
    auto bitrateMode = make({"algo", "bitrate-mode"}, 4);
    auto syncFrameInterval = make({"coding", "sync-frame-interval"}, 4);
    auto profile = make({"coded", "pl", "profile"}, 4);
    auto level = make({"coded", "pl", "level"}, 4);
    auto requestSyncFrame = make({"coding", "request-sync-frame"}, 4);
    auto intraRefresh = make({"coding", "intra-refresh"}, 4);
    auto prependHeader = make({"output", "buffers", "prepend-header"}, 4);
    auto cropWidth = make({"raw", "crop", "width"}, 4);
    auto cropHeight = make({"raw", "crop", "height"}, 4);
    auto cropLeft = make({"raw", "crop", "left"}, 4);
    auto cropTop = make({"raw", "crop", "top"}, 4);
    auto poolSize = make({"output", "buffers", "pool-size"}, 4);
    auto range = make({"coded", "vui", "color", "range"}, 4);
    auto primaries = make({"coded", "vui", "color", "primaries"}, 4);
    auto transfer = make({"coded", "vui", "color", "transfer"}, 4);
    auto matrix = make({"coded", "vui", "color", "matrix"}, 4);
    auto thumbnailMode = make({"kyn", "vdec", "thumbnail", "mode"}, 1);
    auto wfdMode = make({"kyn", "ext", "wfd", "mode"}, 4);
    auto vilteMode = make({"kyn", "ext", "vilte", "mode"}, 4);
    auto waitKeyFrame = make({"kyn", "ext", "vdec", "wait", "keyframe"}, 4);
    auto swBufLevelIndex = make({"kyn", "ext", "vdec", "sw", "buf", "level", "index"}, 4);
    auto swBufTotalCount = make({"kyn", "ext", "vdec", "sw", "buf", "total", "count"}, 4);
    (void)inputMediaType;
    (void)cropLeft;
    (void)cropTop;

    auto add = [this](std::shared_ptr<ProprietaryConfigHelper> item) {
        item->device = device;
        helpers.push_back(item);
        return item;
    };
    auto vilte = add(std::make_shared<VilteMode>());
    auto encoderParam = add(std::make_shared<EncoderParam>());
    auto recordSize = add(std::make_shared<RecordSize>());
    auto outputFormat = add(std::make_shared<OutputFormat>());
    auto colorAspect = add(std::make_shared<ColorAspect>());
    auto thumbnail = add(std::make_shared<ThumbnailMode>());
    auto prepend = add(std::make_shared<PrependHeader>());
    auto idrInterval = add(std::make_shared<IdrFrameInterval>());
    auto bitrateItem = add(std::make_shared<Bitrate>());
    auto forceIntra = add(std::make_shared<ForceIntra>());
    auto wfd = add(std::make_shared<WfdMode>());
    auto rate = add(std::make_shared<OperatingRate>());
    auto waitKey = add(std::make_shared<WaitKeyFrame>());
    auto levelIndex = add(std::make_shared<SwBufLevelIndex>());
    auto totalSize = add(std::make_shared<SwBufTotalSize>());
    auto frameSize = add(std::make_shared<SetFrameSize>());

    if (isEncoder) {
        vilte->tagValues(vilteMode.get(), 0);
        encoderParam->tagValues(pixelFormat.get(), 0);
        encoderParam->tagValues(outputMediaType.get(), 248);
        encoderParam->tagValues(profile.get(), 4);
        encoderParam->tagValues(level.get(), 8);
        encoderParam->tagValues(intraRefresh.get(), 28);
        encoderParam->tagValues(frameRate.get(), 36);
        encoderParam->tagValues(cropWidth.get(), 12);
        encoderParam->tagValues(cropHeight.get(), 16);
        encoderParam->tagValues(width.get(), 20);
        encoderParam->tagValues(height.get(), 24);
        encoderParam->tagValues(bitrate.get(), 228);
        encoderParam->tagValues(bitrateMode.get(), 240);
        encoderParam->tagValues(syncFrameInterval.get(), 224);
        recordSize->tagValues(cropWidth.get(), 0);
        recordSize->tagValues(cropHeight.get(), 4);
        recordSize->tagValues(width.get(), 8);
        recordSize->tagValues(height.get(), 12);
        colorAspect->tagValues(range.get(), 64);
        colorAspect->tagValues(primaries.get(), 0);
        colorAspect->tagValues(transfer.get(), 4);
        colorAspect->tagValues(matrix.get(), 8);
        prepend->tagValues(prependHeader.get(), 0);
        idrInterval->tagValues(syncFrameInterval.get(), 0);
        bitrateItem->tagValues(bitrate.get(), 4);
        forceIntra->tagValues(requestSyncFrame.get(), 0);
        wfd->tagValues(wfdMode.get(), 0);
        rate->tagValues(operatingRate.get(), 0);
    } else {
        outputFormat->tagValues(width.get(), 8);
        outputFormat->tagValues(height.get(), 12);
        outputFormat->tagValues(cropWidth.get(), 64);
        outputFormat->tagValues(cropHeight.get(), 68);
        outputFormat->tagValues(pixelFormat.get(), 56);
        outputFormat->tagValues(poolSize.get(), 60);
        colorAspect->tagValues(range.get(), 0);
        colorAspect->tagValues(primaries.get(), 4);
        colorAspect->tagValues(transfer.get(), 8);
        colorAspect->tagValues(matrix.get(), 12);
        thumbnail->tagValues(thumbnailMode.get(), 24);
        waitKey->tagValues(waitKeyFrame.get(), 0);
        levelIndex->tagValues(swBufLevelIndex.get(), 0);
        totalSize->tagValues(swBufTotalCount.get(), 0);
        frameSize->tagValues(frameWidth.get(), 0);
        frameSize->tagValues(frameHeight.get(), 4);
    }
}

ProprietaryConfig::~ProprietaryConfig() {
    helpers.clear();
    device.reset();
    config.reset();
}

void ProprietaryConfig::setToDriver(uint32_t mask) {
    mLogger.at(DEBUG_LEVEL_DEBUG) << "ProprietaryConfig::setToDriver"
                                  << "helpers.size(): " << helpers.size() << ", " << std::endl;
    for (auto& item : helpers) {
        if (!(item->phase & mask)) continue;
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        item->updateToDriver();
    }
}

void ProprietaryConfig::getFromDriver(uint32_t mask) {
    for (auto& item : helpers) {
        if (!(item->phase & mask)) continue;
        std::lock_guard<std::recursive_mutex> guard(item->lock());
        item->updateFromDriver();
    }
}

bool ProprietaryConfig::encoderParamsAccepted() const {
    for (auto& item : helpers) {
        if (auto* params = dynamic_cast<EncoderParam*>(item.get())) {
            std::lock_guard<std::recursive_mutex> guard(item->lock());
            return params->accepted();
        }
    }
    return false;
}

}  // namespace vcodec::proprietary
