// Tagged, levelled message stream of the codec side, and the process-wide cache of its properties.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace vcodec {

// Verbosity of a message or a logger: a piece is written when its message level is not above the
// logger's level.
enum DEBUG_LEVEL : uint32_t {
    DEBUG_LEVEL_ERROR = 1,
    DEBUG_LEVEL_WARNING = 2,
    DEBUG_LEVEL_INFO = 3,
    DEBUG_LEVEL_DEBUG = 4,
    DEBUG_LEVEL_SCOPE = 5,
};

class Logger {
public:
    explicit Logger(DEBUG_LEVEL level = DEBUG_LEVEL_WARNING);
    // A logger with the other's tag; its level is derived again from the properties.
    Logger(Logger& other);
    Logger(const Logger& other);
    virtual ~Logger();

    // Replaces the tag and re-reads the level that applies to it.
    template <size_t N>
    void setTag(const char (&text)[N]) {
        setTagText(text);
    }
    void setTagText(const char* text);
    std::string tag() const;

    // The argument is replaced at once by the configured level (global or per tag).
    virtual void setLevel(DEBUG_LEVEL level);
    virtual bool doSystrace();

    DEBUG_LEVEL level() const { return static_cast<DEBUG_LEVEL>(mLevel.load()); }
    DEBUG_LEVEL messageLevel() const { return static_cast<DEBUG_LEVEL>(mMessageLevel.load()); }
    // Starts a log statement at |level|: `mLogger.at(DEBUG_LEVEL_INFO) << "x" << std::endl;`.
    Logger& at(DEBUG_LEVEL level) {
        mMessageLevel.store(level);
        return *this;
    }
    // Whether a statement at |level| would be written.
    bool enabled(DEBUG_LEVEL level) const { return level <= mLevel.load(); }

    // Takes the other's level and message level, unless this logger is in the middle of a
    // statement it drops (its message level above its level).
    Logger& operator=(Logger& other);
    Logger& operator=(const Logger& other);

    template <typename T>
    Logger& operator<<(const T& value) {
        if (kept()) {
            std::lock_guard<std::recursive_mutex> lock(mLock);
            mMessage << value;
        }
        return *this;
    }
    // std::endl and std::flush end the message; other manipulators apply to the stream.
    Logger& operator<<(std::ostream& (*manipulator)(std::ostream&));
    Logger& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    // Writes the message built so far (when kept) and starts a new one in decimal.
    void flush();

private:
    bool kept() const { return mMessageLevel.load() <= mLevel.load(); }

    std::ostringstream mMessage;
    std::ostringstream mTag;
    std::atomic<uint32_t> mLevel;
    std::atomic<uint32_t> mMessageLevel;
    mutable std::recursive_mutex mLock;
    std::atomic<bool> mSystrace;
};

// Base of every codec-side object that logs.
class LoggerInstance {
public:
    LoggerInstance() = default;
    LoggerInstance(const LoggerInstance& other) : mLogger(other.mLogger) {}
    LoggerInstance& operator=(const LoggerInstance& other) {
        mLogger = other.mLogger;
        return *this;
    }
    virtual ~LoggerInstance() = default;
    virtual void useLog(Logger& other) { mLogger = other; }
    Logger& logger() { return mLogger; }

protected:
    Logger mLogger;
};

// The log properties of the process, read at creation and by every reset.
class LoggerConfig {
public:
    template <typename T>
    struct DefinedConfig {
        bool defined = false;
        T value{};
    };

    static LoggerConfig& instance();

    // Re-reads "vendor.kyn.c2.vcodec.systrace" and "vendor.kyn.c2.enable.vcodec.log" and forgets
    // the per-tag levels.
    void reset();
    // The level of |tag|: its own property, else the global level, else 2.
    int32_t getLevel(const std::string& tag);
    // The global level (2 when the property is not set).
    DEBUG_LEVEL globalLevel();
    // Whether the systrace property is set and non-zero.
    bool systrace();

private:
    LoggerConfig();

    std::recursive_mutex mLock;
    std::shared_ptr<DefinedConfig<bool>> mTrace;
    std::shared_ptr<DefinedConfig<DEBUG_LEVEL>> mLevel;
    std::map<std::string, int32_t> mTagLevels;
};

// Entry/exit tracer of one operation; see VCODEC_SCOPE_LOG.
class ScopeLogger : public Logger {
public:
    ScopeLogger(const char* function, Logger& host);
    ~ScopeLogger() override;

private:
    void writeLine(const char* mark);

    std::string mFunction;
    bool mTraceSection = false;
};

}  // namespace vcodec

// Traces the enclosing function when the logger is at level 5 or systrace is on; costs two atomic
// loads otherwise.
#define VCODEC_SCOPE_LOG(loggerRef)                                                           \
    std::shared_ptr<vcodec::ScopeLogger> vcodecScopeLogger_ =                                 \
            ((loggerRef).level() >= vcodec::DEBUG_LEVEL_SCOPE || (loggerRef).doSystrace())    \
                    ? std::make_shared<vcodec::ScopeLogger>(__PRETTY_FUNCTION__, (loggerRef)) \
                    : nullptr
