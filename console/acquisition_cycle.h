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

// The curve sweep: 1024 steps, each D11 level held for four of them.
inline constexpr int curveSweepSteps = 1024;
inline constexpr int curveSweepLevel(int step) {
    return step / 4;
}

// One step of the sweep's smoothing (both filters start from 0 at every sweep)
// and the point it puts on the surface.
struct CurvePoint {
    double a0;   // smoothed A0 reading
    double a1;   // smoothed A1 reading
    double x, y; // on the surface
};
class CurveFilter {
  public:
    CurvePoint next(double a0Reading, double a1Reading);

  private:
    double filteredA0_ = 0;
    double filteredA1_ = 0;
};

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
