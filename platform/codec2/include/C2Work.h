// Works: what a client hands a component and gets back, one per frame.
#pragma once

#include <C2.h>
#include <C2Buffer.h>
#include <C2Param.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// The ordinal of a frame: its timestamp, its index in the stream and a custom ordering value.
struct C2WorkOrdinalStruct {
    c2_cntr64_t timestamp;
    c2_cntr64_t frameIndex;
    c2_cntr64_t customOrdinal;
};

// One side of a work: flags, ordinal, buffers, parameters to apply and infos about the frame.
struct C2FrameData {
    enum flags_t : uint32_t {
        FLAG_DROP_FRAME = (1 << 0),
        FLAG_END_OF_STREAM = (1 << 1),
        FLAG_DISCARD_FRAME = (1 << 2),
        FLAG_INCOMPLETE = (1 << 3),
        FLAG_CODEC_CONFIG = (1u << 31),
    };

    flags_t flags = flags_t(0);
    C2WorkOrdinalStruct ordinal;
    std::vector<std::shared_ptr<C2Buffer>> buffers;
    std::vector<std::unique_ptr<C2Param>> configUpdate;
};

// The output of one component in the chain that processes a work.
struct C2Worklet {
    c2_node_id_t component = 0;
    std::vector<std::unique_ptr<C2Tuning>> tunings;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    C2FrameData output;
};

// A frame's way through the components: its input, one worklet per component, how many of them
// are done, and the result.
struct C2Work {
    C2FrameData input;
    std::list<std::unique_ptr<C2Worklet>> worklets;
    uint32_t workletsProcessed = 0;
    c2_status_t result = C2_OK;
};

// What a client announces of a work before queueing it.
struct C2WorkOutline {
    C2WorkOrdinalStruct ordinal;
    std::vector<c2_node_id_t> chain;
};
