// The codec facade the encoder holds: made by name, forwards every operation to its engine.
#pragma once

#include <memory>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/Logger.h>
#include <vcodec/VCodecImpl.h>

namespace vcodec {

class VCodec : public LoggerInstance {
public:
    explicit VCodec(const char* name);
    // Does not call Destroy; the owner does that first.
    ~VCodec() override;

    // 0 without an engine (nothing else happens); otherwise the engine's result, keeping the
    // engine's store and capabilities when it is 0.
    int Initialize(std::shared_ptr<Callback> callback, std::shared_ptr<Config>& config,
                   std::shared_ptr<Capabilities>& capabilities);
    void Start();
    void EnqueInputBuffer(std::shared_ptr<Buffer> buffer);
    void Drain();
    void Flush();
    void Reset();
    void Destroy();
    void Schedule(bool realtime);
    void SetCallback(std::shared_ptr<Callback> callback);

    std::shared_ptr<Capabilities> getCapabilities() const { return mCapabilities; }
    std::shared_ptr<Config> getConfig() const { return mConfig; }
    std::shared_ptr<VCodecImpl> getEngine() const { return mEngine; }

private:
    std::shared_ptr<Capabilities> mCapabilities;
    std::shared_ptr<Config> mConfig;
    std::shared_ptr<VCodecImpl> mEngine;
};

}  // namespace vcodec
