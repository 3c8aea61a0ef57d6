/*
 * Diverts Android log lines into a list in memory while a LogCapture exists, so tests can search
 * them. The list and flags are global because the logger is a plain function, and one mutex guards
 * them since any thread may log. Only one capture may exist at a time.
 */
#include <testsupport/LogCapture.h>

#include <android/log.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kyn::test {
namespace {

std::mutex gMutex;
std::vector<LogLine> gLines;
bool gActive = false;
bool gEcho = false;

void captureLogger(const struct __android_logger_data* data, const char* message) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // A null tag or message is replaced, because a std::string cannot be built from null.
        gLines.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
        // The scope ends before the echo, so writing to stderr does not hold up other threads that
        // log.
        if (!gEcho) return;
    }
    __android_log_stderr_logger(data, message);
}

}  // namespace

LogCapture::LogCapture() : mPreviousPriority(__android_log_get_minimum_priority()) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gActive) std::abort();  // two captures would steal each other's lines
        gActive = true;
        gLines.clear();
        const char* echo = std::getenv("KYN_TEST_LOG");
        gEcho = echo && std::strcmp(echo, "1") == 0;
    }
    // Lines below the earlier minimum priority would otherwise never reach the logger.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(captureLogger);
}

LogCapture::~LogCapture() {
    // The logger is replaced before the list is cleared, so new lines go to stderr rather than
    // into it.
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(mPreviousPriority);
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
    gActive = false;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}

std::vector<LogLine> LogCapture::find(const std::string& text, const std::string& tag) const {
    std::vector<LogLine> found;
    // lines returns a copy made under the lock, so the search runs without holding it.
    for (const LogLine& line : lines()) {
        if (!tag.empty() && line.tag != tag) continue;
        if (line.message.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

bool LogCapture::contains(const std::string& text, const std::string& tag) const {
    return !find(text, tag).empty();
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
}

void LogCapture::setEcho(bool echo) {
    std::lock_guard<std::mutex> lock(gMutex);
    gEcho = echo;
}

}  // namespace kyn::test
