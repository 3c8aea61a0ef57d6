// The functions through which an engine reports completions, returns buffers, asks for output
// buffers and raises events. Empty slots are not guarded here: the engine checks before calling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <vcodec/Logger.h>

namespace vcodec {

class Buffer;
class EventInfo;

class Callback : public LoggerInstance {
public:
    Callback() = default;
    // A fresh logger and copies of the nine slots.
    Callback(Callback& other);
    Callback(const Callback& other);

    std::function<void(bool)> initializeDone;
    std::function<void()> startDone;
    std::function<void(std::shared_ptr<Buffer>)> inputBufferReturned;
    std::function<void(std::shared_ptr<Buffer>)> outputBufferReady;
    // Null with err 0: none free now, |notify| is called once one is (when it is not empty).
    std::function<std::shared_ptr<Buffer>(std::function<void()> notify, uint32_t size, int& err)>
            getAvailableOutputBuffer;
    std::function<void()> drainDone;
    std::function<void()> flushDone;
    std::function<void()> resetDone;
    std::function<void(std::shared_ptr<EventInfo>)> notifyEvent;
};

class CallbackFactory {
public:
    static std::shared_ptr<Callback> createCallback();
};

}  // namespace vcodec
