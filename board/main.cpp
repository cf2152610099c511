// zelvo-board: the simulated measurement board on a pseudo-terminal.

#include "board_loop.h"
#include "board_options.h"
#include "byte_log.h"
#include "pid_file.h"
#include "pty_line.h"
#include "published_link.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

using namespace zelvo::board;

namespace {

// In --daemon mode the parent waits on this pipe: "OK <path>" once the board is
// ready, anything else is the error that stopped it.
struct StartReport {
    int fd = -1;

    void ready(const std::string& path) {
        if (fd >= 0) {
            const std::string text = "OK " + path;
            [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
            close(fd);
            fd = -1;
        } else {
            std::printf("%s\n", path.c_str());
            std::fflush(stdout);
        }
    }
    void failed(const std::string& error) {
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = write(fd, error.data(), error.size());
        } else {
            std::fprintf(stderr, "zelvo-board: %s\n", error.c_str());
        }
    }
};

int waitForDaemon(int fd) {
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    if (text.rfind("OK ", 0) == 0) {
        std::printf("%s\n", text.substr(3).c_str());
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "zelvo-board: %s\n",
                 text.empty() ? "the board did not start" : text.c_str());
    return 1;
}

void detachStandardStreams() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
    if (null > 2) close(null);
}

} // namespace

int main(int argc, char** argv) {
    const auto start = BoardClock::now();
    BoardOptions options;
    const std::string problem =
        parseBoardOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!problem.empty()) {
        std::fprintf(stderr, "zelvo-board: %s\n%s", problem.c_str(), usageText().c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", usageText().c_str());
        return 0;
    }
    if (options.version) {
        std::printf("zelvo-board %s\n", ZELVO_VERSION);
        return 0;
    }
    if (options.stop) return stopBoard(options.pidFile);

    // The pid file is claimed before anything else, and before --daemon forks, so that
    // of two boards started at once on one file the second is refused here.
    std::unique_ptr<PidFileClaim> claim;
    if (!options.pidFile.empty()) {
        std::string error;
        claim = PidFileClaim::claim(options.pidFile, error);
        if (!claim && options.replace) {
            // An earlier run that was never stopped may give way, and lets go as it ends.
            if (const auto running = readPidFile(options.pidFile);
                running && isBoardProcess(*running) && stopBoard(options.pidFile) != 0)
                return 1;
            for (int waited = 0; !claim && waited < 5000; waited += 10) {
                timespec pause{0, 10 * 1000000L};
                nanosleep(&pause, nullptr);
                claim = PidFileClaim::claim(options.pidFile, error);
            }
        }
        if (!claim) {
            std::fprintf(stderr, "zelvo-board: %s\n", error.c_str());
            return 1;
        }
    }

    // Blocked before anything exists that an early signal would leave behind.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    StartReport report;
    if (options.daemon) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            std::perror("zelvo-board: pipe");
            return 1;
        }
        const pid_t child = fork();
        if (child < 0) {
            std::perror("zelvo-board: fork");
            return 1;
        }
        if (child > 0) {
            close(pipeFds[1]);
            // The claim is the child's now: the parent neither removes the file nor
            // lets go of the lock, which the child's descriptor keeps.
            if (claim) claim->leaveToChild();
            claim.reset();
            return waitForDaemon(pipeFds[0]);
        }
        close(pipeFds[0]);
        setsid();
        report.fd = pipeFds[1];
    }

    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    // The line's pacing is finer than the default timer slack of 50 us.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    std::string error;
    // Which brain answers: the engine, or the firmware in the emulator. A firmware
    // that cannot run stops the board before it announces anything.
    const std::unique_ptr<BoardBrain> brain = makeBrain(options, error);
    if (!brain) {
        report.failed(error);
        return 1;
    }
    auto line = signalFd < 0 ? nullptr : PtyLine::open(error);
    if (!line) {
        report.failed(signalFd < 0 ? std::string("signalfd: ") + std::strerror(errno) : error);
        return 1;
    }
    const std::string slave = line->slavePath();
    ByteLog log;
    if (!options.logFile.empty() && !log.open(options.logFile, error, options.logMaxBytes)) {
        report.failed(error);
        return 1;
    }
    if (!options.linkPath.empty() &&
        !publishLink(options.linkPath, slave, error, options.forceLink)) {
        report.failed(error);
        return 1;
    }
    if (claim && !claim->write(getpid(), error)) {
        withdrawLink(options.linkPath, slave);
        report.failed(error);
        return 1;
    }
    const bool daemon = report.fd >= 0;
    const int status = runBoardLoop(loopConfig(options), *brain, *line, log, signalFd, start, [&] {
        report.ready(slave);
        if (daemon) detachStandardStreams();
    });

    withdrawLink(options.linkPath, slave);
    claim.reset();
    return status != 0 ? status : brain->exitStatus();
}
