#pragma once

#include "scripted_link.h"

#include <functional>
#include <map>
#include <vector>

namespace zelvo::testing {

// Answers a ScriptedLink the way the board does: it parses each command with
// its argument bytes and queues the reply layout at once.
class FakeBoard {
  public:
    explicit FakeBoard(ScriptedLink& link);

    // Capture stream for "A", "B", "C", "H", "I"; by default 640 bytes 0, 1, 2, ...
    std::vector<int> capture;
    std::map<int, int> analog{{0, 0}, {1, 0}, {2, 512}, {3, 0}, {7, 512}}; // "K" readings
    // Optional: the "K" reading from the last "S" level, for sweep tests.
    std::function<int(int input, int d11Level)> analogFromLevel;
    int capacitance = 512; // "L" first value
    int resistance = 511;  // "L" second value
    int count = 1000;      // "["
    bool silent = false;

    // Every command as received, with its argument bytes.
    std::vector<std::vector<int>> commands;
    int d11Level = 127;

  private:
    void receive(int byte);
    void answer(const std::vector<int>& command);

    ScriptedLink& link_;
    std::vector<int> partial_;
};

// The number of argument bytes each command takes (-1: not a command).
int argumentCount(int command);

} // namespace zelvo::testing
