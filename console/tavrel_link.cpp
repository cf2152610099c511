#include "tavrel_link.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace zelvo {

namespace {

using OpenCom = short (*)(const char*);
using NoArgs = void (*)();
using SendByte = void (*)(short);
using ReadShort = short (*)();
using TimeOuts = void (*)(short);
using Delay = void (*)(double);

template <typename Function> Function as(void* address)
{
    return reinterpret_cast<Function>(address);
}

} // namespace

TavrelLink::TavrelLink(FatalHandler fatal, std::string libraryName)
    : fatal_(std::move(fatal)), libraryName_(std::move(libraryName))
{
}

TavrelLink::~TavrelLink()
{
    // The library stays loaded: the process ends right after, and unloading a
    // library that may still hold an open port gains nothing.
}

void TavrelLink::fail(const std::string& message)
{
    if (fatal_)
        fatal_(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void* TavrelLink::resolve(void*& slot, const char* routine)
{
    if (slot)
        return slot;
    if (!library_) {
        library_ = ::dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            const char* reason = ::dlerror();
            fail("cannot load the serial library " + libraryName_ + ": " +
                 (reason ? reason : "unknown reason"));
        }
    }
    ::dlerror();
    slot = ::dlsym(library_, routine);
    if (!slot) {
        const char* reason = ::dlerror();
        fail("the serial library " + libraryName_ + " has no routine " + routine + ": " +
             (reason ? reason : "the symbol is null"));
    }
    return slot;
}

std::int16_t TavrelLink::openCom(const std::string& settings)
{
    return as<OpenCom>(resolve(openCom_, "OPENCOM"))(settings.c_str());
}

void TavrelLink::closeCom() { as<NoArgs>(resolve(closeCom_, "CLOSECOM"))(); }

void TavrelLink::sendByte(std::int16_t value)
{
    as<SendByte>(resolve(sendByte_, "SENDBYTE"))(value);
}

std::int16_t TavrelLink::readByte() { return as<ReadShort>(resolve(readByte_, "READBYTE"))(); }

std::int16_t TavrelLink::inBuffer() { return as<ReadShort>(resolve(inBuffer_, "INBUFFER"))(); }

void TavrelLink::clearBuffer() { as<NoArgs>(resolve(clearBuffer_, "CLEARBUFFER"))(); }

void TavrelLink::timeInit() { as<NoArgs>(resolve(timeInit_, "TIMEINIT"))(); }

void TavrelLink::timeOuts(std::int16_t milliseconds)
{
    as<TimeOuts>(resolve(timeOuts_, "TIMEOUTS"))(milliseconds);
}

void TavrelLink::delay(double milliseconds) { as<Delay>(resolve(delay_, "DELAY"))(milliseconds); }

} // namespace zelvo
