#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelvo::board {

// The board's end of the serial line: a pseudo-terminal whose slave end a console
// opens. The board holds the slave open itself, so the master never sees a hang-up
// when a console closes the port, and a later console can open it again.
class PtyLine {
  public:
    static std::unique_ptr<PtyLine> open(std::string& error);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    // Readable when a client opens or closes the slave; -1 if that cannot be watched.
    int watchFd() const { return watch_; }

    // Writes what the line takes now; the rest is lost, as on a wire nobody reads.
    size_t send(const uint8_t* data, size_t size);
    // What has arrived, without waiting; 0 when nothing has.
    size_t receive(uint8_t* data, size_t size);

    // Reads the open and close notes; true when the last client has just gone.
    bool lastClientGone();
    // Readies the line for the next client: drops replies the last one left unread
    // and what it sent that the board has not read, and lifts its exclusive claim, which would outlive it since the board keeps the
    // slave open.
    void resetForNextClient();

    // Waits (at most timeoutMs) until the client has read what was sent, then closes
    // both ends, so the client sees a hang-up.
    void hangUp(int timeoutMs);

  private:
    PtyLine() = default;
    bool makeRaw(std::string& error);

    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;
    int clients_ = 0;
    std::string slavePath_;
};

} // namespace zelvo::board
