// Host build only: lets a test choose what grmeta_query answers for a buffer, and see what it was
// asked.
#pragma once

#include <grmeta/grmeta.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kyn::grmeta {

// The bytes |attribute| answers for the buffer behind |handle| from now on (cut or zero-padded to
// the attribute's size). Works for records and plain values alike.
void SetRecord(const native_handle_t* handle, int attribute, const void* data, size_t size);

template <typename T>
void SetValue(const native_handle_t* handle, int attribute, T value) {
    SetRecord(handle, attribute, &value, sizeof(value));
}

// Makes |attribute| fail with |result| for the buffer behind |handle|, or for every buffer when
// |handle| is null.
void FailQuery(const native_handle_t* handle, int attribute, int result = -1);

struct Query {
    uint64_t bufferId;  // 0 for a handle that is not a buffer of this platform
    int attribute;
};
// Every query since the last Reset or ClearQueries, in order.
std::vector<Query> Queries();
void ClearQueries();

// Forgets every record, failure and query.
void Reset();

}  // namespace kyn::grmeta
