/*
 * Collects streamed text in a per-logger buffer and writes it to the Android log as one tagged
 * line when std::endl or std::flush arrives. The level in force comes from system properties,
 * which LoggerConfig reads and caches for the whole process, with an optional level per tag.
 * Changing a logger's tag therefore resolves its level again. ScopeLogger builds on this to log
 * entry and exit of a function and, when enabled, to open a trace section around it.
 */
#include <vcodec/Logger.h>

#include <cstring>
#include <pthread.h>

#include <cutils/properties.h>
#include <cutils/trace.h>
#include <log/log.h>

namespace vcodec {

namespace {

constexpr const char* kLevelProperty = "vendor.kyn.c2.enable.vcodec.log";
constexpr const char* kTraceProperty = "vendor.kyn.c2.vcodec.systrace";
// Default text handed to property_get to tell an unset property from a set one; a property whose
// text is exactly this word counts as undefined.
constexpr const char* kUnset = "NOSET";

bool propertyDefined(const char* key) {
    char text[PROPERTY_VALUE_MAX] = {};
    property_get(key, text, kUnset);
    return strcmp(text, kUnset) != 0;
}

}  // namespace

Logger::Logger(DEBUG_LEVEL level)
    : mLevel(level), mMessageLevel(DEBUG_LEVEL_INFO), mSystrace(false) {
    Logger::setLevel(level);
}

Logger::Logger(Logger& other) : Logger(static_cast<const Logger&>(other)) {}

// A copy takes over the tag and level but starts with an empty message, so half-built text stays
// with the source logger.
Logger::Logger(const Logger& other)
    : mLevel(other.mLevel.load()), mMessageLevel(DEBUG_LEVEL_INFO), mSystrace(false) {
    mTag << other.tag();
    Logger::setLevel(other.level());
}

Logger::~Logger() = default;

void Logger::setTagText(const char* text) {
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mTag.str("");
        mTag.clear();
        mTag << (text ? text : "");
    }
    // The new tag may have a level property of its own, so the level is looked up again.
    setLevel(level());
}

std::string Logger::tag() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mTag.str();
}

// The value finally stored is the configured one: the tag's level if the logger has a tag,
// otherwise the global level. The trace switch is refreshed only for tagged loggers.
void Logger::setLevel(DEBUG_LEVEL level) {
    mLevel.store(level);
    LoggerConfig& config = LoggerConfig::instance();
    uint32_t configured = config.globalLevel();
    const std::string tagText = tag();
    if (!tagText.empty()) {
        configured = static_cast<uint32_t>(config.getLevel(tagText));
        mSystrace.store(config.systrace());
    }
    mLevel.store(configured);
}

bool Logger::doSystrace() { return mSystrace.load(); }

Logger& Logger::operator=(Logger& other) { return *this = static_cast<const Logger&>(other); }

// Copies only the two levels; the tag and any buffered text of the target stay as they were.
Logger& Logger::operator=(const Logger& other) {
    if (this != &other && kept()) {
        mLevel.store(other.mLevel.load());
        mMessageLevel.store(other.mMessageLevel.load());
    }
    return *this;
}

Logger& Logger::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (!kept()) return *this;
    using Manipulator = std::ostream& (*)(std::ostream&);
    // std::endl and std::flush are templates, so a typed pointer to one instance of each is needed
    // before the argument can be compared with them.
    const Manipulator endLine = std::endl<char, std::char_traits<char>>;
    const Manipulator flushStream = std::flush<char, std::char_traits<char>>;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // The line end is never put in the buffer; it only marks the message as complete. Other
    // manipulators go into the buffer and affect the text that follows.
    if (manipulator == endLine) {
        flush();
    } else if (manipulator == flushStream) {
        mMessage << std::flush;
        flush();
    } else {
        mMessage << manipulator;
    }
    return *this;
}

Logger& Logger::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    if (kept()) {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mMessage << manipulator;
    }
    return *this;
}

void Logger::flush() {
    if (!kept()) return;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    std::string text = mMessage.str();
    if (!text.empty()) {
        // Line breaks become spaces so that a message stays one log entry: "a\nb" is written as "a
        // b".
        for (char& c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        const std::string tagText = mTag.str();
        __android_log_print(ANDROID_LOG_DEBUG, "VCodec", "[%s] %s", tagText.c_str(), text.c_str());
    }
    mMessage.str("");
    mMessage.clear();
    // A std::hex left over from this message would otherwise change how numbers print in the next
    // one.
    mMessage << std::dec;
}

LoggerConfig& LoggerConfig::instance() {
    static LoggerConfig config;
    return config;
}

LoggerConfig::LoggerConfig() { reset(); }

// Both properties are read before the lock is taken, and the finished objects are then swapped in
// together, so readers wait only for the assignments.
void LoggerConfig::reset() {
    auto trace = std::make_shared<DefinedConfig<bool>>();
    trace->value = property_get_int32(kTraceProperty, 0) != 0;
    trace->defined = propertyDefined(kTraceProperty);
    auto level = std::make_shared<DefinedConfig<DEBUG_LEVEL>>();
    level->value =
            static_cast<DEBUG_LEVEL>(property_get_int32(kLevelProperty, DEBUG_LEVEL_WARNING));
    level->defined = propertyDefined(kLevelProperty);
    if (level->value > DEBUG_LEVEL_WARNING || trace->value) {
        __android_log_print(ANDROID_LOG_INFO, "VCodec",
                            "[LoggerConfig::reset] logger: %d, trace: %d",
                            static_cast<int>(level->value), trace->value ? 1 : 0);
    }
    std::lock_guard<std::recursive_mutex> lock(mLock);
    mTrace = trace;
    mLevel = level;
    // Dropping the cached tag levels makes getLevel() read each tag's property again.
    mTagLevels.clear();
}

DEBUG_LEVEL LoggerConfig::globalLevel() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mLevel->defined ? mLevel->value : DEBUG_LEVEL_WARNING;
}

bool LoggerConfig::systrace() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mTrace->defined && mTrace->value;
}

// Looks up a property named after the global one plus a dot and the tag, so tag "Tasklet" reads
// the key ending in ".Tasklet". The result is cached even when it is only the fallback, so later
// property changes for that tag go unseen until reset().
int32_t LoggerConfig::getLevel(const std::string& tag) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const int32_t fallback = mLevel->defined ? static_cast<int32_t>(mLevel->value)
                                             : static_cast<int32_t>(DEBUG_LEVEL_WARNING);
    auto it = mTagLevels.find(tag);
    if (it != mTagLevels.end()) return it->second;
    const std::string key = std::string(kLevelProperty) + "." + tag;
    const int32_t value = property_get_int32(key.c_str(), fallback);
    mTagLevels[tag] = value;
    return value;
}

// Works on a copy of the host logger, so its lines do not mix with a message the host is still
// building.
ScopeLogger::ScopeLogger(const char* function, Logger& host)
    : Logger(host), mFunction(function ? function : "") {
    writeLine("+ ");
    if (doSystrace() && (atrace_get_enabled_tags() & ATRACE_TAG_VIDEO)) {
        atrace_begin(ATRACE_TAG_VIDEO, mFunction.c_str());
        // Remembers that a section was opened, so the destructor closes it even if the trace tags
        // have changed in between, and never closes one it did not open.
        mTraceSection = true;
    }
}

ScopeLogger::~ScopeLogger() {
    if (mTraceSection) atrace_end(ATRACE_TAG_VIDEO);
    writeLine("- ");
}

// The object's address is the same in the "+" and "-" lines, which lets nested or repeated scopes
// be paired up in the log.
void ScopeLogger::writeLine(const char* mark) {
    at(DEBUG_LEVEL_SCOPE) << mark << "[" << static_cast<const void*>(this) << "] "
                          << "[" << static_cast<unsigned long>(pthread_self()) << "] " << mFunction
                          << std::endl;
}

}  // namespace vcodec
