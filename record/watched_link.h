#pragma once

#include "serial_link.h"

#include <vector>

namespace zelvo::record {

// Passes every call on and notes the first read that timed out; after it,
// reads return -1 at once, so a silent board costs one time-out, not one per
// byte. Keeps the bytes read since the last takeBytes().
class WatchedLink : public SerialLink {
  public:
    explicit WatchedLink(SerialLink& link, int timeoutMs) : link_(link), timeoutMs_(timeoutMs) {}

    std::int16_t openCom(const std::string& settings) override { return link_.openCom(settings); }
    void closeCom() override { link_.closeCom(); }
    void sendByte(std::int16_t value) override { link_.sendByte(value); }
    std::int16_t readByte() override;
    std::int16_t inBuffer() override { return link_.inBuffer(); }
    void clearBuffer() override { link_.clearBuffer(); }
    void timeInit() override { link_.timeInit(); }
    void timeOuts(std::int16_t milliseconds) override { link_.timeOuts(milliseconds); }
    void delay(double milliseconds) override { link_.delay(milliseconds); }

    // The next read may wait this much longer (a trigger that waits for its edge).
    void allowLongerFirstRead(int extraMs) { extraMs_ = extraMs; }
    bool timedOut() const { return timedOut_; }
    // Waits for the next reply afresh, after a board that did not answer.
    void reset() {
        timedOut_ = false;
        extraMs_ = 0;
        bytes_.clear();
    }
    std::vector<int> takeBytes();

  private:
    SerialLink& link_;
    int timeoutMs_;
    int extraMs_ = 0;
    bool timedOut_ = false;
    std::vector<int> bytes_;
};

} // namespace zelvo::record
