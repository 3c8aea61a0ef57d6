// Captures the Android log lines written while it lives (all priorities, VERBOSE upwards).
#pragma once

#include <string>
#include <vector>

namespace kyn::test {

struct LogLine {
    int priority;  // android_LogPriority
    std::string tag;
    std::string message;
};

class LogCapture {
public:
    // Installs the capturing logger and lowers the minimum priority; one capture at a time.
    LogCapture();
    // Restores the stderr logger and the previous minimum priority.
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Lines whose message contains |text| (and whose tag is |tag|, when one is given).
    std::vector<LogLine> find(const std::string& text, const std::string& tag = "") const;
    bool contains(const std::string& text, const std::string& tag = "") const;
    void clear();

    // Also print captured lines to stderr (off by default; KYN_TEST_LOG=1 turns it on).
    void setEcho(bool echo);

private:
    int mPreviousPriority;
};

}  // namespace kyn::test
