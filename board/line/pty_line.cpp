#include "pty_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace zelvo::board {

namespace {

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void sleepMs(int ms) {
    timespec pause{0, long(ms) * 1000000L};
    nanosleep(&pause, nullptr);
}

} // namespace

std::unique_ptr<PtyLine> PtyLine::open(std::string& error) {
    std::unique_ptr<PtyLine> line(new PtyLine);
    line->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->master_ < 0) {
        error = failure("posix_openpt");
        return nullptr;
    }
    if (grantpt(line->master_) != 0 || unlockpt(line->master_) != 0) {
        error = failure("grantpt/unlockpt");
        return nullptr;
    }
    const int flags = fcntl(line->master_, F_GETFL);
    if (flags < 0 || fcntl(line->master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = failure("fcntl");
        return nullptr;
    }
    char name[128];
    if (ptsname_r(line->master_, name, sizeof name) != 0) {
        error = failure("ptsname_r");
        return nullptr;
    }
    line->slavePath_ = name;
    line->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (line->slave_ < 0) {
        error = failure(name);
        return nullptr;
    }
    if (!line->makeRaw(error)) return nullptr;
    // Watched after our own open, so only clients count. Without the watch the line
    // still works, but a client's exclusive claim then stays until the board ends.
    line->watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (line->watch_ >= 0 && inotify_add_watch(line->watch_, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(line->watch_);
        line->watch_ = -1;
    }
    return line;
}

PtyLine::~PtyLine() {
    for (int fd : {watch_, slave_, master_})
        if (fd >= 0) ::close(fd);
}

bool PtyLine::makeRaw(std::string& error) {
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) {
        error = failure("tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B1000000);
    cfsetospeed(&tio, B1000000);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        error = failure("tcsetattr");
        return false;
    }
    return true;
}

size_t PtyLine::send(const uint8_t* data, size_t size) {
    if (master_ < 0 || size == 0) return 0;
    for (;;) {
        const ssize_t written = ::write(master_, data, size);
        if (written >= 0) return size_t(written);
        if (errno != EINTR) return 0; // EAGAIN: the client's buffer is full
    }
}

size_t PtyLine::receive(uint8_t* data, size_t size) {
    if (master_ < 0) return 0;
    for (;;) {
        const ssize_t got = ::read(master_, data, size);
        if (got >= 0) return size_t(got);
        if (errno != EINTR) return 0;
    }
}

bool PtyLine::lastClientGone() {
    if (watch_ < 0) return false;
    alignas(inotify_event) char buffer[4096];
    bool gone = false;
    for (;;) {
        const ssize_t got = ::read(watch_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++clients_;
            if ((event->mask & IN_CLOSE) && clients_ > 0 && --clients_ == 0) gone = true;
            if (event->mask & IN_Q_OVERFLOW)
                clients_ = 0; // the count is lost; assume nobody holds the line
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return gone && clients_ == 0;
}

void PtyLine::resetForNextClient() {
    if (slave_ < 0) return;
    tcflush(slave_, TCIFLUSH);
    // And what it sent that the board has not taken: a flood ends with its sender.
    tcflush(master_, TCIFLUSH);
    ioctl(slave_, TIOCNXCL);
    std::string ignored;
    makeRaw(ignored);
}

void PtyLine::hangUp(int timeoutMs) {
    // A hang-up discards what the client has not read yet; give it the chance to. The
    // first pause lets the last bytes reach the client's queue.
    for (int waited = 0; slave_ >= 0 && waited < timeoutMs; ++waited) {
        sleepMs(1);
        int queued = 0;
        if (ioctl(slave_, FIONREAD, &queued) != 0 || queued == 0) break;
    }
    for (int* fd : {&slave_, &master_, &watch_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

} // namespace zelvo::board
