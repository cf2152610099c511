#pragma once

// A pseudo-terminal pair for the port tests: the test holds the master end, Tavrel
// opens the slave as its port.
#include <QByteArray>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

class Pty {
  public:
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    QByteArray settings(const char* line = "1000000,N,8,1") const { return path + ':' + line; }
    // The console's settings for another name of this line (a link to it, say).
    static QByteArray settingsAt(const QByteArray& name) { return name + ":1000000,N,8,1"; }

    bool send(const QByteArray& bytes) const {
        return write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // What the slave sent, up to count bytes, waiting at most two seconds.
    QByteArray receive(int count) const {
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < count && clock.elapsed() < 2000) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            char chunk[512];
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) break;
            bytes.append(chunk, int(got));
        }
        return bytes;
    }

    // True once the slave has sent something, within ms.
    bool received(int ms) const {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, ms) <= 0) return false;
        char chunk[256];
        return read(master, chunk, sizeof chunk) > 0;
    }

    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }

    int master = -1;
    QByteArray path;
};

// Whether another process, with a Tavrel of its own, can open the port.
inline bool otherProcessOpens(const QByteArray& settings) {
    char* const arguments[] = {const_cast<char*>(TAVREL_OPEN_PROBE),
                               const_cast<char*>(settings.constData()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, TAVREL_OPEN_PROBE, nullptr, nullptr, arguments, environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
