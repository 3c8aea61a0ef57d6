/*
 * Acts as the front end of a codec: the constructor asks VCodecStore for an engine by name, and
 * the other calls are logged and passed on to it. If no engine was found, mEngine is null and the
 * forwarding calls do nothing. Initialize() also keeps the engine's configuration and
 * capabilities.
 */
#include <vcodec/VCodec.h>

#include <vcodec/VCodecStore.h>

namespace vcodec {

VCodec::VCodec(const char* name) : mEngine(VCodecStore::get()->getVCodec(name)) {
    mLogger.setTag("VCodec");
}

VCodec::~VCodec() {
    // The engine is let go first, while this object still holds the configuration and capabilities
    // obtained from it.
    mEngine.reset();
    mConfig.reset();
    mCapabilities.reset();
}

int VCodec::Initialize(std::shared_ptr<Callback> callback, std::shared_ptr<Config>& config,
                       std::shared_ptr<Capabilities>& capabilities) {
    VCODEC_SCOPE_LOG(mLogger);
    if (!mEngine) return 0;
    mLogger.at(DEBUG_LEVEL_INFO) << "VCodec Impl used: " << mEngine->name() << std::endl;
    const int result = mEngine->Initialize(std::move(callback), config, capabilities);
    // Zero means success; after a failure, whatever an earlier successful call stored is left in
    // place.
    if (result == 0) {
        mConfig = mEngine->getConfig();
        mCapabilities = mEngine->getCapabilities();
    }
    return result;
}

void VCodec::Start() {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->Start();
}

void VCodec::EnqueInputBuffer(std::shared_ptr<Buffer> buffer) {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->EnqueInputBuffer(std::move(buffer));
}

void VCodec::Drain() {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->Drain();
}

void VCodec::Flush() {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->Flush();
}

void VCodec::Reset() {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->Reset();
}

void VCodec::Destroy() {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->Destroy();
}

void VCodec::Schedule(bool realtime) {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->Schedule(realtime);
}

void VCodec::SetCallback(std::shared_ptr<Callback> callback) {
    VCODEC_SCOPE_LOG(mLogger);
    if (mEngine) mEngine->SetCallback(std::move(callback));
}

}  // namespace vcodec
