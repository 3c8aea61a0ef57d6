// Shared state of the memory stand-ins.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kyn::memory::internal {

// Records the call and tells whether an injected failure applies to it.
bool RecordCall(const std::string& name, std::initializer_list<int64_t> args,
                const std::string& text = "");
// The same, for a caller that holds the stand-in's lock.
void RecordCallLocked(const std::string& name, std::initializer_list<int64_t> args,
                      const std::string& text);
bool IonSupported();
bool IonLegacy();
// A new memfd of |size| bytes named |name|, or -1.
int NewBuffer(const char* name, size_t size);

// Legacy ion handles: each holds a memfd.
int NewHandle(int bufferFd);
// The memfd of a handle, or -1.
int HandleFd(int handle);
bool FreeHandle(int handle);

}  // namespace kyn::memory::internal
