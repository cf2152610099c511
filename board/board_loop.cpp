#include "board_loop.h"

#include "board_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace zelvo::board {

namespace {

// Reply bytes go out in chunks at least this far apart, each holding every byte due
// within the next chunk, rather than one write per byte. A short reply ("K", "L")
// thus leaves in one write instead of waiting a chunk between its bytes; no byte
// leaves more than one chunk before its time on the wire.
constexpr int64_t chunkUs = 50;
constexpr int hangUpDrainMs = 1000;

} // namespace

std::unique_ptr<BoardBrain> makeEngineBrain(const BoardOptions& options) {
    EngineConfig config = options.engine;
    config.onIgnored = [](uint8_t byte, int64_t atUs) {
        std::fprintf(stderr, "zelvo-board: ignored byte %u at %lld us\n", unsigned(byte),
                     static_cast<long long>(atUs));
    };
    return std::make_unique<BoardEngine>(config);
}

int runBoardLoop(const BoardOptions& options, BoardBrain& engine, PtyLine& line, ByteLog& log,
                 int signalFd, BoardClock::time_point start, const std::function<void()>& ready) {
    const int64_t hangupAfter = options.engine.faults.hangupAfter;
    const bool paced = options.engine.paced;
    int64_t sent = 0;
    int64_t lastArrivalUs = -BoardEngine::byteUs;
    std::vector<uint8_t> due;
    uint8_t received[4096];
    ready();

    auto nowUs = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(BoardClock::now() - start)
            .count();
    };
    auto takeInput = [&] {
        for (;;) {
            const size_t got = line.receive(received, sizeof received);
            if (got == 0) break;
            const int64_t now = nowUs();
            for (size_t i = 0; i < got; ++i) {
                // Bytes that come in one batch still took their time on the wire.
                const int64_t at = paced ? std::max(now, lastArrivalUs + BoardEngine::byteUs) : now;
                lastArrivalUs = at;
                log.record(at, received[i]);
                engine.receive(received[i], at);
            }
        }
        log.flush();
    };

    for (;;) {
        const int64_t now = nowUs();
        due.clear();
        engine.takeDue(paced ? now + chunkUs : now, due);
        if (!due.empty()) {
            size_t count = due.size();
            const bool hangUp = hangupAfter >= 0 && sent + int64_t(count) >= hangupAfter;
            if (hangUp) count = size_t(hangupAfter - sent);
            line.send(due.data(), count);
            sent += int64_t(count);
            if (hangUp) {
                line.hangUp(hangUpDrainMs);
                return 0;
            }
        }

        int timeoutMs = -1;
        timespec timeout{};
        if (const auto next = engine.nextDueUs()) {
            const int64_t wake = due.empty() ? *next : std::max(*next, now + chunkUs);
            const int64_t wait = std::max<int64_t>(0, wake - nowUs());
            timeout = {time_t(wait / 1000000), long(wait % 1000000) * 1000L};
            timeoutMs = 0;
        }
        pollfd fds[3] = {
            {line.masterFd(), POLLIN, 0}, {signalFd, POLLIN, 0}, {line.watchFd(), POLLIN, 0}};
        const int ready =
            ppoll(fds, line.watchFd() >= 0 ? 3 : 2, timeoutMs < 0 ? nullptr : &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("zelvo-board: ppoll");
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t got = read(signalFd, &info, sizeof info);
            return 0;
        }
        if (fds[0].revents & POLLIN) takeInput();
        if (fds[2].revents & POLLIN && line.lastClientGone()) {
            // Whatever the client sent before closing still counts; what it would
            // have got back goes nowhere.
            takeInput();
            engine.discardPending();
            line.resetForNextClient();
        }
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            // Cannot happen while the board holds the slave; never spin on it.
            poll(nullptr, 0, 10);
        }
    }
}

} // namespace zelvo::board
