// One event raised by an engine (a fatal error, or a decoder's format change).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vcodec/Logger.h>

namespace vcodec {

enum FatalErrorSubType : uint32_t {
    FATAL_ERROR_DECODE = 1,
    FATAL_ERROR_ENCODE = 2,
    FATAL_ERROR_INIT = 3,
};

enum EventType : uint32_t {
    EVENT_TYPE_FATAL_ERROR = 0,
    EVENT_TYPE_OUTPUT_FORMAT_CHANGED = 1,
};

class EventInfo : public LoggerInstance {
public:
    explicit EventInfo(std::string message = "", uint32_t type = EVENT_TYPE_FATAL_ERROR);

    // Type 0 with the 4-byte sub-type as data (native byte order).
    static std::shared_ptr<EventInfo> createFatalErrorInfo(std::string message,
                                                           FatalErrorSubType subType);

    uint64_t dataSize() const { return data.size(); }

    std::string message;
    uint32_t type = EVENT_TYPE_FATAL_ERROR;
    // The payload; copies of an EventInfo own their own bytes.
    std::vector<uint8_t> data;
};

}  // namespace vcodec
