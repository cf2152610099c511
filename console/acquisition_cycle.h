#pragma once

#include "canvas.h"
#include "console_state.h"
#include "edition.h"
#include "panel.h"
#include "serial_link.h"

namespace zelvo {

// Upper bound on the INBUFFER polls while waiting for the first sample. It is
// a count, not a time; the cycle goes on whether data came or not.
inline constexpr int firstByteWaitPasses = 20000;

// One acquisition cycle: capture command, wait, grid, trace (or the curve
// sweep), meters. Runs to its end whatever the board sends; never nests.
void runAcquisitionCycle(SerialLink& link, Canvas& canvas, ConsoleState& state,
                         ConsoleEdition edition, Panel& panel);

// Parts of the cycle, for tests and benchmarks.
void drawGrid(Canvas& canvas);
void sendCaptureCommand(SerialLink& link, ConsoleState& state, ConsoleEdition edition);
void drawTrace(SerialLink& link, Canvas& canvas, const ConsoleState& state, ConsoleEdition edition);
void runCurveSweep(SerialLink& link, Canvas& canvas);

} // namespace zelvo
