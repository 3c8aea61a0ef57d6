/*
 * Builds the set of driver-facing items for one encoder or decoder and runs them in batches. The
 * constructor creates the engine's configuration values, looks them up, and tags them onto items
 * that share one device. Afterwards setToDriver and getFromDriver walk those items in the order
 * they were added and run the ones whose phase matches the caller's mask, holding the item's own
 * lock meanwhile. The direction chosen at construction decides which values are tagged; the items
 * themselves are created either way.
 */
#include <vcodec/proprietary/ProprietaryConfig.h>

#include <string>

#include <vcodec/ConfigKeys.h>
#include <vcodec/ConfigValue.h>
#include <vcodec/Log.h>
#include <vcodec/proprietary/DecoderItems.h>
#include <vcodec/proprietary/EncoderItems.h>

namespace vcodec::proprietary {

// The parameters are moved from in the initialiser list, so the body and its lambdas have to use
// the config and device members; config_ and device_ are already empty by then.
ProprietaryConfig::ProprietaryConfig(bool isEncoder, std::shared_ptr<Config> config_,
                                     std::shared_ptr<ProprietaryDevice> device_)
    : config(std::move(config_)), device(std::move(device_)) {
    mLogger.setTag("ProprietaryConfig");
    VLOG_SCOPE();

    // Every value of the engine's column of the key table, then the ones its items bind.
    for (const auto& entry : configKeyColumn(KEY_COLUMN_P)) {
        // Creation has to come before the lookups below, which search the same config for these
        // values.
        ConfigValueFactory::create(config, entry.name.c_str(), entry.bytes);
    }
    auto value = [this](const char* key) { return config->find(key); };
    auto field = [this](const char* key, const char* name) { return config->find({key, name}); };
    auto outputMediaType = value(keys::kOutputMediaType);
    auto pixelFormat = value(keys::kRawPixelFormat);
    auto width = field(keys::kRawSize, "width");
    auto height = field(keys::kRawSize, "height");
    auto frameWidth = field(keys::kVdecFrameSize, "width");
    auto frameHeight = field(keys::kVdecFrameSize, "height");
    auto frameRate = value(keys::kCodedFrameRate);
    auto operatingRate = value(keys::kAlgoRate);
    auto bitrate = value(keys::kCodedBitrate);
    auto bitrateMode = value(keys::kAlgoBitrateMode);
    auto syncFrameInterval = value(keys::kCodingSyncFrameInterval);
    auto profile = field(keys::kCodedPl, "profile");
    auto level = field(keys::kCodedPl, "level");
    auto requestSyncFrame = value(keys::kCodingRequestSyncFrame);
    auto intraRefresh = value(keys::kCodingIntraRefresh);
    auto prependHeader = value(keys::kOutputPrependHeader);
    auto cropWidth = field(keys::kRawCrop, "width");
    auto cropHeight = field(keys::kRawCrop, "height");
    auto poolSize = value(keys::kOutputPoolSize);
    auto range = field(keys::kCodedVuiColor, "range");
    auto primaries = field(keys::kCodedVuiColor, "primaries");
    auto transfer = field(keys::kCodedVuiColor, "transfer");
    auto matrix = field(keys::kCodedVuiColor, "matrix");
    auto thumbnailMode = value(keys::kVdecThumbnailMode);
    auto wfdMode = value(keys::kWfdMode);
    auto vilteMode = value(keys::kVilteMode);
    auto waitKeyFrame = value(keys::kVdecWaitKeyframe);
    auto swBufLevelIndex = value(keys::kVdecSwBufLevelIndex);
    auto swBufTotalCount = value(keys::kVdecSwBufTotalCount);

    // Hands the shared device to an item before storing it. The push order is the order in which
    // setToDriver and getFromDriver visit the items, so moving one of the add lines below also
    // moves its driver calls.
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

    // One value may feed several items. For an encoder, bitrate is tagged with 228 on encoderParam
    // and with 4 on bitrateItem, and syncFrameInterval goes to both encoderParam and idrInterval,
    // so a change to one tagging has to be checked against the other.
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
        // colorAspect is the one item tagged in both directions, and its numbers differ: range is
        // 64 for an encoder but 0 here. The two groups therefore cannot be merged.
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

// Helpers go first because their destructor still calls stopListening; this object's hold on the
// config they listen to is dropped last.
ProprietaryConfig::~ProprietaryConfig() {
    helpers.clear();
    device.reset();
    config.reset();
}

// An item runs when its phase shares at least one bit with mask. A phase of 3 is picked up by mask
// 1 and again by mask 2, while a mask of 0 runs nothing. The lock keeps a concurrent setter from
// changing the record halfway through the update.
void ProprietaryConfig::setToDriver(uint32_t mask) {
    VLOGD << "ProprietaryConfig::setToDriver"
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

// Answers from the first EncoderParam in the list, found by its dynamic type because the list
// holds base pointers. If there is none, the answer is false.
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
