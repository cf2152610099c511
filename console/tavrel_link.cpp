#include "tavrel_link.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zelvo {

namespace {

using OpenCom = short (*)(const char*);
using NoArgs = void (*)();
using SendByte = void (*)(short);
using ReadShort = short (*)();
using TimeOuts = void (*)(short);
using Delay = void (*)(double);

template <typename Function> Function as(void* address) {
    return reinterpret_cast<Function>(address);
}

// The library folders beside the program, for the build tree and an installed
// prefix. The program's run path names them too, but the loader does not use it
// when the dlopen call is made on the program's behalf by another library (a
// sanitizer's interceptor does that).
std::vector<std::string> besideProgram(const std::string& libraryName) {
    std::vector<std::string> paths;
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0 || libraryName.find('/') != std::string::npos) return paths;
    std::string folder(exe, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    paths.push_back(folder + "../lib/" + libraryName);
    if (std::string(ZELVO_INSTALL_LIBDIR) != "lib")
        paths.push_back(folder + "../" ZELVO_INSTALL_LIBDIR "/" + libraryName);
    return paths;
}

} // namespace

TavrelLink::TavrelLink(FatalHandler fatal, std::string libraryName)
    : fatal_(std::move(fatal)), libraryName_(std::move(libraryName)) {}

TavrelLink::~TavrelLink() {
    // The library stays loaded: the process ends right after, and unloading a
    // library that may still hold an open port gains nothing.
}

void TavrelLink::fail(const std::string& message) {
    if (fatal_)
        fatal_(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void* TavrelLink::resolve(void*& slot, const char* routine) {
    if (slot) return slot;
    if (!library_) {
        library_ = ::dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            const char* reason = ::dlerror();
            std::string why = reason ? reason : "unknown reason";
            for (const std::string& path : besideProgram(libraryName_)) {
                if (::access(path.c_str(), F_OK) != 0) continue;
                library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (library_) break;
                reason = ::dlerror(); // a copy that is there but will not load says why
                why = reason ? reason : why;
            }
            if (!library_) {
                // The loader's reason begins with the name once more.
                if (why.starts_with(libraryName_ + ": ")) why.erase(0, libraryName_.size() + 2);
                fail("cannot load the serial library " + libraryName_ + " (" + why +
                     "). Reinstall the package zelvo-tools; in a build tree, set "
                     "LD_LIBRARY_PATH to the folder that holds it (build/lib).");
            }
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

std::int16_t TavrelLink::openCom(const std::string& settings) {
    const auto open = as<OpenCom>(resolve(openCom_, "OPENCOM"));
    // Read right after the call: anything in between may overwrite it.
    errno = 0;
    const std::int16_t opened = open(settings.c_str());
    openError_ = opened == 0 ? errno : 0;
    return opened;
}

void TavrelLink::closeCom() {
    as<NoArgs>(resolve(closeCom_, "CLOSECOM"))();
}

void TavrelLink::sendByte(std::int16_t value) {
    as<SendByte>(resolve(sendByte_, "SENDBYTE"))(value);
}

std::int16_t TavrelLink::readByte() {
    return as<ReadShort>(resolve(readByte_, "READBYTE"))();
}

std::int16_t TavrelLink::inBuffer() {
    return as<ReadShort>(resolve(inBuffer_, "INBUFFER"))();
}

void TavrelLink::clearBuffer() {
    as<NoArgs>(resolve(clearBuffer_, "CLEARBUFFER"))();
}

void TavrelLink::timeInit() {
    as<NoArgs>(resolve(timeInit_, "TIMEINIT"))();
}

void TavrelLink::timeOuts(std::int16_t milliseconds) {
    as<TimeOuts>(resolve(timeOuts_, "TIMEOUTS"))(milliseconds);
}

void TavrelLink::delay(double milliseconds) {
    as<Delay>(resolve(delay_, "DELAY"))(milliseconds);
}

} // namespace zelvo
