/*
 * Builds event objects, among them fatal-error events that carry their subtype as raw bytes in the
 * data payload.
 */
#include <vcodec/EventInfo.h>

#include <cstring>

namespace vcodec {

EventInfo::EventInfo(std::string eventMessage, uint32_t eventType)
    : message(std::move(eventMessage)), type(eventType) {}

std::shared_ptr<EventInfo> EventInfo::createFatalErrorInfo(std::string message,
                                                           FatalErrorSubType subType) {
    auto event = std::make_shared<EventInfo>(std::move(message), EVENT_TYPE_FATAL_ERROR);
    const uint32_t value = subType;
    // The payload is exactly four bytes in host byte order, so a reader should copy it back into a
    // uint32_t.
    event->data.resize(sizeof(value));
    std::memcpy(event->data.data(), &value, sizeof(value));
    return event;
}

}  // namespace vcodec
