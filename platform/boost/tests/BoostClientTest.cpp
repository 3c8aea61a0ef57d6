// The performance client as its users reach it: loaded by name with dlopen.
#include <dlfcn.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kynboost/BoostRecord.h>

namespace {

class BoostClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        mLibrary = dlopen("libkynboost_client_vendor.so", RTLD_NOW);
        ASSERT_NE(nullptr, mLibrary) << dlerror();
        acquire = Resolve<decltype(&boost_lock_acq)>("boost_lock_acq");
        release = Resolve<decltype(&boost_lock_rel)>("boost_lock_rel");
        heldCount = Resolve<decltype(&kynboost_held_count)>("kynboost_held_count");
        request = Resolve<decltype(&kynboost_request)>("kynboost_request");
        setRefusal = Resolve<decltype(&kynboost_set_refusal)>("kynboost_set_refusal");
        callCount = Resolve<decltype(&kynboost_call_count)>("kynboost_call_count");
        Resolve<decltype(&kynboost_reset)>("kynboost_reset")();
    }
    void TearDown() override {
        if (mLibrary != nullptr) dlclose(mLibrary);
    }

    template <typename F>
    F Resolve(const char* name) {
        void* symbol = dlsym(mLibrary, name);
        EXPECT_NE(nullptr, symbol) << name;
        return reinterpret_cast<F>(symbol);
    }

    std::vector<int> Requests(int handle) {
        std::vector<int> list(8, 0);
        int n = request(handle, list.data(), static_cast<int>(list.size()));
        list.resize(n > 0 ? n : 0);
        return list;
    }

    void* mLibrary = nullptr;
    decltype(&boost_lock_acq) acquire = nullptr;
    decltype(&boost_lock_rel) release = nullptr;
    decltype(&kynboost_held_count) heldCount = nullptr;
    decltype(&kynboost_request) request = nullptr;
    decltype(&kynboost_set_refusal) setRefusal = nullptr;
    decltype(&kynboost_call_count) callCount = nullptr;
};

TEST_F(BoostClientTest, AcquireRecordsTheLockUntilReleased) {
    int list[] = {0x400000, 1200000, 0x400400, 1500000};
    int handle = acquire(0, 0, list, 4);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(1, heldCount());
    EXPECT_EQ((std::vector<int>{0x400000, 1200000, 0x400400, 1500000}), Requests(handle));

    // The held handle is updated in place; another handle 0 request is a second lock.
    int one[] = {0x400100, 300000};
    EXPECT_EQ(handle, acquire(handle, 0, one, 2));
    EXPECT_EQ((std::vector<int>{0x400100, 300000}), Requests(handle));
    int second = acquire(0, 0, one, 2);
    EXPECT_NE(handle, second);
    EXPECT_EQ(2, heldCount());

    EXPECT_EQ(0, release(handle));
    EXPECT_EQ(-1, release(handle)) << "released twice";
    EXPECT_EQ(-1, request(handle, nullptr, 0));
    EXPECT_EQ(0, release(second));
    EXPECT_EQ(0, heldCount());
    EXPECT_EQ(3, callCount("boost_lock_acq"));
    EXPECT_EQ(3, callCount("boost_lock_rel"));
}

TEST_F(BoostClientTest, MalformedRequestsAndRefusalsTakeNoLock) {
    int list[] = {0x400000, 1200000, 0x400400};
    struct Case {
        int duration;
        int* list;
        int count;
    } cases[] = {{0, list, 3}, {0, nullptr, 2}, {-5, list, 2}, {0, list, -2}, {0, list, 1 << 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(-1, acquire(0, c.duration, c.list, c.count)) << c.count;
    }
    setRefusal(1, 0);
    EXPECT_EQ(0, acquire(0, 0, list, 2));
    setRefusal(1, -22);
    EXPECT_EQ(-22, acquire(0, 0, list, 2));
    EXPECT_EQ(0, heldCount());
    setRefusal(0, 0);
    EXPECT_GT(acquire(0, 0, list, 2), 0);
}

TEST_F(BoostClientTest, TimedLockLapses) {
    int list[] = {0x400100, 300000};
    int handle = acquire(0, 20, list, 2);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(1, heldCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(0, heldCount());
    EXPECT_EQ(-1, release(handle));
}

}  // namespace
