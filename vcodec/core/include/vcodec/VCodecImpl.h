// The engine base that the V4L2 and the proprietary-driver engines implement.
#pragma once

#include <memory>
#include <string>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>

namespace vcodec {

// Each operation has a body that does nothing, so an engine overrides just what it supports, and a
// call to an operation it leaves out returns silently. Copying is deleted because the class is
// held and passed by shared_ptr.
class VCodecImpl {
public:
    VCodecImpl() = default;
    virtual ~VCodecImpl();
    VCodecImpl(const VCodecImpl&) = delete;
    VCodecImpl& operator=(const VCodecImpl&) = delete;

    virtual std::string name() { return "No Name"; }
    // Fills |config| and |capabilities| with the engine's own; 0 on success.
    virtual int Initialize(std::shared_ptr<Callback> callback, std::shared_ptr<Config>& config,
                           std::shared_ptr<Capabilities>& capabilities) {
        (void)callback;
        (void)config;
        (void)capabilities;
        // Success without touching the out parameters: a caller that passed null pointers still
        // holds null after this 0.
        return 0;
    }
    virtual void Start() {}
    virtual void EnqueInputBuffer(std::shared_ptr<Buffer> buffer) { (void)buffer; }
    virtual void Drain() {}
    virtual void Flush() {}
    virtual void Reset() {}
    virtual void Destroy() {}
    virtual void Schedule(bool realtime) { (void)realtime; }
    virtual void SetPriority(int priority) { (void)priority; }
    // The base drops the callback. getCallback() returns it later only if the override stores it
    // in mCallback.
    virtual void SetCallback(std::shared_ptr<Callback> callback) { (void)callback; }

    std::shared_ptr<Callback> getCallback() const { return mCallback; }
    std::shared_ptr<Capabilities> getCapabilities() const { return mCapabilities; }
    std::shared_ptr<Config> getConfig() const { return mConfig; }
    // Nothing in the base sets the flag, so this stays false, even after the default Initialize
    // returned 0, until the derived engine sets it.
    bool isInitialized() const { return mInitialized; }

protected:
    std::shared_ptr<Callback> mCallback;
    std::shared_ptr<Capabilities> mCapabilities;
    std::shared_ptr<Config> mConfig;
    bool mInitialized = false;  // set when the driver initialisation succeeded
};

}  // namespace vcodec
