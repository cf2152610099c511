#include "board_loop.h"

#include "byte_notes.h"
#include "wire_timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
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
// A pseudo-terminal takes bytes far faster than a wire at 1,000,000 baud. The board
// reads no further ahead of the wire than this, and the client's writes wait in the
// kernel meanwhile, as they would behind a real adapter; so a flood neither stamps
// the next command seconds ahead nor costs more time than the wire would.
constexpr int64_t wireLeadUs = 256 * byteUs;
// Work per turn of the loop, so that a signal is handled soon whatever arrives. Without
// pacing every command is carried out as it comes, a capture each "A", so fewer.
constexpr size_t mostPerTurn = 512;
constexpr size_t mostPerTurnUnpaced = 32;
// While a client has sent something lately, the brain is kept up with the clock this
// often, so that a capture starts at once instead of simulating the pause first.
constexpr int64_t keepUpEveryUs = 5000;
constexpr int64_t clientActiveUs = 3000000;


} // namespace

int runBoardLoop(const LoopConfig& config, BoardBrain& engine, PtyLine& line, ByteLog& log,
                 int signalFd, BoardClock::time_point start, const std::function<void()>& ready) {
    const int64_t hangupAfter = config.hangupAfter;
    const bool paced = config.paced;
    int64_t sent = 0;
    int64_t lastArrivalUs = -byteUs;
    int64_t lastInputUs = -clientActiveUs;
    int64_t keptUpUs = 0;
    std::vector<uint8_t> due;
    uint8_t received[4096];
    // The owner is watched through a pidfd: a parent-death signal would fire at the
    // --daemon fork already, and a pidfd cannot name a later process with the same id.
    int owner = -1;
    if (config.watchPid > 0) {
        owner = int(syscall(SYS_pidfd_open, config.watchPid, 0));
        if (owner < 0) {
            std::fprintf(stderr, "zelvo-board: cannot watch process %d: %s\n", config.watchPid,
                         std::strerror(errno));
            return 1;
        }
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } ownerCloser{owner};
    ready();

    auto nowUs = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(BoardClock::now() - start)
            .count();
    };
    // Takes one batch of what has arrived, no more than the wire could have carried.
    auto takeInput = [&](size_t most) {
        const size_t got = line.receive(received, std::min(most, sizeof received));
        const int64_t now = nowUs();
        for (size_t i = 0; i < got; ++i) {
            // Bytes that come in one batch still took their time on the wire.
            const int64_t at = paced ? std::max(now, lastArrivalUs + byteUs) : now;
            lastArrivalUs = at;
            log.record(at, received[i]);
            engine.receive(received[i], at);
        }
        if (got > 0) {
            log.flush();
            lastInputUs = now;
        }
        return got;
    };
    // How many bytes the wire has room for now; 0 while it is full.
    auto wireRoom = [&](int64_t now) -> size_t {
        if (!paced) return mostPerTurnUnpaced;
        const int64_t lead = lastArrivalUs - now;
        if (lead >= wireLeadUs / 2) return 0;
        return size_t(
            std::min<int64_t>(int64_t(mostPerTurn), (wireLeadUs - lead) / byteUs));
    };
    auto finish = [&](int status) {
        ignoredNotes().report(nowUs(), true);
        overrunNotes().report(nowUs(), true);
        return status;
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
                return finish(0);
            }
        }

        ignoredNotes().report(now);
        overrunNotes().report(now);

        const std::optional<int64_t> next = engine.nextDueUs();
        if (!next) {
            if (const std::string failure = engine.failure(); !failure.empty()) {
                std::fprintf(stderr, "zelvo-board: %s\n", failure.c_str());
                return finish(1);
            }
        }

        // While the wire is full, the line is not watched for input; the loop wakes
        // instead when the wire has room again.
        const bool wireFull = wireRoom(nowUs()) == 0;
        std::optional<int64_t> wake;
        if (next) wake = due.empty() ? *next : std::max(*next, now + chunkUs);
        if (now - lastInputUs < clientActiveUs && (!wake || *wake > now + keepUpEveryUs)) {
            if (now - keptUpUs >= keepUpEveryUs) {
                engine.keepUp(now);
                keptUpUs = now;
            }
            wake = keptUpUs + keepUpEveryUs;
        }
        if (wireFull) {
            const int64_t roomAt = lastArrivalUs - wireLeadUs / 2 + 1;
            wake = wake ? std::min(*wake, roomAt) : roomAt;
        }
        timespec timeout{};
        if (wake) {
            const int64_t wait = std::max<int64_t>(0, *wake - nowUs());
            timeout = {time_t(wait / 1000000), long(wait % 1000000) * 1000L};
        }
        // Negative descriptors (no watch, no owner) are left out by ppoll.
        pollfd fds[4] = {{line.masterFd(), short(wireFull ? 0 : POLLIN), 0},
                         {signalFd, POLLIN, 0},
                         {line.watchFd(), POLLIN, 0},
                         {owner, POLLIN, 0}};
        const int ready = ppoll(fds, 4, wake ? &timeout : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("zelvo-board: ppoll");
            return finish(1);
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t got = read(signalFd, &info, sizeof info);
            return finish(0);
        }
        if (fds[3].revents & POLLIN) return finish(0); // the owner has gone
        if (fds[0].revents & POLLIN) takeInput(wireRoom(nowUs()));
        if (fds[2].revents & POLLIN && line.lastClientGone()) {
            // Whatever the client sent before closing still counts, as far as the
            // receive buffer holds it; what it would have got back goes nowhere, and
            // what the wire still held is dropped with it.
            lastArrivalUs = std::min(lastArrivalUs, nowUs());
            takeInput(paced ? mostPerTurn : mostPerTurnUnpaced);
            engine.discardPending();
            line.resetForNextClient();
            lastArrivalUs = std::min(lastArrivalUs, nowUs());
        }
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            // Cannot happen while the board holds the slave; never spin on it.
            poll(nullptr, 0, 10);
        }
    }
}

} // namespace zelvo::board
