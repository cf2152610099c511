#include "board_process.h"

#include <QElapsedTimer>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

BoardProcess::~BoardProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString BoardProcess::program() {
    return QStringLiteral(ZELVO_BOARD_EXE);
}

bool BoardProcess::start() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program(), arguments_);
    if (!process_.waitForStarted(5000)) return false;
    QElapsedTimer timer;
    timer.start();
    while (!process_.canReadLine() && timer.elapsed() < 5000)
        if (!process_.waitForReadyRead(int(5000 - timer.elapsed()))) break;
    if (!process_.canReadLine()) return false;
    slavePath_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    return !slavePath_.isEmpty();
}

bool BoardProcess::endWith(int signal) {
    // A board that has ended already has no pid; kill(0) would signal the whole group.
    if (process_.processId() > 0) ::kill(pid_t(process_.processId()), signal);
    return process_.waitForFinished(5000) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
}

bool LineClient::open(const QString& path) {
    close();
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return false;
    cfmakeraw(&tio);
    cfsetspeed(&tio, B1000000);
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
}

void LineClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LineClient::send(const std::vector<uint8_t>& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

std::vector<uint8_t> LineClient::read(size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    const double end = nowMs() + timeoutMs;
    while (out.size() < count) {
        const double left = end - nowMs();
        if (left <= 0) break;
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, int(left) + 1) <= 0 || !(pfd.revents & POLLIN)) break;
        uint8_t buffer[4096];
        const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

bool LineClient::waitHangUp(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    return poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLHUP);
}

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long long floodLine(int fd, char unit, const std::function<bool()>& stop) {
    const std::vector<char> block(4096, unit);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    long long written = 0;
    while (!stop()) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) {
            written += n;
        } else {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 10);
        }
    }
    return written;
}
