#include "capture.h"

#include "logic/capture_plan.h"
#include "logic/waveform.h"

namespace zelvo::board {

namespace {

uint8_t sampleByte(int reading) {
    return uint8_t(reading >> 2);
}

fw::Channels firmwareChannels(Channels channels) {
    switch (channels) {
    case Channels::A0:
        return fw::ChannelA0;
    case Channels::A1:
        return fw::ChannelA1;
    case Channels::Both:
        return fw::ChannelBoth;
    }
    return fw::ChannelA0;
}

// D11 plays one level a sample, read back at A0 one interval later. nextLevel is
// taken by value: the stream outlives its caller.
template <class NextLevel>
CaptureStream captureOverD11(BenchModel& bench, int64_t startUs, NextLevel nextLevel) {
    const int64_t interval = sampleIntervalUs(bench.settings().timeBaseMs);
    int64_t t = startUs;
    for (int k = 0; k < singleCaptureLength; ++k) {
        bench.driveD11(t, fastPwmDuty(nextLevel()));
        t += interval;
        co_yield TimedByte{sampleByte(bench.convert(0, t)), t};
    }
    bench.releaseD11(t);
    co_return t;
}

} // namespace

double fastPwmDuty(int level) {
    return (level + 1) / 256.0;
}

CaptureStream captureChannels(BenchModel& bench, int64_t startUs, Trigger trigger, int level) {
    const BoardSettings& settings = bench.settings();
    const int64_t interval = sampleIntervalUs(settings.timeBaseMs);
    const fw::Channels channels = firmwareChannels(settings.channels);
    // The converter's sequence runs from the start (with two channels A1, A0, A1, ...);
    // the trigger looks at it and the stream is a stretch of it, as on the chip.
    uint16_t conversion = 0;
    int64_t t = startUs;
    auto convert = [&]() {
        const int reading = bench.convert(fw::streamInput(channels, conversion), t);
        ++conversion;
        t += interval;
        return reading;
    };

    const int length = fw::captureLength(channels);
    int sent = 0;
    if (trigger != Trigger::FreeRun) {
        fw::TriggerArm arm(trigger == Trigger::Rising ? fw::TriggerRising : fw::TriggerFalling,
                           uint8_t(level));
        while (conversion < fw::triggerSearchSamples) {
            const int64_t at = t;
            const bool watched = fw::triggerWatches(channels, conversion);
            const uint8_t sample = sampleByte(convert());
            if (!watched || !arm.feed(sample)) continue;
            // The sample that fired opens a single channel's capture.
            if (channels != fw::ChannelBoth) {
                ++sent;
                co_yield TimedByte{sample, at};
            }
            break;
        }
        // With two channels the stream waits for the next A1, the lead-in.
        while (conversion < fw::streamStart(channels, conversion)) {
            ++conversion;
            t += interval;
        }
    }
    for (; sent < length; ++sent) {
        const int64_t at = t;
        co_yield TimedByte{sampleByte(convert()), at};
    }
    co_return t;
}

CaptureStream captureA0OverD11(BenchModel& bench, int64_t startUs) {
    const BoardSettings& settings = bench.settings();
    const auto shape = fw::Waveform(settings.waveform);
    const uint8_t level = uint8_t(settings.d11Level);
    return captureOverD11(bench, startUs, [shape, level, phase = uint32_t(0)]() mutable {
        const uint8_t out = fw::scaleLevel(level, fw::waveValue(shape, uint16_t(phase >> 16)));
        phase += fw::shapeStep;
        return out;
    });
}

CaptureStream captureA0OverFrequency(BenchModel& bench, int64_t startUs) {
    const BoardSettings& settings = bench.settings();
    const uint8_t level = uint8_t(settings.d11Level);
    fw::Sweep sweep;
    sweep.start(uint16_t(settings.d4Word), fw::sampleIntervalTicks(uint8_t(settings.timeBaseMs)));
    return captureOverD11(bench, startUs, [level, sweep]() mutable {
        const uint8_t out = fw::scaleLevel(level, fw::waveValue(fw::WaveSine, sweep.phase()));
        sweep.step();
        return out;
    });
}

} // namespace zelvo::board
