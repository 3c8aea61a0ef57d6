/*
 * Copies a Callback hook by hook and makes new ones through the factory; the logger base is built
 * afresh, so a copy does not take over the source's logger state.
 */
#include <vcodec/Callback.h>

namespace vcodec {

Callback::Callback(Callback& other) : Callback(static_cast<const Callback&>(other)) {}

// A hook added to Callback must be listed here too, or copies leave it at its default.
Callback::Callback(const Callback& other)
    : LoggerInstance(),
      initializeDone(other.initializeDone),
      startDone(other.startDone),
      inputBufferReturned(other.inputBufferReturned),
      outputBufferReady(other.outputBufferReady),
      getAvailableOutputBuffer(other.getAvailableOutputBuffer),
      drainDone(other.drainDone),
      flushDone(other.flushDone),
      resetDone(other.resetDone),
      notifyEvent(other.notifyEvent) {}

std::shared_ptr<Callback> CallbackFactory::createCallback() { return std::make_shared<Callback>(); }

}  // namespace vcodec
