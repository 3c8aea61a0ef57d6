// Event loops: delivery order, delays, replies, stop and unregistration.
#include <errno.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kynfoundation/LooperRecord.h>
#include <media/stagefright/foundation/AHandler.h>
#include <media/stagefright/foundation/ALooper.h>
#include <media/stagefright/foundation/AMessage.h>

namespace android {
namespace {

using namespace std::chrono_literals;

// Drives real ALooper threads through a handler that logs each message's code, and checks order,
// delays, replies, stop and registration. The fixture registers the handler with a looper that is
// not yet running; a test posts messages, starts the loop and blocks in waitFor until the loop
// thread has logged enough codes. What a handler does in a given test comes from its action, which
// runs on the loop thread before the code is logged, so a satisfied waitFor means those actions
// have returned. The last test reads the process-wide LooperRecord instead and clears it first.
sp<AMessage> Msg(uint32_t what, const sp<AHandler>& handler) { return new AMessage(what, handler); }

// Records the codes it receives and runs an optional action for each message.
class RecordingHandler : public AHandler {
public:
    // Called without mLock held, so an action may block or call received() without deadlocking.
    std::function<void(const sp<AMessage>&)> action;

    // Returns a copy taken under the lock, because the loop thread may append while the caller
    // compares.
    std::vector<uint32_t> received() {
        std::lock_guard<std::mutex> lock(mLock);
        return mReceived;
    }
    // Waits until |count| messages arrived; false after two seconds.
    bool waitFor(size_t count) {
        // The count is a total since the handler was made, not since the last call. The predicate
        // is tested before sleeping, so messages that arrived earlier are not missed.
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, 2s, [&] { return mReceived.size() >= count; });
    }

protected:
    void onMessageReceived(const sp<AMessage>& msg) override {
        if (action) action(msg);
        std::lock_guard<std::mutex> lock(mLock);
        mReceived.push_back(msg->what());
        mChanged.notify_all();
    }

private:
    // Guards mReceived only; separate from the private mLock of AHandler.
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<uint32_t> mReceived;
};

class LooperTest : public ::testing::Test {
protected:
    void SetUp() override {
        mLooper = new ALooper();
        mLooper->setName("test.looper");
        mHandler = new RecordingHandler();
        ASSERT_GT(mLooper->registerHandler(mHandler), 0);
    }
    // Joins the loop thread before the fixture releases its references. A looper that is not
    // running answers INVALID_OPERATION, which is ignored here.
    void TearDown() override { mLooper->stop(); }

    sp<ALooper> mLooper;
    // The looper and the messages hold only weak references to the handler, so this one keeps it
    // alive.
    sp<RecordingHandler> mHandler;
};

TEST_F(LooperTest, DeliversInPostingOrderAndDelayedPostsWhenDue) {
    // Posted before start: nothing is lost, order holds.
    for (uint32_t what = 1; what <= 3; ++what) {
        ASSERT_EQ(OK, Msg(what, mHandler)->post());
    }
    ASSERT_EQ(OK, mLooper->start());
    // Read before the posts, so message 10 cannot fall due earlier than 300000 us after this
    // value.
    int64_t postedUs = ALooper::GetNowUs();
    ASSERT_EQ(OK, Msg(10, mHandler)->post(300000));
    ASSERT_EQ(OK, Msg(11, mHandler)->post(150000));
    // Posted last but due at once, so it overtakes 11 (150 ms) and 10 (300 ms), giving 4, 11, 10
    // after the first three.
    ASSERT_EQ(OK, Msg(4, mHandler)->post());

    ASSERT_TRUE(mHandler->waitFor(6));
    EXPECT_GE(ALooper::GetNowUs() - postedUs, 300000);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 11, 10}), mHandler->received());
}

TEST_F(LooperTest, ReplyRoundTrip) {
    mHandler->action = [](const sp<AMessage>& msg) {
        sp<AReplyToken> token;
        if (!msg->senderAwaitsResponse(&token)) return;
        EXPECT_FALSE(msg->senderAwaitsResponse(&token)) << "a token is handed out once";
        int32_t value = 0;
        msg->findInt32("value", &value);
        sp<AMessage> reply = new AMessage();
        // The sender put in 41, so 42 coming back shows that both the request's and the reply's
        // items made the trip.
        reply->setInt32("err", value + 1);
        EXPECT_EQ(OK, reply->postReply(token));
        EXPECT_EQ(-EBUSY, reply->postReply(token)) << "a second answer is refused";
    };
    ASSERT_EQ(OK, mLooper->start());

    sp<AMessage> msg = new AMessage(7, mHandler);
    msg->setInt32("value", 41);
    sp<AMessage> reply;
    ASSERT_EQ(OK, msg->postAndAwaitResponse(&reply));
    ASSERT_NE(nullptr, reply);
    int32_t err = 0;
    EXPECT_TRUE(reply->findInt32("err", &err));
    EXPECT_EQ(42, err);

    // A plain post carries no token.
    std::atomic<bool> awaited{true};
    mHandler->action = [&](const sp<AMessage>& m) {
        sp<AReplyToken> token;
        awaited = m->senderAwaitsResponse(&token);
    };
    ASSERT_EQ(OK, Msg(8, mHandler)->post());
    // Message 7 was the first one logged, so message 8 brings the total to two.
    ASSERT_TRUE(mHandler->waitFor(2));
    EXPECT_FALSE(awaited);
    EXPECT_EQ(-EINVAL, sp<AMessage>(new AMessage())->postReply(nullptr));
}

TEST_F(LooperTest, AwaitOnOwnThreadEndsTheProgramLoudly) {
    // The statement runs in a child process, so the loop it starts does not exist in the parent.
    // The sleep keeps the child alive until its loop thread hits the fatal log.
    EXPECT_DEATH(
            {
                mHandler->action = [this](const sp<AMessage>& msg) {
                    if (msg->what() != 1) return;
                    sp<AMessage> reply;
                    // The thread that would have to deliver message 2 is the one that would be
                    // waiting here for its reply.
                    Msg(2, mHandler)->postAndAwaitResponse(&reply);
                };
                mLooper->start();
                Msg(1, mHandler)->post();
                std::this_thread::sleep_for(5s);
            },
            "postAndAwaitResponse of message 2 on the thread of looper 'test.looper'");
}

TEST_F(LooperTest, StopDropsPendingMessagesAndReleasesWaiters) {
    std::mutex gate;
    // Taken before the loop starts, so message 1 blocks in the action for as long as this is held.
    std::unique_lock<std::mutex> held(gate);
    mHandler->action = [&](const sp<AMessage>& msg) {
        if (msg->what() == 1) std::lock_guard<std::mutex> wait(gate);  // blocks the loop
    };
    ASSERT_EQ(OK, mLooper->start());
    ASSERT_EQ(OK, Msg(1, mHandler)->post());
    ASSERT_EQ(OK, Msg(2, mHandler)->post());
    // Falls due after 10 ms, while the loop is still stuck in message 1, so it is overdue but
    // undelivered when stop drops the queue.
    ASSERT_EQ(OK, Msg(3, mHandler)->post(10000));

    std::atomic<status_t> awaitResult{OK};
    std::thread waiter([&] {
        sp<AMessage> reply;
        awaitResult = Msg(4, mHandler)->postAndAwaitResponse(&reply);
    });
    std::this_thread::sleep_for(50ms);  // let the waiter's message reach the queue

    // Removes the start and registration events, so that the next event to appear is the stop.
    kyn::foundation::LooperRecord::clear();
    // Needs its own thread: stop() waits for the loop thread, which waits for the gate that this
    // test thread holds.
    std::thread stopper([&] { EXPECT_EQ(OK, mLooper->stop()); });
    // The stop is noted once the queue is dropped; then let the loop finish message 1 and end.
    while (kyn::foundation::LooperRecord::events().empty()) std::this_thread::sleep_for(1ms);
    held.unlock();
    stopper.join();
    waiter.join();

    EXPECT_EQ(-ENOENT, awaitResult.load());
    // Message 1 was already in the handler and completes once the gate opens; 2, 3 and 4 were
    // still queued and are dropped.
    EXPECT_EQ((std::vector<uint32_t>{1}), mHandler->received());
    EXPECT_EQ(-ENOENT, Msg(5, mHandler)->post()) << "a stopped looper refuses posts";
    EXPECT_EQ(INVALID_OPERATION, mLooper->stop());

    // A restart runs what is posted afterwards.
    ASSERT_EQ(OK, mLooper->start());
    ASSERT_EQ(OK, Msg(6, mHandler)->post());
    ASSERT_TRUE(mHandler->waitFor(2));
    EXPECT_EQ((std::vector<uint32_t>{1, 6}), mHandler->received());
}

TEST_F(LooperTest, StopFromItsOwnThreadReturnsAndEndsTheLoop) {
    mHandler->action = [this](const sp<AMessage>& msg) {
        if (msg->what() == 1) {
            EXPECT_EQ(OK, mLooper->stop());
        }
    };
    ASSERT_EQ(OK, mLooper->start());
    ASSERT_EQ(OK, Msg(1, mHandler)->post());
    // The code is logged after the action, so stop() has returned by now and the next post must be
    // refused.
    ASSERT_TRUE(mHandler->waitFor(1));
    EXPECT_EQ(-ENOENT, Msg(2, mHandler)->post());
    ASSERT_EQ(OK, mLooper->start());  // joins the retired thread, starts a new one
    ASSERT_EQ(OK, Msg(3, mHandler)->post());
    ASSERT_TRUE(mHandler->waitFor(2));
}

TEST_F(LooperTest, UnregisteredOrLostHandlerGetsNothingAndReleasesWaiters) {
    ASSERT_EQ(OK, mLooper->start());
    // The looper is bound when the message is constructed, so this one can still be queued after
    // the handler is unregistered, unlike message 2 below.
    sp<AMessage> queued = new AMessage(1, mHandler);
    // A message of its own: one already posted belongs to the loop thread until delivered.
    sp<AMessage> asked = new AMessage(3, mHandler);
    mLooper->unregisterHandler(mHandler->id());
    EXPECT_EQ(0, mHandler->id());
    EXPECT_EQ(-ENOENT, Msg(2, mHandler)->post()) << "no looper any more";
    EXPECT_EQ(OK, queued->post()) << "targeted while registered";
    sp<AMessage> reply;
    // The post is accepted, but the message is dropped when it comes due, and losing its reply
    // token releases the sender.
    EXPECT_EQ(-ENOENT, asked->postAndAwaitResponse(&reply));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(mHandler->received().empty());

    // Re-registration gives a new id; messages made for the old one stay undelivered.
    ASSERT_GT(mLooper->registerHandler(mHandler), 0);
    EXPECT_EQ(INVALID_OPERATION, mLooper->registerHandler(mHandler)) << "already registered";
}

TEST(LooperRecordTest, RecordsStartsStopsAndRegistrations) {
    kyn::foundation::LooperRecord::clear();
    {
        sp<ALooper> looper = new ALooper();
        looper->setName("recorded");
        sp<RecordingHandler> handler = new RecordingHandler();
        ALooper::handler_id id = looper->registerHandler(handler);
        // The nice value asked for is what the start event must carry.
        looper->start(false, false, -10);
        looper->unregisterHandler(id);
        looper->stop();
    }  // the destructor's stop finds nothing running
    using Kind = kyn::foundation::LooperEvent::Kind;
    std::vector<std::pair<Kind, int32_t>> seen;
    // Ids are process-wide and depend on which tests ran before, so the expected value is taken
    // from the register event.
    int32_t firstId = 0;
    for (const auto& event : kyn::foundation::LooperRecord::events()) {
        EXPECT_EQ("recorded", event.looper);
        if (event.kind == Kind::kRegister) firstId = event.value;
        seen.emplace_back(event.kind, event.value);
    }
    // The explicit stop ended a running loop and records 1; the one from the destructor records 0.
    EXPECT_EQ((std::vector<std::pair<Kind, int32_t>>{{Kind::kRegister, firstId},
                                                     {Kind::kStart, -10},
                                                     {Kind::kUnregister, firstId},
                                                     {Kind::kStop, 1},
                                                     {Kind::kStop, 0}}),
              seen);
}

}  // namespace
}  // namespace android
