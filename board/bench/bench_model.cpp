#include "bench_model.h"

#include "a4_socket.h"
#include "bench_parts.h"
#include "logic/capture_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace zelvo::board {

namespace {

double levelDuty(int level) {
    return std::clamp(level, 0, 255) / 255.0;
}

double intersection(double aStart, double aEnd, double bStart, double bEnd) {
    return std::max(0.0, std::min(aEnd, bEnd) - std::max(aStart, bStart));
}

// The A4 socket's readings as the firmware's own routine takes them off the circuit,
// so the engine and the emulated chip read the same parts alike. Measured once: the
// socket's parts never change.
const A4Measurement& socketReadings() {
    static const A4Measurement readings = [] {
        A4Socket socket;
        return measureA4(socket);
    }();
    return readings;
}

// The current through a BAT85 and a pin with `volts` across both.
double schottkyAmps(double volts) {
    const double nVt = parts::schottkyEmission * parts::thermalVolts;
    double lo = 0.0, hi = std::max(0.0, volts) / (parts::schottkyOhms + parts::pinOhms);
    for (int i = 0; i < 60; ++i) {
        const double amps = 0.5 * (lo + hi);
        const double drop = nVt * std::log1p(amps / parts::schottkySaturationAmps) +
                            amps * (parts::schottkyOhms + parts::pinOhms);
        (drop < volts ? lo : hi) = amps;
    }
    return 0.5 * (lo + hi);
}

// The AND gate's node while D3, D11 or both are low, and what D11's pin sinks of it.
// A low D11 also sinks r1's current from A0, which lifts its pin by d11Lift.
struct GateLow {
    double volts;
    double d11Amps;
};

GateLow gateLow(bool d3Low, bool d11Low, double d11Lift) {
    const auto sunk = [&](double gate, double* d11) {
        const double i3 = d3Low ? schottkyAmps(gate) : 0.0;
        const double i11 = d11Low ? schottkyAmps(gate - d11Lift) : 0.0;
        if (d11) *d11 = i11;
        return i3 + i11;
    };
    double lo = 0.0, hi = parts::supplyVolts;
    for (int i = 0; i < 60; ++i) {
        const double gate = 0.5 * (lo + hi);
        ((parts::supplyVolts - gate) / parts::r3Ohms > sunk(gate, nullptr) ? lo : hi) = gate;
    }
    GateLow g{0.5 * (lo + hi), 0.0};
    sunk(g.volts, &g.d11Amps);
    return g;
}

} // namespace

int toReading(double volts) {
    if (!std::isfinite(volts)) return 0;
    return int(std::clamp<long>(std::lround(volts * 1023.0 / parts::supplyVolts), 0, 1023));
}

double BenchModel::Lag::at(int64_t atUs) const {
    const double elapsed = double(std::max<int64_t>(0, atUs - sinceUs_));
    return target_ + (start_ - target_) * std::exp(-elapsed / tauUs_);
}

void BenchModel::Lag::retarget(int64_t atUs, double target, double tauUs) {
    start_ = at(atUs);
    sinceUs_ = std::max(sinceUs_, atUs);
    target_ = target;
    tauUs_ = tauUs;
}

BenchModel::BenchModel(uint64_t seed, int noiseLsb, ForcedReadings forced)
    : noise_(seed), noiseLsb_(std::max(0, noiseLsb)), forced_(forced),
      network_(levelDuty(settings_.d11Level), 0),
      a2_(a2Volts(pulseOverlap(settings_.d11Level, settings_.d3Level, settings_.d3Phase),
                  levelDuty(settings_.d11Level), levelDuty(settings_.d3Level)),
          parts::r4Ohms * parts::c2Farads * 1e6) {
    retargetA2(0);
}

void BenchModel::setD11Level(int64_t atUs, int level) {
    settings_.d11Level = level;
    network_.setDuty(atUs, levelDuty(level), parts::pwmPeriodUs);
    retargetA2(atUs);
}

void BenchModel::setD3Level(int64_t atUs, int level) {
    settings_.d3Level = level;
    retargetA2(atUs);
}

void BenchModel::setD3Phase(int64_t atUs, int phase) {
    settings_.d3Phase = phase;
    retargetA2(atUs);
}

void BenchModel::setDivider(int code, int divisor) {
    settings_.d6Code = code;
    settings_.d6Divisor = divisor;
    // Works out A3's level now, while no reply waits for it.
    a3Volts(dividerHz(code, divisor));
}

void BenchModel::driveD11(int64_t atUs, double duty) {
    network_.setDuty(atUs, duty, parts::fastPwmPeriodUs);
}

void BenchModel::releaseD11(int64_t atUs) {
    network_.setDuty(atUs, levelDuty(settings_.d11Level), parts::pwmPeriodUs);
}

void BenchModel::setD11Pulses(int64_t atUs, double duty, int64_t periodUs) {
    network_.setDuty(atUs, std::clamp(duty, 0.0, 1.0), std::max<int64_t>(1, periodUs));
}

void BenchModel::setPulseOverlap(int64_t atUs, double share, double d3Duty) {
    applyShares(atUs, share, network_.duty(), d3Duty);
}

void BenchModel::retargetA2(int64_t atUs) {
    applyShares(atUs, pulseOverlap(settings_.d11Level, settings_.d3Level, settings_.d3Phase),
                levelDuty(settings_.d11Level), levelDuty(settings_.d3Level));
}

void BenchModel::applyShares(int64_t atUs, double bothHigh, double d11Duty, double d3Duty) {

    // The emulated chip gives the pins' levels as they change, so C2 charges through
    // R3 and R4 while both are high and through R4 alone otherwise, as on the board.
    double tauUs = 0.0;
    const double target = a2Volts(bothHigh, d11Duty, d3Duty, &tauUs);
    a2_.retarget(atUs, target, tauUs);
    network_.setLowVolts(atUs, d11LowVolts(bothHigh, d11Duty, d3Duty));
}

namespace {

struct Gate {
    double bothHigh, onlyD11, onlyD3, bothLow; // shares of the period
    GateLow d3Low, d11Low, allLow;
};

Gate gate(double bothHigh, double d11Duty, double d3Duty) {
    const double h = std::clamp(bothHigh, 0.0, 1.0);
    const double d11 = std::clamp(d11Duty, 0.0, 1.0);
    const double d3 = std::clamp(d3Duty, 0.0, 1.0);
    // The gate's levels depend on D11's duty alone; the emulated chip asks for the same
    // one at every port write.
    static double lastDuty = -1.0;
    static GateLow levels[3];
    if (d11 != lastDuty) {
        // r1's current while D11 is low, from A0's mean.
        const double lift =
            parts::pinOhms * FilterNetwork::restingA0(d11) / (parts::r1Ohms + parts::pinOhms);
        levels[0] = gateLow(true, false, lift);
        levels[1] = gateLow(false, true, lift);
        levels[2] = gateLow(true, true, lift);
        lastDuty = d11;
    }
    return {h,
            std::max(0.0, d11 - h),
            std::max(0.0, d3 - h),
            std::max(0.0, 1.0 - d11 - d3 + h),
            levels[0],
            levels[1],
            levels[2]};
}

} // namespace

double BenchModel::a2Volts(double bothHigh, double d11Duty, double d3Duty, double* tauUs) {
    const Gate g = gate(bothHigh, d11Duty, d3Duty);
    // C2 averages the gate through r4, and through r3 as well while the gate is high.
    const double gHigh = g.bothHigh / (parts::r3Ohms + parts::r4Ohms);
    const double gLow = 1.0 / parts::r4Ohms;
    const double total = gHigh + (g.onlyD11 + g.onlyD3 + g.bothLow) * gLow;
    if (tauUs) *tauUs = total > 0.0 ? parts::c2Farads / total * 1e6 : 1e9;
    if (total <= 0.0) return 0.0;
    return (gHigh * parts::supplyVolts +
            gLow * (g.onlyD11 * g.d3Low.volts + g.onlyD3 * g.d11Low.volts +
                    g.bothLow * g.allLow.volts)) /
           total;
}

double BenchModel::d11LowVolts(double bothHigh, double d11Duty, double d3Duty) {
    const Gate g = gate(bothHigh, d11Duty, d3Duty);
    const double low = g.onlyD3 + g.bothLow;
    if (low <= 0.0) return 0.0;
    return parts::pinOhms * (g.onlyD3 * g.d11Low.d11Amps + g.bothLow * g.allLow.d11Amps) / low;
}

namespace {

// The mean current D6's pump gives A3 while C4 holds A3 at `a3`: C3 through r11 and
// the pin, each half period, stepped until the cycle repeats itself.
double pumpAmps(double hz, double a3) {
    const double nVt = parts::schottkyEmission * parts::thermalVolts;
    const double ohms = parts::r11Ohms + parts::pinOhms + parts::schottkyOhms;
    const double c = parts::pumpFarads;
    const double tau = ohms * c;
    const double half = 0.5 / hz;
    const auto diode = [&](double v) {
        return parts::schottkySaturationAmps * std::expm1(std::min(v / nVt, 80.0));
    };
    double vc = 0.5 * (parts::supplyVolts - a3); // across C3, D6's side less the pump node
    double charge = 0.0;
    for (int cycle = 0; cycle < 4000; ++cycle) {
        const double before = vc;
        charge = 0.0;
        for (const double d6 : {parts::supplyVolts, 0.0}) {
            double t = 0.0;
            double h = tau / 200.0;
            while (t < half) {
                const double step = std::min(h, half - t);
                // Implicit in the pump node u: d6 - vc - u = (ohms + step / c) i(u).
                const double k = ohms + step / c;
                double lo = -1.0, hi = parts::supplyVolts + 1.0;
                for (int i = 0; i < 34; ++i) {
                    const double u = 0.5 * (lo + hi);
                    const double amps = diode(u - a3) - diode(-u);
                    (d6 - vc - u - k * amps > 0.0 ? lo : hi) = u;
                }
                const double u = 0.5 * (lo + hi);
                const double toA3 = diode(u - a3);
                vc += step * (toA3 - diode(-u)) / c;
                charge += step * toA3;
                t += step;
                h *= 1.1;
            }
        }
        if (std::fabs(vc - before) < 1e-7) break;
    }
    return charge * hz;
}

} // namespace

double BenchModel::a3Volts(double d6Hz) {
    const double top = parts::a3TopOhms, bottom = parts::a3BottomOhms;
    const double theveninVolts = parts::supplyVolts * bottom / (top + bottom);
    const double theveninOhms = top * bottom / (top + bottom);
    if (!(d6Hz > 0.0)) return theveninVolts;
    // Worked out once for each frequency: the divider's current balances the pump's.
    static std::map<double, double> settled;
    if (auto it = settled.find(d6Hz); it != settled.end()) return it->second;
    double lo = theveninVolts, hi = parts::supplyVolts;
    for (int i = 0; i < 20; ++i) {
        const double v = 0.5 * (lo + hi);
        ((v - theveninVolts) / theveninOhms < pumpAmps(d6Hz, v) ? lo : hi) = v;
    }
    return settled[d6Hz] = 0.5 * (lo + hi);
}

double BenchModel::pulseOverlap(int d11Level, int d3Level, int phase) {
    const double d11 = levelDuty(d11Level);
    const double d3 = levelDuty(d3Level);
    // D3's pulse starts the phase's share of the frame later, in whole ticks.
    const double start = fw::phaseStartTicks(uint8_t(phase & 255)) / double(fw::pwmFrameTicks);
    return intersection(0.0, d11, start, start + d3) +
           intersection(0.0, d11, start - 1.0, start + d3 - 1.0);
}

double BenchModel::volts(int input, int64_t atUs) {
    switch (input & 7) {
    case 0:
        return network_.a0Volts(atUs);
    case 1:
        return network_.a1Volts(atUs);
    case 2:
        return a2_.at(atUs);
    case 3:
        return a3Volts(dividerHz(settings_.d6Code, settings_.d6Divisor));
    case 4:
        return 0.0; // the capacitor rests discharged through its resistor
    case 7:
        return parts::supplyVolts * parts::a7Ohms / (parts::a7Ohms + parts::a7PullUpOhms);
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

int BenchModel::noisy(int reading) {
    if (noiseLsb_ > 0) reading += noise_.uniform(-noiseLsb_, noiseLsb_);
    return std::clamp(reading, 0, 1023);
}

int BenchModel::convert(int input, int64_t atUs) {
    const int channel = input & 7;
    if (forced_.analog[channel]) {
        lastReading_ = std::clamp(*forced_.analog[channel], 0, 1023);
        return lastReading_;
    }
    const double v = volts(channel == 1 && forced_.a1FollowsA0 ? 0 : channel, atUs);
    // An open input keeps what the converter's sampling capacitor held from the last
    // conversion.
    lastReading_ = noisy(std::isnan(v) ? lastReading_ : toReading(v));
    return lastReading_;
}

int BenchModel::convertVolts(double v) {
    lastReading_ = noisy(toReading(v));
    return lastReading_;
}

uint32_t BenchModel::d5Count() {
    if (forced_.d5Count) return std::min<uint32_t>(*forced_.d5Count, 0xFFFFFF);
    const long hz = std::lround(tuningWordHz(settings_.d7Word));
    if (hz == 0) return 0; // a stopped output gives no edges to miscount
    const long counted = noiseLsb_ > 0 ? hz + noise_.uniform(-noiseLsb_, noiseLsb_) : hz;
    return uint32_t(std::clamp<long>(counted, 0, 0xFFFFFF));
}

std::array<int, 2> BenchModel::a4Readings() {
    const int c = forced_.a4Capacitance ? std::clamp(*forced_.a4Capacitance, 0, 0xFFFF)
                                        : noisy(socketReadings().capacitance);
    const int r = forced_.a4Resistance ? std::clamp(*forced_.a4Resistance, 0, 0xFFFF)
                                       : noisy(socketReadings().resistance);
    return {c, r};
}

} // namespace zelvo::board
