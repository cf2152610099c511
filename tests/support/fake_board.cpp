#include "fake_board.h"

namespace zelvo::testing {

int argumentCount(int command) {
    switch (command) {
    case 65:
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
    case 76:
    case 85:
    case 86:
    case 87:
    case 88:
    case 91:
        return 0;
    case 66:
    case 67:
    case 68:
    case 75:
    case 82:
    case 83:
    case 84:
        return 1;
    case 80:
    case 81:
    case 90:
        return 2;
    default:
        return -1;
    }
}

FakeBoard::FakeBoard(ScriptedLink& link) : link_(link) {
    for (int i = 0; i < 640; ++i)
        capture.push_back(i % 256);
    link_.onSend = [this](int byte) { receive(byte); };
}

void FakeBoard::receive(int byte) {
    partial_.push_back(byte);
    const int needed = argumentCount(partial_.front());
    if (needed < 0) {
        commands.push_back(partial_);
        partial_.clear();
        return;
    }
    if (static_cast<int>(partial_.size()) < needed + 1) return;
    commands.push_back(partial_);
    answer(partial_);
    partial_.clear();
}

void FakeBoard::answer(const std::vector<int>& command) {
    if (command[0] == 83) d11Level = command[1];
    if (silent) return;
    switch (command[0]) {
    case 65:
    case 66:
    case 67:
    case 72:
    case 73:
        for (int byte : capture)
            link_.queue(byte);
        break;
    case 75: {
        const int input = command[1];
        link_.queueWord(analogFromLevel ? analogFromLevel(input, d11Level) : analog[input]);
        break;
    }
    case 76:
        link_.queueWord(capacitance);
        link_.queueWord(resistance);
        break;
    case 91:
        link_.queue((count >> 16) & 0xFF);
        link_.queue((count >> 8) & 0xFF);
        link_.queue(count & 0xFF);
        break;
    default:
        break;
    }
}

} // namespace zelvo::testing
