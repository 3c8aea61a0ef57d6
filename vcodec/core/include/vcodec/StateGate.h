// The one way an object's state changes: each change is checked against the table of the
// transitions that exist and logged at level 4 as "FROM->TO". A change outside the table is a
// broken invariant (vcodec/Invariant.h).
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <vcodec/Invariant.h>
#include <vcodec/Logger.h>

namespace vcodec {

template <typename State>
class StateGate {
public:
    using Transition = std::pair<State, State>;  // from, to
    using NameOf = const char* (*)(State);

    StateGate(std::initializer_list<Transition> transitions, NameOf nameOf)
        : mTransitions(transitions), mNameOf(nameOf) {}

    bool allows(State from, State to) const {
        for (const auto& t : mTransitions) {
            if (t.first == from && t.second == to) return true;
        }
        return false;
    }

    // Moves |state| to |to|; staying where it is changes nothing and is always allowed. One
    // thread changes |state|, any thread may read it.
    template <typename Stored>
    void move(std::atomic<Stored>& state, State to, Logger& logger) const {
        const State from = static_cast<State>(state.load());
        if (from == to) return;
        if (!allows(from, to)) {
            invariantBroken(logger, std::string("state change not allowed: ") + mNameOf(from) +
                                            "->" + mNameOf(to));
        }
        state.store(static_cast<Stored>(to));
        logger.at(DEBUG_LEVEL_DEBUG) << mNameOf(from) << "->" << mNameOf(to) << std::endl;
    }

private:
    std::vector<Transition> mTransitions;
    NameOf mNameOf;
};

}  // namespace vcodec
