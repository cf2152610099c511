#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::board {

// Ways to misbehave on request, so the console's handling of a bad line can be tested.
struct FaultPlan {
    bool silent = false;      // "silent": take commands, answer nothing
    bool garbage = false;     // "garbage": every reply byte replaced by a random one
    int garbageAfter = 0;     // "garbage-after=N": N random bytes after every reply
    double dropPercent = 0.0; // "drop=PERCENT": that share of reply bytes lost
    int64_t hangupAfter = -1; // "hangup-after=N": hang up once N reply bytes are out
    int64_t lateUs = 0;       // "late=MS": every reply starts that much later
};

// Adds one mode to the plan; on a bad spelling returns false and says why.
bool addFault(std::string_view mode, FaultPlan& plan, std::string& error);

} // namespace zelvo::board
