#pragma once

#include "board_settings.h"
#include "filter_network.h"
#include "forced_readings.h"
#include "noise_source.h"

#include <array>
#include <cstdint>

namespace zelvo::board {

// The bench wired to the board: what each input reads, given the outputs. Times are
// microseconds since the board started and must not go back.
class BenchModel {
  public:
    BenchModel(uint64_t seed, int noiseLsb, ForcedReadings forced = {});

    const BoardSettings& settings() const { return settings_; }

    void setD11Level(int64_t atUs, int level);
    void setD3Level(int64_t atUs, int level);
    void setD3Phase(int64_t atUs, int phase);
    void setTimeBase(int ms) { settings_.timeBaseMs = ms; }
    void setChannels(Channels channels) { settings_.channels = channels; }
    void setD7Word(int word) { settings_.d7Word = word; }
    void setD4Word(int word) { settings_.d4Word = word; }
    void setDivider(int code, int divisor);
    void setWaveform(Waveform waveform) { settings_.waveform = waveform; }

    // A capture variant plays a waveform on D11 for a while, then gives it back.
    void driveD11(int64_t atUs, double duty);
    void releaseD11(int64_t atUs);

    // For a bench on the emulated chip's pins (added for the emulator), where the
    // outputs are what the timers make of their registers: D11's duty and pulse
    // period, the share of a period in which D3 and D11 are both high, and D3's duty.
    void setD11Pulses(int64_t atUs, double duty, int64_t periodUs);
    void setPulseOverlap(int64_t atUs, double share, double d3Duty);

    // One conversion of an analog input (the number is taken modulo 8, as the
    // multiplexer does): the 10-bit reading with its noise.
    int convert(int input, int64_t atUs);
    // The converter's reading of a voltage, with its noise.
    int convertVolts(double volts);
    // What an input carries, without noise; the unwired A5 and A6 give NaN.
    double volts(int input, int64_t atUs);

    // The D5 counter's last one-second count.
    uint32_t d5Count();
    // The two values of the "L" reply: capacitance reading, resistance reading.
    std::array<int, 2> a4Readings();

    // The share of a pulse period in which D3 and D11 are both high.
    static double pulseOverlap(int d11Level, int d3Level, int phase);
    // Where the AND gate settles A2, from the shares of the period in which both pins
    // are high and each is high; tauUs: how fast C2 gets there.
    static double a2Volts(double bothHigh, double d11Duty, double d3Duty,
                          double* tauUs = nullptr);
    // A3, held by C4, while D6 runs at d6Hz (0: stopped).
    static double a3Volts(double d6Hz);
    // What D11 gives while it is low, lifted by the gate's current through its pin.
    static double d11LowVolts(double bothHigh, double d11Duty, double d3Duty);

  private:
    class Lag {
      public:
        Lag(double value, double tauUs) : start_(value), target_(value), tauUs_(tauUs) {}
        double at(int64_t atUs) const;
        void retarget(int64_t atUs, double target, double tauUs);

      private:
        double start_;
        double target_;
        int64_t sinceUs_ = 0;
        double tauUs_;
    };

    int noisy(int reading);
    void retargetA2(int64_t atUs);
    void applyShares(int64_t atUs, double bothHigh, double d11Duty, double d3Duty);

    BoardSettings settings_;
    NoiseSource noise_;
    int noiseLsb_;
    ForcedReadings forced_;
    FilterNetwork network_;
    Lag a2_;
    int lastReading_ = 0;
};

// 10-bit reading of a voltage, 1023 standing for 5 V.
int toReading(double volts);

} // namespace zelvo::board
