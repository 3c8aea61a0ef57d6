// One dynamically loaded library, closed when the object goes.
#pragma once

#include <string>

#include <vcodec/Logger.h>

namespace vcodec::proprietary {

class Dll : public LoggerInstance {
public:
    // Opens |path| with |mode|; on failure logs the loader's reason and holds nothing.
    Dll(const char* path, int mode);
    ~Dll() override;
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

    bool isOpen() const { return mHandle != nullptr; }
    void* handle() const { return mHandle; }

private:
    void* mHandle = nullptr;
};

}  // namespace vcodec::proprietary
