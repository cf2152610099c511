#pragma once

#include "serial_link.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::testing {

// A SerialLink that records every call and serves queued reply bytes. A read
// with nothing queued counts as a time-out and returns -1, as Tavrel does.
class ScriptedLink : public SerialLink {
  public:
    enum class Routine {
        OpenCom,
        CloseCom,
        SendByte,
        ReadByte,
        InBuffer,
        ClearBuffer,
        TimeInit,
        TimeOuts,
        Delay
    };
    struct Call {
        Routine routine;
        double argument = 0; // the byte, time-out or delay
        std::string text;    // OPENCOM's settings text
    };

    std::int16_t openCom(const std::string& settings) override;
    void closeCom() override;
    void sendByte(std::int16_t value) override;
    std::int16_t readByte() override;
    std::int16_t inBuffer() override;
    void clearBuffer() override;
    void timeInit() override;
    void timeOuts(std::int16_t milliseconds) override;
    void delay(double milliseconds) override;

    void queue(int byte) { pending.push_back(static_cast<std::int16_t>(byte)); }
    void queueWord(int value);
    int count(Routine routine) const;

    std::int16_t openResult = 1;
    std::function<void(int byte)> onSend; // e.g. a fake board answering
    std::function<void()> onRead;         // runs inside every readByte
    bool recordInBufferCalls = false;     // 20,000 polls a cycle would swamp the log

    std::vector<Call> calls;
    std::vector<int> sent;
    std::deque<std::int16_t> pending;
    int reads = 0;
    int timeouts = 0;
    int inBufferCalls = 0;
};

} // namespace zelvo::testing
