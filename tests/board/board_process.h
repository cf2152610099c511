#pragma once

#include <QProcess>
#include <QString>

#include <functional>
#include <QStringList>

#include <cstdint>
#include <vector>

// The built zelvo-board, started with arguments; its first output line names the line.
class BoardProcess {
  public:
    explicit BoardProcess(QStringList arguments) : arguments_(std::move(arguments)) {}
    ~BoardProcess();

    static QString program();
    // Starts the board and waits for the line's path.
    bool start();
    QString slavePath() const { return slavePath_; }
    qint64 pid() const { return process_.processId(); }
    // Sends the signal and waits; true when the board ended normally with status 0.
    bool endWith(int signal);
    QProcess& process() { return process_; }

  private:
    QStringList arguments_;
    QProcess process_;
    QString slavePath_;
};

// A console's side of the line, through plain termios.
class LineClient {
  public:
    LineClient() = default;
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool open(const QString& path);
    void close();
    int fd() const { return fd_; }

    bool send(const std::vector<uint8_t>& bytes);
    // Reads until count bytes have come or timeoutMs has passed.
    std::vector<uint8_t> read(size_t count, int timeoutMs);
    // True once poll reports a hang-up within timeoutMs.
    bool waitHangUp(int timeoutMs);

  private:
    int fd_ = -1;
};

// Milliseconds on the monotonic clock.
double nowMs();

// Writes unit to fd as fast as the line takes it, without waiting for replies, until
// stop() returns true; what was written.
long long floodLine(int fd, char unit, const std::function<bool()>& stop);
