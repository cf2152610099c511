#pragma once

#include <cstdint>

namespace zelvo::board {

// D11's pulse train through r1 into c1 (node A0), loaded by r2 and a diode to ground
// (node A1). The node is simulated in steps of the pulse timer, lazily: it advances
// only when asked for a later time, so an idle board costs nothing.
class FilterNetwork {
  public:
    FilterNetwork(double duty, int64_t startUs);

    // The share of each period D11 is high, 0 to 1, and the pulse period, from atUs on.
    void setDuty(int64_t atUs, double duty, int64_t periodUs);
    double duty() const { return duty_; }
    // What D11 gives while low: the AND gate's current through the pin lifts it.
    void setLowVolts(int64_t atUs, double volts);

    // Times must not go back; an earlier time reads the latest state.
    double a0Volts(int64_t atUs);
    double a1Volts(int64_t atUs);

    // The diode's voltage when the branch r2 + diode sees a0 volts.
    static double diodeVolts(double a0, double guess = 0.5);
    // The settled mean voltage at A0 for a duty.
    static double restingA0(double duty, double lowVolts = 0.0);
    // The small-signal conductance of the r2 + diode branch at a0.
    static double branchConductance(double a0);

  private:
    void advanceTo(int64_t atUs);
    double highMicroseconds(int64_t untilUs) const;

    int64_t timeUs_;
    double duty_;
    int64_t periodUs_;
    double a0_;
    double diode_;
    double lowVolts_ = 0.0;
};

} // namespace zelvo::board
