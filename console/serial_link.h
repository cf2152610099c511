#pragma once

#include <cstdint>
#include <string>

namespace zelvo {

// The nine serial routines the console uses, as one seam: the programs bind it
// to the Tavrel library, tests to a scripted board.
class SerialLink {
  public:
    virtual ~SerialLink() = default;
    virtual std::int16_t openCom(const std::string& settings) = 0; // 0: failed
    virtual void closeCom() = 0;
    virtual void sendByte(std::int16_t value) = 0;
    virtual std::int16_t readByte() = 0; // -1 after the read time-out
    virtual std::int16_t inBuffer() = 0;
    virtual void clearBuffer() = 0;
    virtual void timeInit() = 0;
    virtual void timeOuts(std::int16_t milliseconds) = 0;
    virtual void delay(double milliseconds) = 0;
    // The errno the last failed openCom left; 0 when the link cannot tell.
    virtual int openError() const { return 0; }
};

} // namespace zelvo
