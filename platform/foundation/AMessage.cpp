/*
 * Carries named values of several types to a handler through its looper. setTarget records the
 * handler's id and weak references to handler and looper; post hands the message to the looper,
 * which later calls deliver on its loop thread. For a synchronous call, postAndAwaitResponse
 * attaches a reply token and blocks on the token's slot; the handler takes the token with
 * senderAwaitsResponse, and postReply on the answering message wakes the sender. Dropping the
 * token unanswered also ends the wait, with an error.
 */
#include <media/stagefright/foundation/AMessage.h>

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <string.h>

#define LOG_TAG "AMessage"
#include <log/log.h>

#include <media/stagefright/foundation/ABuffer.h>
#include <media/stagefright/foundation/AHandler.h>

namespace android {

AMessage::AMessage() = default;

AMessage::AMessage(uint32_t what, const sp<const AHandler>& handler) : mWhat(what) {
    setTarget(handler);
}

void AMessage::setTarget(const sp<const AHandler>& handler) {
    if (handler == nullptr) {
        mTarget = 0;
        mHandler.clear();
        mLooper.clear();
        return;
    }
    // Id and looper are copied as they are now. A handler registered afterwards still leaves this
    // message with target 0, so post fails until setTarget is called again.
    mTarget = handler->id();
    mHandler = handler->getHandler();
    mLooper = handler->getLooper();
}

// Scans in stored order for an exact name. The result points into mItems, so it must not be kept
// across a change to them.
const AMessage::Item* AMessage::lookup(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const Item& item : mItems) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

void AMessage::setString(const char* name, const char* s, ssize_t len) {
    if (s == nullptr) s = "";
    set(name, len < 0 ? AString(s) : AString(s, static_cast<size_t>(len)));
}

bool AMessage::findRect(const char* name, int32_t* left, int32_t* top, int32_t* right,
                        int32_t* bottom) const {
    Rect rect{};
    // The outputs stay untouched when no such rect is found, and a caller may pass null for edges
    // it does not need.
    if (!find(name, &rect)) return false;
    if (left != nullptr) *left = rect.left;
    if (top != nullptr) *top = rect.top;
    if (right != nullptr) *right = rect.right;
    if (bottom != nullptr) *bottom = rect.bottom;
    return true;
}

status_t AMessage::post(int64_t delayUs) {
    sp<ALooper> looper = mLooper.promote();
    if (mTarget == 0 || looper == nullptr) {
        ALOGW("message %u not posted: its handler (%d) has no looper", mWhat, mTarget);
        return -ENOENT;
    }
    return looper->post(this, delayUs);
}

status_t AMessage::postAndAwaitResponse(sp<AMessage>* response) {
    sp<ALooper> looper = mLooper.promote();
    if (mTarget == 0 || looper == nullptr) {
        ALOGW("message %u not posted: its handler (%d) has no looper", mWhat, mTarget);
        return -ENOENT;
    }
    LOG_ALWAYS_FATAL_IF(looper->isOnLoopThread(),
                        "postAndAwaitResponse of message %u on the thread of looper '%s', "
                        "which alone could answer it: this would wait forever",
                        mWhat, looper->getName());
    sp<AReplyToken> token = new AReplyToken();
    // The sender keeps the slot and gives up the token. Holding both would keep the token alive
    // while it waits, so a dropped message could never release it.
    std::shared_ptr<AReplyToken::Slot> slot = token->slot();
    mReplyToken = token;
    token.clear();  // from here on the message (and whoever takes the token) holds it
    status_t err = looper->post(this, 0);
    if (err != OK) {
        mReplyToken.clear();
        return err;
    }
    return slot->await(response);
}

bool AMessage::senderAwaitsResponse(sp<AReplyToken>* replyID) {
    if (mReplyToken == nullptr) return false;
    if (replyID != nullptr) *replyID = mReplyToken;
    // The token is handed over once, so a second call returns false. The taker must reply or let
    // the token go, or the sender keeps waiting.
    mReplyToken.clear();
    return true;
}

status_t AMessage::postReply(const sp<AReplyToken>& replyID) {
    if (replyID == nullptr) {
        ALOGW("postReply without a reply token");
        return -EINVAL;
    }
    return replyID->setReply(this);
}

void AMessage::deliver() {
    sp<AHandler> handler = mHandler.promote();
    // Unregistering sets the id to 0 and registering again gives a new one. A message aimed at id
    // 3 is therefore dropped when the handler now has id 7.
    if (handler == nullptr || handler->id() != mTarget) {
        ALOGV("message %u dropped: handler %d is gone", mWhat, mTarget);
        mReplyToken.clear();  // releases a sender that waits for it
        return;
    }
    handler->deliverMessage(this);
}

// The reply token is left out, so only the original can be answered. Buffers and nested messages
// among the items are shared with the copy, not cloned.
sp<AMessage> AMessage::dup() const {
    sp<AMessage> copy = new AMessage();
    copy->mWhat = mWhat;
    copy->mTarget = mTarget;
    copy->mHandler = mHandler;
    copy->mLooper = mLooper;
    copy->mItems = mItems;
    return copy;
}

namespace {

// Shows a code made of four printable characters as text: 0x73746172 gives 'star'. A small number
// such as 7 has zero bytes, which are not printable, and gives plain 7.
std::string WhatText(uint32_t what) {
    char chars[4] = {static_cast<char>(what >> 24), static_cast<char>(what >> 16),
                     static_cast<char>(what >> 8), static_cast<char>(what)};
    bool printable = true;
    for (char c : chars) printable = printable && isprint(static_cast<unsigned char>(c));
    if (printable) return "'" + std::string(chars, 4) + "'";
    return std::to_string(what);
}

}  // namespace

AString AMessage::debugString(int32_t indent) const {
    std::string pad(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
    AString out = AStringPrintf("AMessage(what = %s, target = %d) = {\n", WhatText(mWhat).c_str(),
                                mTarget);
    for (const Item& item : mItems) {
        const char* name = item.name.c_str();
        AString line;
        if (auto v = std::get_if<int32_t>(&item.value)) {
            line = AStringPrintf("int32_t %s = %d", name, *v);
        } else if (auto v = std::get_if<int64_t>(&item.value)) {
            line = AStringPrintf("int64_t %s = %" PRId64, name, *v);
        } else if (auto v = std::get_if<size_t>(&item.value)) {
            line = AStringPrintf("size_t %s = %zu", name, *v);
        } else if (auto v = std::get_if<float>(&item.value)) {
            line = AStringPrintf("float %s = %f", name, *v);
        } else if (auto v = std::get_if<double>(&item.value)) {
            line = AStringPrintf("double %s = %f", name, *v);
        } else if (auto v = std::get_if<void*>(&item.value)) {
            line = AStringPrintf("void *%s = %p", name, *v);
        } else if (auto v = std::get_if<AString>(&item.value)) {
            line = AStringPrintf("string %s = \"%s\"", name, v->c_str());
        } else if (auto v = std::get_if<sp<RefBase>>(&item.value)) {
            line = AStringPrintf("RefBase *%s = %p", name, v->get());
        } else if (auto v = std::get_if<sp<ABuffer>>(&item.value)) {
            line = AStringPrintf("ABuffer *%s = %p (%zu bytes)", name, v->get(),
                                 *v != nullptr ? (*v)->size() : 0);
        } else if (auto v = std::get_if<sp<AMessage>>(&item.value)) {
            line = AStringPrintf("AMessage %s = ", name);
            if (*v != nullptr) {
                // The nested text starts on this line, so only its item lines and closing brace
                // use the deeper indent.
                line.append((*v)->debugString(indent + 2));
            } else {
                line.append("null");
            }
        } else if (auto v = std::get_if<Rect>(&item.value)) {
            line = AStringPrintf("Rect %s(%d, %d, %d, %d)", name, v->left, v->top, v->right,
                                 v->bottom);
        }
        out.append(pad.c_str());
        out.append("  ");
        out.append(line);
        out.append("\n");
    }
    out.append(pad.c_str());
    out.append("}");
    return out;
}

}  // namespace android
