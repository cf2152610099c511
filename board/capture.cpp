#include "capture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvo::board {

namespace {

uint8_t sampleByte(int reading) {
    return uint8_t(reading >> 2);
}

constexpr double sweepStartHz = 1.0;

} // namespace

double waveformValue(Waveform waveform, double phase) {
    // Sine, half sine and triangle start at their top, where D11's level left the
    // filter, so the picture opens without a settling step.
    const double turn = 2.0 * std::numbers::pi * phase;
    switch (waveform) {
    case Waveform::Sine:
        return 0.5 + 0.5 * std::cos(turn);
    case Waveform::HalfSine:
        return std::max(0.0, std::cos(turn));
    case Waveform::Triangle:
        return std::fabs(1.0 - 2.0 * phase);
    case Waveform::Sawtooth:
        return phase;
    }
    return 0.0;
}

Capture captureChannels(BenchModel& bench, int64_t startUs, Trigger trigger, int level) {
    const BoardSettings& settings = bench.settings();
    const int64_t interval = sampleIntervalUs(settings.timeBaseMs);
    const int watched = settings.channels == Channels::A1 ? 1 : 0;
    int64_t t = startUs;

    // Like firmware polling its converter: a rising trigger arms once a sample lies
    // below the level and fires on the first sample at or above it.
    int crossing = -1;
    if (trigger != Trigger::FreeRun) {
        bool armed = false;
        for (int i = 0; i < triggerSearchSamples; ++i, t += interval) {
            const int sample = bench.convert(watched, t) >> 2;
            const bool beyond = trigger == Trigger::Rising ? sample >= level : sample <= level;
            if (!beyond) {
                armed = true;
            } else if (armed) {
                crossing = sample;
                break;
            }
        }
    }

    Capture capture;
    const bool both = settings.channels == Channels::Both;
    const int length = both ? dualCaptureLength : singleCaptureLength;
    capture.bytes.reserve(length);
    for (int k = 0; k < length; ++k, t += interval) {
        const int input = both ? (k % 2 == 0 ? 1 : 0) : watched;
        if (k == 0 && crossing >= 0 && input == watched)
            capture.bytes.push_back({uint8_t(crossing), t}); // the sample that fired
        else
            capture.bytes.push_back({sampleByte(bench.convert(input, t)), t});
    }
    capture.endUs = t;
    return capture;
}

Capture captureA0OverD11(BenchModel& bench, int64_t startUs) {
    const BoardSettings& settings = bench.settings();
    const int64_t interval = sampleIntervalUs(settings.timeBaseMs);
    Capture capture;
    capture.bytes.reserve(singleCaptureLength);
    int64_t t = startUs;
    for (int k = 0; k < singleCaptureLength; ++k) {
        const double phase = double(k) / singleCaptureLength;
        const double level =
            std::round(settings.d11Level * waveformValue(settings.waveform, phase));
        bench.driveD11(t, level / 255.0);
        t += interval;
        capture.bytes.push_back({sampleByte(bench.convert(0, t)), t});
    }
    bench.releaseD11(t);
    capture.endUs = t;
    return capture;
}

Capture captureA0OverFrequency(BenchModel& bench, int64_t startUs) {
    const BoardSettings& settings = bench.settings();
    const int64_t interval = sampleIntervalUs(settings.timeBaseMs);
    const double topHz = tuningWordHz(settings.d4Word);
    Capture capture;
    capture.bytes.reserve(singleCaptureLength);
    int64_t t = startUs;
    for (int k = 0; k < singleCaptureLength; ++k, t += interval) {
        const double hz = topHz <= sweepStartHz
                              ? topHz
                              : sweepStartHz * std::pow(topHz / sweepStartHz,
                                                        double(k) / (singleCaptureLength - 1));
        const int reading = bench.convertVolts(bench.d11SineResponse(hz));
        capture.bytes.push_back({sampleByte(reading), t});
    }
    capture.endUs = t;
    return capture;
}

} // namespace zelvo::board
