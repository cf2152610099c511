#pragma once

#include "serial_link.h"

#include <functional>
#include <string>

namespace zelvo {

// SerialLink bound to the Tavrel library, loaded at run time with the standard
// loader search (LD_LIBRARY_PATH, the program's own lib folder, the system's)
// and each routine resolved by name at its first call. When the library or a
// routine cannot be found, `fatal` gets a message naming both and the loader's
// reason; the program cannot go on, so the process ends with status 1 if
// `fatal` returns.
class TavrelLink : public SerialLink {
  public:
    using FatalHandler = std::function<void(const std::string& message)>;

    explicit TavrelLink(FatalHandler fatal, std::string libraryName = "libtavrel.so.1");
    ~TavrelLink() override;
    TavrelLink(const TavrelLink&) = delete;
    TavrelLink& operator=(const TavrelLink&) = delete;

    std::int16_t openCom(const std::string& settings) override;
    void closeCom() override;
    void sendByte(std::int16_t value) override;
    std::int16_t readByte() override;
    std::int16_t inBuffer() override;
    void clearBuffer() override;
    void timeInit() override;
    void timeOuts(std::int16_t milliseconds) override;
    void delay(double milliseconds) override;
    int openError() const override { return openError_; }

  private:
    void* resolve(void*& slot, const char* routine);
    [[noreturn]] void fail(const std::string& message);

    FatalHandler fatal_;
    std::string libraryName_;
    void* library_ = nullptr;
    void* openCom_ = nullptr;
    void* closeCom_ = nullptr;
    void* sendByte_ = nullptr;
    void* readByte_ = nullptr;
    void* inBuffer_ = nullptr;
    void* clearBuffer_ = nullptr;
    void* timeInit_ = nullptr;
    void* timeOuts_ = nullptr;
    void* delay_ = nullptr;
    int openError_ = 0;
};

} // namespace zelvo
