#include "scripted_link.h"

#include <algorithm>

namespace zelvo::testing {

std::int16_t ScriptedLink::openCom(const std::string& settings) {
    calls.push_back({Routine::OpenCom, 0, settings});
    return openResult;
}

void ScriptedLink::closeCom() {
    calls.push_back(Call{Routine::CloseCom, 0, {}});
}

void ScriptedLink::sendByte(std::int16_t value) {
    calls.push_back(Call{Routine::SendByte, static_cast<double>(value), {}});
    sent.push_back(value);
    if (onSend) onSend(value);
}

std::int16_t ScriptedLink::readByte() {
    calls.push_back(Call{Routine::ReadByte, 0, {}});
    ++reads;
    if (onRead) onRead();
    if (pending.empty()) {
        ++timeouts;
        return -1;
    }
    const std::int16_t byte = pending.front();
    pending.pop_front();
    return byte;
}

std::int16_t ScriptedLink::inBuffer() {
    ++inBufferCalls;
    if (recordInBufferCalls) calls.push_back(Call{Routine::InBuffer, 0, {}});
    return static_cast<std::int16_t>(std::min<std::size_t>(pending.size(), 32767));
}

void ScriptedLink::clearBuffer() {
    calls.push_back(Call{Routine::ClearBuffer, 0, {}});
    pending.clear();
}

void ScriptedLink::timeInit() {
    calls.push_back(Call{Routine::TimeInit, 0, {}});
}

void ScriptedLink::timeOuts(std::int16_t milliseconds) {
    calls.push_back(Call{Routine::TimeOuts, static_cast<double>(milliseconds), {}});
}

void ScriptedLink::delay(double milliseconds) {
    calls.push_back(Call{Routine::Delay, milliseconds, {}});
}

void ScriptedLink::queueWord(int value) {
    queue((value >> 8) & 0xFF);
    queue(value & 0xFF);
}

int ScriptedLink::count(Routine routine) const {
    if (routine == Routine::InBuffer) return inBufferCalls;
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [routine](const Call& c) { return c.routine == routine; }));
}

} // namespace zelvo::testing
