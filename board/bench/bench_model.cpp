#include "bench_model.h"

#include "a4_socket.h"
#include "bench_parts.h"
#include "logic/capture_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

} // namespace

int toReading(double volts) {
    if (!std::isfinite(volts)) return 0;
    return int(std::clamp<long>(std::lround(volts * 1023.0 / parts::supplyVolts), 0, 1023));
}

double BenchModel::Lag::at(int64_t atUs) const {
    const double elapsed = double(std::max<int64_t>(0, atUs - sinceUs_));
    return target_ + (start_ - target_) * std::exp(-elapsed / tauUs_);
}

void BenchModel::Lag::retarget(int64_t atUs, double target) {
    start_ = at(atUs);
    sinceUs_ = std::max(sinceUs_, atUs);
    target_ = target;
}

BenchModel::BenchModel(uint64_t seed, int noiseLsb, ForcedReadings forced)
    : noise_(seed), noiseLsb_(std::max(0, noiseLsb)), forced_(forced),
      network_(levelDuty(settings_.d11Level), 0),
      a2_(parts::supplyVolts *
              pulseOverlap(settings_.d11Level, settings_.d3Level, settings_.d3Phase),
          parts::a2TauUs) {}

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

void BenchModel::setPulseOverlap(int64_t atUs, double share) {
    a2_.retarget(atUs, parts::supplyVolts * std::clamp(share, 0.0, 1.0));
}

void BenchModel::retargetA2(int64_t atUs) {
    a2_.retarget(atUs, parts::supplyVolts *
                           pulseOverlap(settings_.d11Level, settings_.d3Level, settings_.d3Phase));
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
    case 3: {
        const double theveninVolts =
            parts::supplyVolts * parts::a3BottomOhms / (parts::a3TopOhms + parts::a3BottomOhms);
        const double theveninOhms =
            parts::a3TopOhms * parts::a3BottomOhms / (parts::a3TopOhms + parts::a3BottomOhms);
        const double pumpVolts = parts::supplyVolts - 2.0 * parts::pumpDiodeVolts;
        const double pump =
            dividerHz(settings_.d6Code, settings_.d6Divisor) * theveninOhms * parts::pumpFarads;
        return (theveninVolts + pump * pumpVolts) / (1.0 + pump);
    }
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
