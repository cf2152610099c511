#include "acquisition_cycle.h"

#include "meters.h"
#include "protocol.h"

namespace zelvo {

using namespace protocol;

namespace {

// Vertical position of a sample byte; mode 7 shows the picture upside down.
double samplePosition(double byte, int channelMode) {
    return channelMode == 7 ? byte + 3 : 258 - byte;
}

void drawSingleTrace(SerialLink& link, Canvas& canvas, int channelMode, ConsoleEdition edition) {
    const Rgb colour = channelMode == 2 ? colour::red : colour::black;
    if (edition == ConsoleEdition::Standard)
        link.readByte(); // the standard edition reads one byte more and never draws it
    double previous = samplePosition(link.readByte(), channelMode);
    for (int x = 0; x <= 625; ++x) {
        const double position = samplePosition(link.readByte(), channelMode);
        canvas.line(x - 1, previous, x, position, colour);
        previous = position;
    }
}

void drawTwoTraces(SerialLink& link, Canvas& canvas) {
    link.readByte();
    double first = 258.0 - link.readByte();
    double second = 258.0 - link.readByte();
    for (int x = 1; x <= 628; x += 2) {
        double next = 258.0 - link.readByte();
        canvas.line(x - 1, first, x + 1, next, colour::black);
        first = next;
        next = 258.0 - link.readByte();
        canvas.line(x - 2, second, x, next, colour::red);
        second = next;
    }
}

void drawXyTrace(SerialLink& link, Canvas& canvas) {
    double vertical = 258.0 - link.readByte();
    double horizontal = 2.45 * link.readByte();
    for (int x = 1; x <= 624; x += 2) {
        const double nextVertical = 258.0 - link.readByte();
        const double nextHorizontal = 2.45 * link.readByte();
        canvas.line(horizontal, vertical, nextHorizontal, nextVertical, colour::black);
        vertical = nextVertical;
        horizontal = nextHorizontal;
    }
}

} // namespace

void drawGrid(Canvas& canvas) {
    for (int i = 1; i <= 9; ++i)
        canvas.line(62.5 * i, 2, 62.5 * i, 258, colour::green);
    for (int i = 0; i <= 10; ++i)
        canvas.line(0, 258 - 25.5 * i, 625, 258 - 25.5 * i, colour::green);
}

void sendCaptureCommand(SerialLink& link, ConsoleState& state, ConsoleEdition edition) {
    const bool extended = edition == ConsoleEdition::Extended;
    // The forced free run outlives the cycle; only the trigger slider undoes it.
    if (extended && state.channelMode > 5) state.triggerMode = 0;

    switch (state.triggerMode) {
    case 0:
        if (!extended || state.channelMode < 5)
            send(link, captureFree);
        else if (state.channelMode == 5)
            send(link, captureFrequency);
        else if (state.channelMode == 6 || state.channelMode == 7)
            send(link, captureD11);
        break; // mode 8 captures nothing: the sweep replaces it
    case 1:
        send(link, captureRising, state.triggerLevel);
        break;
    case 2:
        send(link, captureFalling, state.triggerLevel);
        break;
    default:
        break;
    }
}

void drawTrace(SerialLink& link, Canvas& canvas, const ConsoleState& state,
               ConsoleEdition edition) {
    const bool extended = edition == ConsoleEdition::Extended;
    switch (state.channelMode) {
    case 1:
    case 2:
        drawSingleTrace(link, canvas, state.channelMode, edition);
        break;
    case 3:
        drawTwoTraces(link, canvas);
        break;
    case 4:
        if (extended) drawXyTrace(link, canvas);
        break;
    case 5:
    case 6:
    case 7:
        if (extended) drawSingleTrace(link, canvas, state.channelMode, edition);
        break;
    default:
        break; // mode 8 draws the sweep after the trace step
    }
}

CurvePoint CurveFilter::next(double a0Reading, double a1Reading) {
    filteredA0_ = a0Reading + 0.95 * filteredA0_;
    const double a = filteredA0_ / 20;
    filteredA1_ = a1Reading + 0.95 * filteredA1_;
    const double b = filteredA1_ / 20;
    return {a, b, 0.611 * b, 258 - (a - b) / 4};
}

void runCurveSweep(SerialLink& link, Canvas& canvas) {
    send(link, setD11Level, 0);
    link.delay(50);
    double previousX = 0;
    double previousY = 258;
    CurveFilter filter;
    for (int i = 0; i < curveSweepSteps; ++i) {
        send(link, setD11Level, curveSweepLevel(i));
        send(link, readAnalog, 0);
        const double a = readWord(link);
        send(link, readAnalog, 1);
        const double b = readWord(link);
        const CurvePoint point = filter.next(a, b);
        canvas.line(previousX, previousY, point.x, point.y, colour::black);
        previousX = point.x;
        previousY = point.y;
    }
    send(link, setD11Level, 0);
}

void runAcquisitionCycle(SerialLink& link, Canvas& canvas, ConsoleState& state,
                         ConsoleEdition edition, Panel& panel) {
    if (state.cycleBusy != 0) return;
    state.cycleBusy = 1;
    link.clearBuffer();
    sendCaptureCommand(link, state, edition);

    for (int pass = 1; pass <= firstByteWaitPasses; ++pass) {
        if (link.inBuffer() >= 1) break;
    }

    canvas.clear();
    drawGrid(canvas);
    drawTrace(link, canvas, state, edition);
    if (edition == ConsoleEdition::Extended && state.channelMode == 8) runCurveSweep(link, canvas);
    link.delay(10);
    readMeters(link, edition, panel);
    state.cycleBusy = 0;
}

} // namespace zelvo
