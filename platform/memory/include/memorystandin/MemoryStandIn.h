// Test controls of the memory stand-ins (ion, the maker's ion extension, the dma-buf heaps):
// the record of calls, failure injection and the ion switch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyn::memory {

struct Call {
    std::string name;           // "ion_alloc_fd", "BufferAllocator::Alloc", ...
    std::string text;           // a heap name, when the call has one
    std::vector<int64_t> args;  // the numeric arguments in call order
};

std::vector<Call> Calls();
// The calls named |name|.
std::vector<Call> CallsNamed(const std::string& name);
void ClearCalls();

// The next |times| calls of |name| fail (-1: every call until cleared).
void FailCall(const std::string& name, int times = 1);
// Ion support as BufferAllocator::CheckIonSupport reports it (off by default), and whether the
// ion device uses the legacy handle interface.
void SetIonSupported(bool supported);
void SetIonLegacy(bool legacy);
// Back to the defaults: no ion, no failures, no calls recorded.
void Reset();

// The name a DMA_BUF_SET_NAME gave the stand-in buffer behind |fd| ("" when none).
std::string BufferName(int fd);

// Buffers alive in the stand-in (legacy ion handles).
size_t LiveIonHandles();

}  // namespace kyn::memory
