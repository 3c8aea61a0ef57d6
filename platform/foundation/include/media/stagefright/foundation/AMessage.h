// A message for a handler: a code ("what") and named items of a few kinds. Items keep the order
// in which they were first set; setting an existing name replaces its value and kind. A message
// is not thread-safe: fill it, post it, and leave it alone until the handler has it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

#include <media/stagefright/foundation/ABuffer.h>
#include <media/stagefright/foundation/AHandler.h>
#include <media/stagefright/foundation/ALooper.h>
#include <media/stagefright/foundation/AReplyToken.h>
#include <media/stagefright/foundation/AString.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class AMessage : public RefBase {
public:
    AMessage();
    AMessage(uint32_t what, const sp<const AHandler>& handler);

    void setWhat(uint32_t what) { mWhat = what; }
    uint32_t what() const { return mWhat; }

    // Targets |handler| on the looper it is registered with now.
    void setTarget(const sp<const AHandler>& handler);
    ALooper::handler_id target() const { return mTarget; }

    void clear() { mItems.clear(); }

    void setInt32(const char* name, int32_t value) { set(name, value); }
    void setInt64(const char* name, int64_t value) { set(name, value); }
    void setSize(const char* name, size_t value) { set(name, value); }
    void setFloat(const char* name, float value) { set(name, value); }
    void setDouble(const char* name, double value) { set(name, value); }
    void setPointer(const char* name, void* value) { set(name, value); }
    void setString(const char* name, const char* s, ssize_t len = -1);
    void setString(const char* name, const AString& s) { set(name, s); }
    void setObject(const char* name, const sp<RefBase>& obj) { set(name, obj); }
    void setBuffer(const char* name, const sp<ABuffer>& buffer) { set(name, buffer); }
    void setMessage(const char* name, const sp<AMessage>& msg) { set(name, msg); }
    void setRect(const char* name, int32_t left, int32_t top, int32_t right, int32_t bottom) {
        set(name, Rect{left, top, right, bottom});
    }

    // Each find answers false, leaving |value| untouched, when the name is absent or holds
    // another kind.
    bool contains(const char* name) const { return lookup(name) != nullptr; }
    bool findInt32(const char* name, int32_t* value) const { return find(name, value); }
    bool findInt64(const char* name, int64_t* value) const { return find(name, value); }
    bool findSize(const char* name, size_t* value) const { return find(name, value); }
    bool findFloat(const char* name, float* value) const { return find(name, value); }
    bool findDouble(const char* name, double* value) const { return find(name, value); }
    bool findPointer(const char* name, void** value) const { return find(name, value); }
    bool findString(const char* name, AString* value) const { return find(name, value); }
    bool findObject(const char* name, sp<RefBase>* obj) const { return find(name, obj); }
    bool findBuffer(const char* name, sp<ABuffer>* buffer) const { return find(name, buffer); }
    bool findMessage(const char* name, sp<AMessage>* msg) const { return find(name, msg); }
    bool findRect(const char* name, int32_t* left, int32_t* top, int32_t* right,
                  int32_t* bottom) const;

    size_t countEntries() const { return mItems.size(); }

    // Queues the message for its target, due after |delayUs|. -ENOENT when the target is not
    // registered, or its looper is gone or stopped.
    status_t post(int64_t delayUs = 0);

    // Posts and waits for the handler's reply. Issued on the target looper's own thread it could
    // never be answered: the process ends with a fatal log instead. -ENOENT when the message could
    // not be posted or was dropped unanswered (looper stopped, handler gone).
    status_t postAndAwaitResponse(sp<AMessage>* response);

    // In the handler: takes the token of a sender that waits; false when nobody waits (or the
    // token was already taken).
    bool senderAwaitsResponse(sp<AReplyToken>* replyID);

    // Answers a waiting sender with this message. -EINVAL without a token, -EBUSY when it was
    // already answered.
    status_t postReply(const sp<AReplyToken>& replyID);

    // A copy with the same code, target and items (objects are shared, not copied).
    sp<AMessage> dup() const;

    // The code, the target and every item, one per line, indented by |indent| spaces.
    AString debugString(int32_t indent = 0) const;

private:
    friend class ALooper;

    struct Rect {
        int32_t left, top, right, bottom;
    };
    using Value = std::variant<int32_t, int64_t, size_t, float, double, void*, AString, sp<RefBase>,
                               sp<ABuffer>, sp<AMessage>, Rect>;
    struct Item {
        std::string name;
        Value value;
    };

    template <typename T>
    void set(const char* name, const T& value);
    template <typename T>
    bool find(const char* name, T* value) const;
    const Item* lookup(const char* name) const;

    // On the looper thread: hands the message to its handler when that is still registered.
    void deliver();

    uint32_t mWhat = 0;
    ALooper::handler_id mTarget = 0;
    wp<AHandler> mHandler;
    wp<ALooper> mLooper;
    sp<AReplyToken> mReplyToken;  // set while a sender waits for the answer
    std::vector<Item> mItems;
};

template <typename T>
void AMessage::set(const char* name, const T& value) {
    if (name == nullptr) return;
    for (Item& item : mItems) {
        if (item.name == name) {
            item.value = value;
            return;
        }
    }
    mItems.push_back({name, Value(value)});
}

template <typename T>
bool AMessage::find(const char* name, T* value) const {
    const Item* item = lookup(name);
    if (item == nullptr) return false;
    const T* held = std::get_if<T>(&item->value);
    if (held == nullptr) return false;
    if (value != nullptr) *value = *held;
    return true;
}

}  // namespace android
