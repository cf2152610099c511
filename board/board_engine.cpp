#include "board_engine.h"

#include "board_protocol.h"

#include <algorithm>

namespace zelvo::board {

namespace {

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
    while (!received_.empty() && lineFreeUs_ <= nowUs) {
        const Received next = received_.front();
        received_.pop_front();
        handle(next.value, next.atUs);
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
    if (!pending_.empty() || !received_.empty() || nowUs <= modelUs_) return;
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
    takeReceived(nowUs);
    while (!pending_.empty() && pending_.front().atUs <= nowUs) {
        out.push_back(pending_.front().value);
        pending_.pop_front();
    }
}

void BoardEngine::execute(int64_t arrivalUs) {
    const int64_t start = std::max(arrivalUs, lineFreeUs_);
    const int64_t at = std::max(start, modelUs_);
    modelUs_ = at;
    const uint8_t first = arguments_[0];
    const uint8_t second = arguments_[1];
    if (!answering_ && isRequest(command_)) return;

    auto replyCapture = [&](const Capture& capture) {
        modelUs_ = capture.endUs;
        reply(capture.bytes, start);
    };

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
    const FaultPlan& faults = config_.faults;
    if (faults.silent || bytes.empty()) return;
    const int64_t latency = config_.latencyUs + faults.lateUs;
    const int64_t spacing = config_.paced ? byteUs : 0;
    // While unpaced, sample times belong to the bench's clock only; the line sends
    // everything at once.
    int64_t due = startUs + latency - spacing;
    auto push = [&](uint8_t value, int64_t readyUs) {
        due = std::max(due + spacing, config_.paced ? readyUs + latency : due);
        if (faults.dropPercent > 0 && faultNoise_.chance(faults.dropPercent)) return;
        pending_.push_back({value, due});
    };
    for (const TimedByte& b : bytes)
        push(faults.garbage ? faultNoise_.byte() : b.value, b.atUs);
    for (int i = 0; i < faults.garbageAfter; ++i)
        push(faultNoise_.byte(), 0);
    lineFreeUs_ = due + spacing;
}

} // namespace zelvo::board
