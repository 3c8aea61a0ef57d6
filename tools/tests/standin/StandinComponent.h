// The stand-in encoder component: works are encoded one by one with the encoding core on a
// worker thread of the component, and handed to the listener from there.
#pragma once

#include "StandinInterface.h"

#include <enccore/Encoder.h>

#include <C2Component.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kyn::standin {

class StandinComponent : public C2Component, public std::enable_shared_from_this<StandinComponent> {
public:
    StandinComponent(c2_node_id_t id, enccore::Codec codec,
                     std::shared_ptr<StandinInterface> interface);
    ~StandinComponent() override;

    c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener,
                               c2_blocking_t mayBlock) override;
    c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* const items) override;
    c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) override;
    c2_status_t flush_sm(flush_mode_t mode,
                         std::list<std::unique_ptr<C2Work>>* const flushedWork) override;
    c2_status_t drain_nb(drain_mode_t mode) override;
    c2_status_t start() override;
    c2_status_t stop() override;
    c2_status_t reset() override;
    c2_status_t release() override;
    std::shared_ptr<C2ComponentInterface> intf() override { return mIntf; }

private:
    void loop();
    // Fills the work's output; the result is the work's result.
    c2_status_t process(C2Work& work);
    c2_status_t openEncoder(const C2GraphicView& view);
    c2_status_t takeUnits(C2FrameData* output);
    // Leaves the first half of the coded picture in |work| and returns a work with the rest.
    std::unique_ptr<C2Work> splitOff(C2Work& work);

    enccore::Codec mCodec;
    std::shared_ptr<StandinInterface> mInterface;
    std::shared_ptr<C2ComponentInterface> mIntf;

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::unique_ptr<C2Work>> mQueue;
    std::shared_ptr<Listener> mListener;
    bool mRunning = false;
    bool mStopping = false;
    std::thread mWorker;

    // Worker thread only.
    std::shared_ptr<C2BlockPool> mPool;
    std::unique_ptr<enccore::Encoder> mEncoder;
    std::vector<uint8_t> mPicture;
    uint64_t mWorksDone = 0;
};

}  // namespace kyn::standin
