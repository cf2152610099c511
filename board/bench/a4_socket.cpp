#include "a4_socket.h"

#include "a4_meter.h"
#include "bench_model.h"

#include <algorithm>
#include <cmath>

namespace zelvo::board {

namespace {

// A capacitance of zero would make the circuit's capacitance matrix singular.
constexpr double leastFarads = 1e-15;

struct Source {
    double conductance = 0.0;
    double current = 0.0; // conductance x source voltage

    void add(double ohms, double volts) {
        if (!(ohms < std::numeric_limits<double>::infinity())) return;
        const double g = 1.0 / std::max(ohms, 1e-3);
        conductance += g;
        current += g * volts;
    }
};

// A pin's line to its node through `ohms` of parts outside the chip.
void addPin(Source& node, PinDrive how, double ohms, const A4Parts& p) {
    switch (how) {
    case PinDrive::Input:
        break;
    case PinDrive::PullUp:
        node.add(ohms + p.internalPullUpOhms, p.supplyVolts);
        break;
    case PinDrive::Low:
        node.add(ohms + p.driverOhms, 0.0);
        break;
    case PinDrive::High:
        node.add(ohms + p.driverOhms, p.supplyVolts);
        break;
    }
}

// (1 - e^(-lambda t)) / lambda, which is t for a mode without a path to a source.
double charging(double lambda, double seconds) {
    if (lambda <= 0.0) return seconds;
    return -std::expm1(-lambda * seconds) / lambda;
}

// The firmware's pins, bound to the model instead of the chip's registers.
class ModelPins {
  public:
    ModelPins(A4Socket& socket, double startUs, A4Trace* trace)
        : socket_(socket), nowUs_(startUs), trace_(trace) {}

    void low(a4::Line line) { set(line, PinDrive::Low); }
    void high(a4::Line line) { set(line, PinDrive::High); }
    void input(a4::Line line) { set(line, PinDrive::Input); }
    template <uint16_t Us> void waitUs() { nowUs_ += Us; }
    // The input is taken as the conversion starts: A4 is still by then.
    uint16_t convert() {
        if (trace_) trace_->conversionsUs.push_back(nowUs_);
        const int reading = toReading(socket_.voltsAt(nowUs_));
        if (trace_) trace_->readings.push_back(reading);
        nowUs_ += a4ConversionUs;
        return uint16_t(reading);
    }

    double nowUs() const { return nowUs_; }

  private:
    void set(a4::Line line, PinDrive how) {
        static constexpr A4Pin pins[] = {A4Pin::D8, A4Pin::D9, A4Pin::D10, A4Pin::A4};
        socket_.drive(pins[line], how, nowUs_);
        if (trace_) trace_->drives.push_back({nowUs_, pins[line], how});
        nowUs_ += 0.125; // two instructions at 16 MHz
    }

    A4Socket& socket_;
    double nowUs_;
    A4Trace* trace_;
};

} // namespace

A4Measurement measureA4(A4Socket& socket, double startUs, A4Trace* trace) {
    ModelPins pins(socket, startUs, trace);
    uint16_t c = 0, r = 0;
    a4::measure(pins, c, r);
    return {c, r, pins.nowUs() - startUs};
}

A4Socket::A4Socket(const A4Parts& parts) : parts_(parts) {
    since_.a4 = parts.socketVolts;
    solve();
}

void A4Socket::drive(A4Pin pin, PinDrive how, double atUs) {
    // The bridge reports every write to the port, most of them for other pins.
    if (drives_[int(pin)] == how) return;
    const double at = std::max(atUs, sinceUs_);
    since_ = nodesAt(at);
    sinceUs_ = at;
    drives_[int(pin)] = how;
    solve();
}

double A4Socket::voltsAt(double atUs) const {
    return nodesAt(atUs).a4;
}

double A4Socket::d8TerminalVoltsAt(double atUs) const {
    return nodesAt(atUs).d8;
}

double A4Socket::a4Farads() const {
    const A4Parts& p = parts_;
    const bool resistor = p.socketOhms < A4Parts::empty;
    return std::max(p.socketFarads, 0.0) + std::max(p.strayFarads, 0.0) +
           (resistor ? std::max(p.d10PinFarads, 0.0) : 0.0);
}

void A4Socket::solve() {
    const A4Parts& p = parts_;
    const double ca = a4Farads() + leastFarads;
    const double cr = std::max(p.referenceFarads, leastFarads);
    const double ct = std::max(p.d8PinFarads, leastFarads);

    // C = [[ca + cr, -cr], [-cr, cr + ct]] = L L^T.
    l11_ = std::sqrt(ca + cr);
    l21_ = -cr / l11_;
    l22_ = std::sqrt(cr + ct - l21_ * l21_);

    Source a4;
    addPin(a4, drives_[int(A4Pin::A4)], 0.0, p);
    addPin(a4, drives_[int(A4Pin::D9)], p.pullUpOhms, p);
    addPin(a4, drives_[int(A4Pin::D10)], p.socketOhms + p.seriesOhms, p);
    Source d8;
    addPin(d8, drives_[int(A4Pin::D8)], 0.0, p);

    // S = L^-1 G L^-T with G = diag(a4, d8), symmetric.
    const double m11 = 1.0 / l11_;
    const double m21 = -l21_ / (l11_ * l22_);
    const double m22 = 1.0 / l22_;
    const double s11 = m11 * m11 * a4.conductance;
    const double s12 = m11 * m21 * a4.conductance;
    const double s22 = m21 * m21 * a4.conductance + m22 * m22 * d8.conductance;

    const double theta = 0.5 * std::atan2(2.0 * s12, s11 - s22);
    cosT_ = std::cos(theta);
    sinT_ = std::sin(theta);
    const double c = cosT_, s = sinT_;
    lambda_[0] = std::max(0.0, s11 * c * c + 2.0 * s12 * s * c + s22 * s * s);
    lambda_[1] = std::max(0.0, s11 * s * s - 2.0 * s12 * s * c + s22 * c * c);

    const double h1 = m11 * a4.current;
    const double h2 = m21 * a4.current + m22 * d8.current;
    g_[0] = c * h1 + s * h2;
    g_[1] = -s * h1 + c * h2;
}

A4Socket::Nodes A4Socket::nodesAt(double atUs) const {
    const double seconds = std::max(0.0, atUs - sinceUs_) * 1e-6;
    const double c = cosT_, s = sinT_;
    const double y1 = l11_ * since_.a4 + l21_ * since_.d8;
    const double y2 = l22_ * since_.d8;
    double z[2] = {c * y1 + s * y2, -s * y1 + c * y2};
    for (int i = 0; i < 2; ++i)
        z[i] = z[i] * std::exp(-lambda_[i] * seconds) + g_[i] * charging(lambda_[i], seconds);
    const double w1 = c * z[0] - s * z[1];
    const double w2 = s * z[0] + c * z[1];
    Nodes out;
    out.d8 = w2 / l22_;
    out.a4 = (w1 - l21_ * out.d8) / l11_;
    return out;
}

} // namespace zelvo::board
