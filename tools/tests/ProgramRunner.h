// Runs a program as a child process with extra environment variables, capturing what it writes
// and waiting a bounded time for it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kyn::encode::test {

struct ProgramResult {
    bool finished = false;  // false: killed after the time-out
    int exitCode = -1;      // -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 120);

// A fresh temporary directory, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace kyn::encode::test
