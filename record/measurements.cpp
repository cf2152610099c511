#include "measurements.h"

#include "meters.h"
#include "protocol.h"

namespace zelvo::record {

using namespace protocol;

std::optional<MeterRecord> readMeterRecord(WatchedLink& link, ConsoleEdition edition,
                                           Missing& missing) {
    MeterRecord record;
    record.time = std::chrono::system_clock::now();
    auto answered = [&](const char* query) {
        if (!link.timedOut()) return true;
        missing.query = query;
        return false;
    };

    auto check = [&](bool possible, MeterField field) {
        if (!possible) record.invalid |= field;
    };

    link.clearBuffer();
    send(link, readAnalog, 2);
    const double a2 = readWord(link);
    if (!answered("\"K\" 2")) return std::nullopt;
    record.a2Volts = meterVolts(a2);
    check(possibleReading(a2), fieldA2);

    link.clearBuffer();
    send(link, readAnalog, 3);
    const double a3 = readWord(link);
    if (!answered("\"K\" 3")) return std::nullopt;
    record.a3Volts = meterVolts(a3);
    check(possibleReading(a3), fieldA3);

    link.clearBuffer();
    send(link, readD5Count);
    record.d5Hertz = readCount(link);
    if (!answered("\"[\"")) return std::nullopt;
    check(record.d5Hertz <= maxCountHertz, fieldD5);

    link.clearBuffer();
    send(link, readA4);
    const A4Readings a4 = readA4Pair(link);
    if (!answered("\"L\"")) return std::nullopt;
    record.a4Picofarads = capacitancePicofarads(a4.capacitance);
    record.a4Kilohms = a4ResistanceKilohms(a4.resistance, edition);
    check(possibleReading(a4.capacitance), fieldA4C);
    check(possibleReading(a4.resistance), fieldA4R);

    link.clearBuffer();
    send(link, readAnalog, 7);
    const double a7 = readWord(link);
    if (!answered("\"K\" 7")) return std::nullopt;
    record.a7Ohms = a7ResistanceOhms(a7);
    check(possibleReading(a7), fieldA7);
    link.takeBytes();
    return record;
}

std::optional<std::vector<Sample>> captureOnce(WatchedLink& link, const CaptureSettings& settings,
                                               Canvas& canvas) {
    ConsoleState state;
    state.triggerMode = settings.trigger == Trigger::Free     ? 0
                        : settings.trigger == Trigger::Rising ? 1
                                                              : 2;
    state.triggerLevel = settings.triggerLevel;
    Command select = selectA0;
    switch (settings.channel) {
    case Channel::A0:
        state.channelMode = 1;
        select = selectA0;
        break;
    case Channel::A1:
        state.channelMode = 2;
        select = selectA1;
        break;
    case Channel::A0A1:
        state.channelMode = 3;
        select = selectA0A1;
        break;
    }

    link.clearBuffer();
    send(link, setTimeBase, settings.timeBase);
    send(link, select);
    link.takeBytes();
    sendCaptureCommand(link, state, ConsoleEdition::Extended);
    // A trigger that finds no edge fires by itself after ten divisions.
    link.allowLongerFirstRead(20 * settings.timeBase + 50);
    canvas.clear();
    drawGrid(canvas);
    drawTrace(link, canvas, state, ConsoleEdition::Extended);
    const std::vector<int> bytes = link.takeBytes();
    if (link.timedOut()) return std::nullopt;

    std::vector<Sample> samples;
    const bool pair = settings.channel == Channel::A0A1;
    const char* single = settings.channel == Channel::A1 ? "A1" : "A0";
    for (std::size_t position = pair ? 1 : 0; position < bytes.size(); ++position) {
        const char* channel = pair ? (position % 2 == 1 ? "A0" : "A1") : single;
        samples.push_back({int(samples.size()),
                           (long long)position * sampleMicroseconds(settings.timeBase), channel,
                           bytes[position], bytes[position] * 5.0 / 255});
    }
    return samples;
}

CurveRow curveRow(int step, double a0Raw, double a1Raw, const CurvePoint& point) {
    const double a1Volts = point.a1 * 5 / 1023;
    const double differenceVolts = (point.a0 - point.a1) * 5 / 1023;
    return {step,
            curveSweepLevel(step),
            a0Raw,
            a1Raw,
            point,
            a1Volts,
            differenceVolts,
            differenceVolts / 10};
}

CurveEnd runCurve(WatchedLink& link, Canvas& canvas,
                  const std::function<bool(const CurveRow&)>& onRow,
                  const std::function<bool()>& shouldStop, int leaveLevel) {
    canvas.clear();
    drawGrid(canvas);
    link.clearBuffer();
    send(link, setD11Level, 0);
    link.delay(50);
    CurveFilter filter;
    double previousX = 0;
    double previousY = 258;
    CurveEnd end = CurveEnd::Done;
    for (int step = 0; step < curveSweepSteps; ++step) {
        if (shouldStop()) {
            end = CurveEnd::Stopped;
            break;
        }
        send(link, setD11Level, curveSweepLevel(step));
        send(link, readAnalog, 0);
        const double a0 = readWord(link);
        if (link.timedOut()) break;
        send(link, readAnalog, 1);
        const double a1 = readWord(link);
        if (link.timedOut()) break;
        link.takeBytes();
        // An impossible reading would bend the smoothed curve from here on:
        // it is written as such and left out of the curve.
        const bool valid = possibleReading(a0) && possibleReading(a1);
        CurvePoint point{0, 0, previousX, previousY};
        if (valid) {
            point = filter.next(a0, a1);
            canvas.line(previousX, previousY, point.x, point.y, colour::black);
            previousX = point.x;
            previousY = point.y;
        }
        CurveRow row = curveRow(step, a0, a1, point);
        row.valid = valid;
        if (!onRow(row)) {
            end = CurveEnd::Stopped;
            break;
        }
    }
    send(link, setD11Level, leaveLevel);
    return link.timedOut() ? CurveEnd::TimedOut : end;
}

} // namespace zelvo::record
