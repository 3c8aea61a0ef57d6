/*
 * Checks that the public headers compile and link together, and that the Tasklet templates accept
 * member functions with zero, one and two arguments, including shared_ptr ones.
 */
#include <gtest/gtest.h>

#include <vcodec/Buffer.h>
#include <vcodec/Callback.h>
#include <vcodec/Capabilities.h>
#include <vcodec/Config.h>
#include <vcodec/ConfigKeys.h>
#include <vcodec/ConfigValueHelper.h>
#include <vcodec/EventInfo.h>
#include <vcodec/Logger.h>
#include <vcodec/VCodec.h>
#include <vcodec/VCodecState.h>
#include <vcodec/VCodecStore.h>
#include <vcodec/util/Memory.h>
#include <vcodec/util/Tasklet.h>

TEST(Smoke, Builds) {
    vcodec::Logger logger;
    // A Logger built without arguments is expected to start at level 2.
    EXPECT_EQ(logger.level(), 2u);
}

namespace {
struct Worker {
    int calls = 0;
    void none() { ++calls; }
    void one(bool) { ++calls; }
    void two(bool, bool) { ++calls; }
    void buffer(std::shared_ptr<vcodec::Buffer>) { ++calls; }
    void callback(std::shared_ptr<vcodec::Callback>) { ++calls; }
};
}  // namespace

TEST(Smoke, TaskletTemplates) {
    vcodec::util::Tasklet tasklet;
    tasklet.start();
    tasklet.setName("Smoke");
    Worker worker;
    EXPECT_TRUE(tasklet.post("none", &Worker::none, &worker));
    EXPECT_TRUE(tasklet.postUrgent("one", &Worker::one, &worker, true));
    EXPECT_TRUE(tasklet.postAndWait("two", &Worker::two, &worker, true, false));
    // The nullptr must convert to the shared_ptr<Buffer> that the method takes, so this covers
    // arguments whose type differs from the parameter's.
    EXPECT_TRUE(tasklet.postUrgentAndWait("buffer", &Worker::buffer, &worker, nullptr));
    EXPECT_TRUE(tasklet.postAndWait("callback", &Worker::callback, &worker,
                                    std::make_shared<vcodec::Callback>()));
    // Stopping comes before the count is read and before worker goes away, which happens ahead of
    // the tasklet because worker was declared later.
    tasklet.stop(1);
    EXPECT_EQ(worker.calls, 5);
}
