#include "watched_link.h"

#include <algorithm>

namespace zelvo::record {

std::int16_t WatchedLink::readByte() {
    if (timedOut_) return -1;
    const int extra = extraMs_;
    if (extra > 0) link_.timeOuts(std::int16_t(std::min(timeoutMs_ + extra, 32767)));
    const std::int16_t byte = link_.readByte();
    if (extra > 0) {
        link_.timeOuts(std::int16_t(timeoutMs_));
        extraMs_ = 0;
    }
    if (byte < 0 || byte > 255)
        timedOut_ = true;
    else
        bytes_.push_back(byte);
    return timedOut_ ? -1 : byte;
}

std::vector<int> WatchedLink::takeBytes() {
    std::vector<int> taken;
    taken.swap(bytes_);
    return taken;
}

} // namespace zelvo::record
