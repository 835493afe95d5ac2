#pragma once

#include <cstdint>
#include <cstdlib>

namespace veilmark::platform {

// A state of the C library's rand() kept apart from the one the process shares. This C library
// keeps a single state for the whole process, so a caller whose draws nobody else may shift
// lends its own state to rand() while it draws, and keeps other lenders out meanwhile.
class CRandState
{
public:
    // Starts the state again from `seed`, as srand(seed) would. rand()'s own state is swapped
    // for a moment: callers keep other lenders out while it runs.
    void reseed(unsigned seed)
    {
        char* const previous = initstate(seed, state_, sizeof state_);
        setstate(previous);
    }
    // Makes this the state rand() draws from, until give_back() is handed what this returned.
    char* lend() { return setstate(state_); }
    static void give_back(char* previous) { setstate(previous); }

private:
    alignas(std::int32_t) char state_[128] = {};
};

} // namespace veilmark::platform
