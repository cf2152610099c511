#pragma once

#include "bench_parts.h"

#include <limits>
#include <vector>

// The A4 test socket and the parts around it, as a circuit the emulated firmware can
// measure. docs/wiring.md draws it:
//
//   D8  --||-- A4            reference: 1 nF and 33 pF in parallel
//   D9  --[31.6k]-- A4       pull-up for the resistance reading
//   A4  --||-- GND           the socket's capacitor position
//   A4  --[Rx]--[470R]-- D10 the socket's resistor position, grounded by D10 low
//
// A4 itself also carries the stray capacitance of its pin, the converter's
// sample-and-hold and the wiring. Pure model, no I/O and no clock of its own:
//
//   A4Socket socket;                               // the bench's 470 pF and 10 kOhm
//   socket.drive(A4Pin::D8, PinDrive::High, atUs); // whenever DDR or PORT changes a pin
//   double volts = socket.voltsAt(atUs);           // when a conversion of ADC4 starts
//
// Times are microseconds on any clock that never goes back (the emulator's cycles / 16);
// a drive given for an earlier time than the last one takes effect at the last one.
// The pins start as inputs with every node at 0 V, as at power-on, but for the charge a
// capacitor may bring into the socket (socketVolts).
namespace zelvo::board {

enum class A4Pin { D8, D9, D10, A4 };

// How a port pin drives its line.
enum class PinDrive { Input, PullUp, Low, High };

// From the pin's DDR and PORT bits, as the chip combines them.
constexpr PinDrive pinDrive(bool output, bool high) {
    if (output) return high ? PinDrive::High : PinDrive::Low;
    return high ? PinDrive::PullUp : PinDrive::Input;
}

struct A4Parts {
    double socketFarads = parts::a4Picofarads * 1e-12; // 0: position empty
    double socketOhms = parts::a4Ohms;                 // infinity: position empty
    double referenceFarads = 1033e-12;                 // 1 nF + 33 pF, C0G
    // At A4: the sample-and-hold's 14 pF, the A4 pin, D9's pin behind R7, the wiring.
    double strayFarads = 26e-12;
    double d10PinFarads = 4e-12; // behind the socket's resistor, so only with one there
    double d8PinFarads = 10e-12;                       // D8's end of the reference
    double pullUpOhms = 31600.0;                       // from D9, 1 %
    double seriesOhms = 470.0;                         // before D10, 1 %
    double driverOhms = 25.0;                          // a pin driven high or low
    double internalPullUpOhms = 35000.0;               // a pin's own pull-up
    double supplyVolts = parts::supplyVolts;
    double socketVolts = 0.0; // what a capacitor put into the socket still holds


    static constexpr double empty = std::numeric_limits<double>::infinity();
};

class A4Socket {
  public:
    explicit A4Socket(const A4Parts& parts = {});

    void drive(A4Pin pin, PinDrive how, double atUs);
    // The voltage at A4 (and at D8's end of the reference) at atUs, which is not
    // before the last drive.
    double voltsAt(double atUs) const;
    double d8TerminalVoltsAt(double atUs) const;

    const A4Parts& parts() const { return parts_; }
    // All that A4 carries besides the reference: the socket's capacitor and the stray.
    double a4Farads() const;

  private:
    struct Nodes {
        double a4 = 0.0;
        double d8 = 0.0;
    };

    Nodes nodesAt(double atUs) const;
    // Recomputes the circuit's modes after a change of drive.
    void solve();

    A4Parts parts_;
    PinDrive drives_[4] = {PinDrive::Input, PinDrive::Input, PinDrive::Input, PinDrive::Input};
    Nodes since_{};
    double sinceUs_ = 0.0;

    // Between two drives the circuit is linear with constant sources: two decoupled
    // modes z' = -lambda z + g in coordinates y = Q^T L^T x, C = L L^T.
    double l11_ = 1.0, l21_ = 0.0, l22_ = 1.0;
    double cosT_ = 1.0, sinT_ = 0.0;
    double lambda_[2] = {0.0, 0.0};
    double g_[2] = {0.0, 0.0};
};

// What "L" reads off a socket: the firmware's own routine (firmware/a4_meter.h) run
// on the model from startUs, pins changing as its register writes do, time passing as
// its delays and conversions take it, each conversion the bench's (toReading) of A4
// when it starts. durationUs: from start to the pins' last change.
struct A4Measurement {
    int capacitance = 0;
    int resistance = 0;
    double durationUs = 0.0;
};

// A conversion at 125 kHz: 13 clocks of 8 us, the input held 1.5 clocks after the start.
inline constexpr double a4ConversionUs = 104.0;
inline constexpr double a4HoldUs = 12.0;

// What the routine did to the pins and when it converted, to replay it on the netlist.
struct A4Trace {
    struct Drive {
        double atUs;
        A4Pin pin;
        PinDrive how;
    };
    std::vector<Drive> drives;
    std::vector<double> conversionsUs; // starts
    std::vector<int> readings;         // one a conversion
};
A4Measurement measureA4(A4Socket& socket, double startUs = 0.0, A4Trace* trace = nullptr);

} // namespace zelvo::board
