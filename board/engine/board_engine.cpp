#include "board_engine.h"

#include "board_protocol.h"

#include <algorithm>
#include <limits>

namespace zelvo::board {

namespace {

// How far ahead of the clock a streaming capture is worked out.
constexpr int64_t streamAheadUs = 2000;

// The commands that are answered; the others only change settings.
bool isRequest(uint8_t command) {
    switch (command) {
    case command::captureFree:
    case command::captureRising:
    case command::captureFalling:
    case command::captureOverD11:
    case command::captureOverFrequency:
    case command::readAnalog:
    case command::readA4:
    case command::readCount:
        return true;
    default:
        return false;
    }
}

} // namespace

BoardEngine::BoardEngine(EngineConfig config)
    : config_(std::move(config)), bench_(config_.seed, config_.noiseLsb, config_.forced),
      // Its own stream, so a fault never changes the readings a seed gives.
      faultNoise_(config_.seed ^ 0xA5A5A5A5DEADBEEFull) {}

void BoardEngine::receive(uint8_t byte, int64_t atUs) {
    lastSeenUs_ = std::max(lastSeenUs_, atUs);
    takeReceived(atUs);
    if (received_.size() >= receiveBufferBytes) {
        ++overruns_;
        if (config_.onOverrun) config_.onOverrun(byte, atUs);
        return;
    }
    received_.push_back({byte, atUs});
    takeReceived(atUs);
}

void BoardEngine::takeReceived(int64_t nowUs) {
    // A capture that has gone out by now frees the line for what waits.
    pullStream(nowUs);
    while (!received_.empty() && lineFreeUs_ <= nowUs) {
        const Received next = received_.front();
        received_.pop_front();
        handle(next.value, next.atUs);
        pullStream(nowUs);
    }
}

void BoardEngine::handle(uint8_t byte, int64_t atUs) {
    if (argumentsNeeded_ < 0) {
        const int count = argumentCount(byte);
        if (count < 0) {
            if (config_.onIgnored) config_.onIgnored(byte, atUs);
            return;
        }
        command_ = byte;
        argumentsNeeded_ = count;
        argumentsHeld_ = 0;
    } else {
        arguments_[argumentsHeld_++] = byte;
    }
    if (argumentsHeld_ == argumentsNeeded_) {
        argumentsNeeded_ = -1;
        execute(atUs);
    }
}

void BoardEngine::discardPending() {
    // The rest of a capture is still worked out, so the bench ends as it would have.
    if (stream_) {
        TimedByte byte{};
        while (stream_->next(byte)) {
        }
        modelUs_ = std::max(modelUs_, stream_->endUs());
        stream_.reset();
    }
    pending_.clear();
    // Nothing more goes out, so the line is free from the last moment the engine knows.
    lineFreeUs_ = std::min(lineFreeUs_, lastSeenUs_);
    answering_ = false;
    while (!received_.empty()) {
        handle(received_.front().value, received_.front().atUs);
        received_.pop_front();
    }
    answering_ = true;
    pending_.clear();
    argumentsNeeded_ = -1;
}

void BoardEngine::keepUp(int64_t nowUs) {
    // The filter's state after a long pause takes tens of milliseconds of simulation to
    // rebuild, which a capture would otherwise spend before its first sample.
    if (stream_ || !pending_.empty() || !received_.empty() || nowUs <= modelUs_) return;
    bench_.volts(0, nowUs);
    modelUs_ = nowUs;
    lastSeenUs_ = std::max(lastSeenUs_, nowUs);
}

std::optional<int64_t> BoardEngine::nextDueUs() const {
    std::optional<int64_t> next;
    if (!pending_.empty()) next = pending_.front().atUs;
    if (!received_.empty()) {
        const int64_t take = std::max(lineFreeUs_, received_.front().atUs);
        next = next ? std::min(*next, take) : take;
    }
    return next;
}

void BoardEngine::takeDue(int64_t nowUs, std::vector<uint8_t>& out) {
    lastSeenUs_ = std::max(lastSeenUs_, nowUs);
    for (;;) {
        pullStream(nowUs + streamAheadUs);
        takeReceived(nowUs);
        if (pending_.empty() || pending_.front().atUs > nowUs) break;
        while (!pending_.empty() && pending_.front().atUs <= nowUs) {
            out.push_back(pending_.front().value);
            pending_.pop_front();
        }
    }
}

void BoardEngine::execute(int64_t arrivalUs) {
    const int64_t start = std::max(arrivalUs, lineFreeUs_);
    const int64_t at = std::max(start, modelUs_);
    modelUs_ = at;
    const uint8_t first = arguments_[0];
    const uint8_t second = arguments_[1];
    if (!answering_ && isRequest(command_)) return;

    auto replyCapture = [&](CaptureStream stream) { replyStream(std::move(stream), start); };

    switch (command_) {
    case command::captureFree:
        replyCapture(captureChannels(bench_, at, Trigger::FreeRun, 0));
        break;
    case command::captureRising:
        replyCapture(captureChannels(bench_, at, Trigger::Rising, first));
        break;
    case command::captureFalling:
        replyCapture(captureChannels(bench_, at, Trigger::Falling, first));
        break;
    case command::captureOverD11:
        replyCapture(captureA0OverD11(bench_, at));
        break;
    case command::captureOverFrequency:
        replyCapture(captureA0OverFrequency(bench_, at));
        break;
    case command::readAnalog:
        replyNumber(uint32_t(bench_.convert(first, at)), 2, start);
        break;
    case command::readA4: {
        const auto readings = bench_.a4Readings();
        replyNumber((uint32_t(readings[0]) << 16) | uint32_t(readings[1]), 4, start);
        break;
    }
    case command::readCount:
        replyNumber(bench_.d5Count(), 3, start);
        break;
    case command::timeBase:
        // 0 ms a division would mean no time at all; the shortest is taken instead.
        bench_.setTimeBase(std::max<int>(1, first));
        break;
    case command::selectA0:
        bench_.setChannels(Channels::A0);
        break;
    case command::selectBoth:
        bench_.setChannels(Channels::Both);
        break;
    case command::selectA1:
        bench_.setChannels(Channels::A1);
        break;
    case command::d7Frequency:
        bench_.setD7Word(first * 256 + second);
        break;
    case command::d4Frequency:
        bench_.setD4Word(first * 256 + second);
        break;
    case command::d3Phase:
        bench_.setD3Phase(at, first);
        break;
    case command::d11Level:
        bench_.setD11Level(at, first);
        break;
    case command::d3Level:
        bench_.setD3Level(at, first);
        break;
    case command::waveSine:
        bench_.setWaveform(Waveform::Sine);
        break;
    case command::waveHalfSine:
        bench_.setWaveform(Waveform::HalfSine);
        break;
    case command::waveTriangle:
        bench_.setWaveform(Waveform::Triangle);
        break;
    case command::waveSawtooth:
        bench_.setWaveform(Waveform::Sawtooth);
        break;
    case command::d6Divider:
        bench_.setDivider(first, second);
        break;
    }
}

void BoardEngine::replyNumber(uint32_t value, int bytes, int64_t atUs) {
    std::vector<TimedByte> out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back({uint8_t(value >> (8 * i)), modelUs_});
    reply(out, atUs);
}

void BoardEngine::reply(const std::vector<TimedByte>& bytes, int64_t startUs) {
    if (config_.faults.silent || bytes.empty()) return;
    const int64_t spacing = config_.paced ? byteUs : 0;
    replyDueUs_ = startUs + config_.latencyUs + config_.faults.lateUs - spacing;
    for (const TimedByte& b : bytes)
        pushReplyByte(config_.faults.garbage ? faultNoise_.byte() : b.value, b.atUs);
    endReply();
}

void BoardEngine::replyStream(CaptureStream stream, int64_t startUs) {
    // Unpaced, everything is due at once; silent, nothing goes out: either way there is
    // nothing to gain from streaming.
    if (!config_.paced || config_.faults.silent) {
        std::vector<TimedByte> bytes;
        TimedByte byte{};
        while (stream.next(byte))
            bytes.push_back(byte);
        modelUs_ = stream.endUs();
        reply(bytes, startUs);
        return;
    }
    replyDueUs_ = startUs + config_.latencyUs + config_.faults.lateUs - byteUs;
    stream_.emplace(std::move(stream));
    // Nothing else is handled until the capture has gone out.
    lineFreeUs_ = std::numeric_limits<int64_t>::max();
    pullStream(startUs);
}

void BoardEngine::pullStream(int64_t untilUs) {
    while (stream_ && (pending_.empty() || pending_.back().atUs <= untilUs)) {
        TimedByte byte{};
        if (!stream_->next(byte)) {
            modelUs_ = stream_->endUs();
            stream_.reset();
            endReply();
            break;
        }
        pushReplyByte(config_.faults.garbage ? faultNoise_.byte() : byte.value, byte.atUs);
    }
}

void BoardEngine::pushReplyByte(uint8_t value, int64_t readyUs) {
    const FaultPlan& faults = config_.faults;
    const int64_t latency = config_.latencyUs + faults.lateUs;
    const int64_t spacing = config_.paced ? byteUs : 0;
    // While unpaced, sample times belong to the bench's clock only; the line sends
    // everything at once.
    replyDueUs_ =
        std::max(replyDueUs_ + spacing, config_.paced ? readyUs + latency : replyDueUs_);
    if (faults.dropPercent > 0 && faultNoise_.chance(faults.dropPercent)) return;
    pending_.push_back({value, replyDueUs_});
}

void BoardEngine::endReply() {
    for (int i = 0; i < config_.faults.garbageAfter; ++i)
        pushReplyByte(faultNoise_.byte(), 0);
    lineFreeUs_ = replyDueUs_ + (config_.paced ? byteUs : 0);
}

} // namespace zelvo::board
