// The paced simulated board as a client sees it over its pseudo-terminal.
//  - FirstReplyByte: when the first byte of a reply arrives, against the time it is
//    due: the command's bytes on the wire (10 us each) plus the first reply byte's
//    own 10 us. "K" 3 and an "A" capture at 1 ms/div (its first sample is taken as
//    the command arrives). Reports the lateness's median, 10th and 90th percentile
//    and maximum, in microseconds. Echo is the same exchange with a trivial echoing
//    process in place of the board: what the pseudo-terminal and the scheduler
//    cost by themselves.
//  - Flood: a client writes as fast as the line takes it for a second ("A"s or zero
//    bytes), then goes. Reports the board's resident memory after it, the next
//    client's wait for a "K" reply, standard error's growth, and how long SIGTERM
//    takes to end the board while a flood runs.
#include "../tests/board/board_process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double byteUs = 10.0;

void report(benchmark::State& state, std::vector<double> lateUs) {
    if (lateUs.empty()) return;
    std::sort(lateUs.begin(), lateUs.end());
    auto at = [&](double share) { return lateUs[size_t(share * double(lateUs.size() - 1))]; };
    state.counters["late_median_us"] = at(0.5);
    state.counters["late_p10_us"] = at(0.1);
    state.counters["late_p90_us"] = at(0.9);
    state.counters["late_max_us"] = lateUs.back();
}

// Sends command and returns the first reply byte's arrival after its due time, in us;
// reads and drops the rest of the reply.
double lateness(LineClient& client, const std::vector<uint8_t>& command, size_t replyBytes,
                double dueAfterUs) {
    const double sent = nowMs();
    if (!client.send(command)) return -1;
    pollfd pfd{client.fd(), POLLIN, 0};
    if (poll(&pfd, 1, 2000) <= 0) return -1;
    const double first = nowMs();
    client.read(replyBytes, 2000);
    return (first - sent) * 1000.0 - dueAfterUs;
}

// state.range(0): the pause between exchanges in ms, as the console's cycle leaves one.
void firstReplyByte(benchmark::State& state, const std::vector<uint8_t>& command, size_t replyBytes,
                    double dueAfterUs) {
    BoardProcess board({"--noise", "0"});
    if (!board.start()) {
        state.SkipWithError("the board did not start");
        return;
    }
    LineClient client;
    if (!client.open(board.slavePath())) {
        state.SkipWithError("cannot open the line");
        return;
    }
    std::vector<double> late;
    for (auto _ : state) {
        const double us = lateness(client, command, replyBytes, dueAfterUs);
        if (us < -1000) {
            state.SkipWithError("no reply");
            return;
        }
        late.push_back(us);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    }
    report(state, late);
}

void BM_FirstReplyByte_K(benchmark::State& state) {
    firstReplyByte(state, {'K', 3}, 2, 2 * byteUs + byteUs);
}
BENCHMARK(BM_FirstReplyByte_K)->Arg(2)->Arg(50)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_FirstReplyByte_Capture(benchmark::State& state) {
    firstReplyByte(state, {'A'}, 640, byteUs + byteUs);
}
BENCHMARK(BM_FirstReplyByte_Capture)
    ->Arg(2)
    ->Arg(50)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The same exchange against a process that writes back every byte it reads.
void BM_FirstReplyByte_Echo(benchmark::State& state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::string slave = ptsname(master);
    LineClient client;
    if (!client.open(QString::fromStdString(slave))) {
        state.SkipWithError("cannot open the slave");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        uint8_t buffer[256];
        for (;;) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) _exit(0);
            if (write(master, buffer, size_t(got)) < 0) _exit(0);
        }
    }
    std::vector<double> late;
    for (auto _ : state) {
        late.push_back(lateness(client, {'K', 3}, 2, 2 * byteUs + byteUs));
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    }
    kill(echo, SIGKILL);
    waitpid(echo, nullptr, 0);
    close(master);
    report(state, late);
}
BENCHMARK(BM_FirstReplyByte_Echo)->Arg(2)->Arg(50)->Iterations(200)->Unit(benchmark::kMillisecond);

// Ended, or a zombie not yet collected.
bool ended(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

long residentKb(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}


void BM_Flood(benchmark::State& state) {
    const char unit = state.range(0) ? 'A' : '\0';
    QTemporaryDir dir;
    const QString errors = dir.filePath("stderr");
    for (auto _ : state) {
        QProcess board;
        board.setStandardErrorFile(errors);
        board.start(BoardProcess::program(), {"--noise", "0"});
        if (!board.waitForStarted(5000) || !board.waitForReadyRead(5000)) {
            state.SkipWithError("the board did not start");
            return;
        }
        const QString slave = QString::fromLocal8Bit(board.readLine()).trimmed();
        const long before = residentKb(board.processId());
        long long written = 0;
        {
            LineClient client;
            client.open(slave);
            const double end = nowMs() + 1000;
            written = floodLine(client.fd(), unit, [&] { return nowMs() >= end; });
        }
        const long after = residentKb(board.processId());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        LineClient next;
        next.open(slave);
        const double sent = nowMs();
        next.send({'K', 3});
        const bool answered = next.read(2, 30000).size() == 2;
        const double waitMs = nowMs() - sent;
        next.close();

        // SIGTERM while a second client floods.
        LineClient again;
        again.open(slave);
        double signalled = 0;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            signalled = nowMs();
            ::kill(pid_t(board.processId()), SIGTERM);
        });
        const qint64 pid = board.processId();
        double termMs = -1;
        floodLine(again.fd(), unit, [&] {
            if (signalled <= 0) return false;
            if (ended(pid)) termMs = nowMs() - signalled;
            return termMs >= 0 || nowMs() - signalled > 30000;
        });
        stopper.join();
        board.waitForFinished(30000);
        struct stat status {};
        stat(errors.toLocal8Bit().constData(), &status);

        state.counters["written_MB"] = double(written) / 1e6;
        state.counters["rss_before_kB"] = double(before);
        state.counters["rss_after_kB"] = double(after);
        state.counters["next_client_wait_ms"] = answered ? waitMs : -1;
        state.counters["sigterm_ms"] = termMs;
        state.counters["stderr_bytes"] = double(status.st_size);
    }
}
BENCHMARK(BM_Flood)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
