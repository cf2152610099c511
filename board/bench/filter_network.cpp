#include "filter_network.h"

#include "bench_parts.h"

#include <algorithm>
#include <cmath>

namespace zelvo::board {

namespace {

constexpr double emissionVolts = parts::diodeEmission * parts::thermalVolts;
// D11's own output resistance is in series with r1.
constexpr double r1Ohms = parts::r1Ohms + parts::pinOhms;
constexpr double tauUs = r1Ohms * parts::c1Farads * 1e6;
// After this long without a query an earlier state has died away to well below a
// converter step (seven time constants), so catching up starts from the mean level.
constexpr int64_t catchUpUs = 30000;

} // namespace

FilterNetwork::FilterNetwork(double duty, int64_t startUs)
    : timeUs_(0), duty_(std::clamp(duty, 0.0, 1.0)), periodUs_(parts::pwmPeriodUs),
      a0_(restingA0(duty_)), diode_(diodeVolts(a0_)) {
    // Whole periods from the mean level, so the ripple has settled by the start.
    const int64_t settle = (catchUpUs / parts::pwmPeriodUs + 1) * parts::pwmPeriodUs;
    advanceTo(settle);
    timeUs_ = startUs - startUs % parts::pwmPeriodUs;
}

void FilterNetwork::setDuty(int64_t atUs, double duty, int64_t periodUs) {
    advanceTo(atUs);
    duty_ = std::clamp(duty, 0.0, 1.0);
    periodUs_ = std::max<int64_t>(1, periodUs);
}

void FilterNetwork::setLowVolts(int64_t atUs, double volts) {
    advanceTo(atUs);
    lowVolts_ = volts;
}

double FilterNetwork::a0Volts(int64_t atUs) {
    advanceTo(atUs);
    return a0_;
}

double FilterNetwork::a1Volts(int64_t atUs) {
    advanceTo(atUs);
    return diode_;
}

double FilterNetwork::highMicroseconds(int64_t untilUs) const {
    const int64_t periods = untilUs / periodUs_;
    const double into = double(untilUs % periodUs_);
    const double high = duty_ * double(periodUs_);
    return double(periods) * high + std::min(into, high);
}

void FilterNetwork::advanceTo(int64_t atUs) {
    if (atUs <= timeUs_) return;
    if (atUs - timeUs_ > catchUpUs) {
        timeUs_ = atUs - catchUpUs;
        a0_ = restingA0(duty_, lowVolts_);
        diode_ = diodeVolts(a0_, diode_);
    }
    while (timeUs_ < atUs) {
        const int64_t next = std::min(atUs, (timeUs_ / parts::pwmStepUs + 1) * parts::pwmStepUs);
        const double stepUs = double(next - timeUs_);
        const double high = (highMicroseconds(next) - highMicroseconds(timeUs_)) / stepUs;
        const double input = parts::supplyVolts * high + lowVolts_ * (1.0 - high);
        // Exact for r1 and c1; the branch current is held over one short step.
        const double branch = (a0_ - diode_) / parts::r2Ohms;
        const double target = input - r1Ohms * branch;
        // Almost every step is a whole PWM step: its decay is worked out once.
        static const double wholeStepDecay = std::exp(-double(parts::pwmStepUs) / tauUs);
        const double decay =
            next - timeUs_ == parts::pwmStepUs ? wholeStepDecay : std::exp(-stepUs / tauUs);
        a0_ = target + (a0_ - target) * decay;
        diode_ = diodeVolts(a0_, diode_);
        timeUs_ = next;
    }
}

double FilterNetwork::diodeVolts(double a0, double guess) {
    if (a0 <= 0.0) return a0;
    // (a0 - v) / r2 = Is (exp(v / nVt) - 1), solved as v = nVt ln(1 + (a0 - v) / (r2 Is)):
    // convex and rising in v, so Newton's steps close in from the last value in two or
    // three steps, where the current's form needed a bracket and many halvings.
    const double k = parts::r2Ohms * parts::diodeSaturationAmps;
    double v = std::clamp(guess, 0.0, a0);
    for (int i = 0; i < 100; ++i) {
        const double g = v - emissionVolts * std::log1p((a0 - v) / k);
        const double slope = 1.0 + emissionVolts / (k + a0 - v);
        const double next = std::clamp(v - g / slope, 0.0, a0);
        if (std::fabs(next - v) < 1e-12) return next;
        v = next;
    }
    return v;
}

double FilterNetwork::restingA0(double duty, double lowVolts) {
    const double d = std::clamp(duty, 0.0, 1.0);
    const double source = parts::supplyVolts * d + lowVolts * (1.0 - d);
    double lo = 0.0;
    double hi = source;
    double diode = 0.5;
    for (int i = 0; i < 60; ++i) {
        const double v = 0.5 * (lo + hi);
        diode = diodeVolts(v, diode);
        const double excess = (source - v) / r1Ohms - (v - diode) / parts::r2Ohms;
        if (excess > 0.0)
            lo = v;
        else
            hi = v;
    }
    return 0.5 * (lo + hi);
}

double FilterNetwork::branchConductance(double a0) {
    const double diode = diodeVolts(a0);
    const double current = std::max(0.0, (a0 - diode) / parts::r2Ohms);
    const double diodeOhms = emissionVolts / (current + parts::diodeSaturationAmps);
    return 1.0 / (parts::r2Ohms + diodeOhms);
}

} // namespace zelvo::board
