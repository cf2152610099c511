#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace zelvo::board {

// An ATmega328P at 16 MHz in simavr, with the hooks a bench and a line need. The
// emulator does not pace itself: whoever owns the machine decides how far it runs.
//
// Where simavr is kinder than the chip, the machine follows the chip:
// - the UART's receiver: a frame takes 10 bit times on the wire and then moves into a
//   two-byte buffer; a completed frame that finds the buffer full waits in the shift
//   register and is lost when the next start bit comes (DOR0 goes with the next byte
//   kept), as the datasheet has it. simavr's own 64-byte queue is not used.
// - the converter: the result belongs to the input selected when the conversion
//   started, even if ADMUX changed since (simavr reads ADMUX when the result is read);
//   writing a one to ADIF clears it.
// The transmit side keeps simavr's timing: a byte written to UDR0 is handed out at
// once and UDRE0 comes back 11 bit times later.
class AvrMachine {
  public:
    static constexpr uint32_t clockHz = 16000000;
    static constexpr uint64_t cyclesPerUs = clockHz / 1000000;
    // One received frame at 1,000,000 baud, 8N1.
    static constexpr uint64_t frameCycles = 10 * cyclesPerUs;

    // Loads an ELF file built for the ATmega328P; nothing and the reason on failure.
    static std::unique_ptr<AvrMachine> load(const std::string& elfPath, std::string& error);
    ~AvrMachine();
    AvrMachine(const AvrMachine&) = delete;
    AvrMachine& operator=(const AvrMachine&) = delete;

    uint64_t cycle() const;
    // Runs until the cycle count reaches `until` (the last instruction may pass it by
    // a few cycles; a sleeping processor wakes there). False once the processor has
    // stopped or crashed; it never runs again then.
    bool runUntil(uint64_t until);
    bool halted() const { return halted_; }

    // A byte of the data space (registers, I/O, RAM) as the firmware last left it.
    uint8_t data(uint16_t address) const;

    // Whether the firmware has switched the UART's receiver on.
    bool uartReceiving() const;
    // A frame whose start bit begins now on the receiver's pin (or once the frame
    // before it has passed); frameError gives it a bad stop bit.
    void sendToUart(uint8_t byte, bool frameError = false);
    // Received frames lost because the firmware left the receive buffer full.
    uint64_t uartOverruns() const { return overruns_; }
    // Every byte the firmware writes to the UART's data register, at that cycle.
    std::function<void(uint8_t byte)> onUartByte;
    // At the start of each conversion of an analog input, when a voltage given by
    // setAnalogMillivolts still counts for it.
    std::function<void(int input)> onConversion;
    void setAnalogMillivolts(int input, uint32_t millivolts);

    // Port pins by letter ('B', 'C', 'D') and number. Pin IRQs of a port the firmware
    // writes do not show its timers' compare outputs; take those from the registers.
    void watchPin(char port, int pin, std::function<void(bool high)> changed);
    void drivePin(char port, int pin, bool high);
    // Every write of a port's PORT or DDR register, with the value written.
    void watchPortWrites(char port, std::function<void(uint8_t value)> written);
    void watchDirectionWrites(char port, std::function<void(uint8_t value)> written);

    // Every read of a register by the firmware (one watch an address), as it happens.
    void watchReads(uint16_t address, std::function<void()> read);

    // Checked at every instruction while on (it slows the machine): the longest
    // stretch in which the receive interrupt could not have started (interrupts off,
    // or a vector of higher priority pending), and the deepest stack.
    struct Margins {
        uint64_t longestBlockedCycles = 0;
        uint16_t blockedFromPc = 0; // byte address where that stretch began
        uint64_t blockedFromCycle = 0;
        uint64_t longestHandlerCycles = 0; // from a vector until interrupts are on again
        int longestHandlerVector = 0;
        uint16_t deepestStack = 0; // bytes below the top of RAM
        // Per input, the shortest time the converter followed it before sampling, over
        // the conversions that came after one of another input: from the later of
        // the ADMUX write and the last ADC clock of the conversion before (when the
        // chip lets the new input through) to 1.5 ADC clocks after the start. 0: none.
        uint64_t shortestTrackingCycles[8] = {};
        int stackSpare = 0; // bytes between the static data and the deepest stack
    };
    void watchMargins(bool on);
    Margins margins() const { return margins_; }

  private:
    AvrMachine() = default;
    struct WireFrame {
        uint8_t byte;
        bool frameError;
        uint64_t start;
        bool begun;
    };
    struct Received {
        uint8_t byte;
        uint8_t flags; // FE0, DOR0 as UCSR0A shows them while the byte is next
    };

    static void uartOutput(avr_irq_t* irq, uint32_t value, void* param);
    static void conversionStart(avr_irq_t* irq, uint32_t value, void* param);
    static void pinChanged(avr_irq_t* irq, uint32_t value, void* param);
    static void registerWritten(avr_irq_t* irq, uint32_t value, void* param);
    static uint64_t wireTimer(avr_t* avr, uint64_t when, void* param);
    static uint64_t wakeTimer(avr_t* avr, uint64_t when, void* param);
    static uint8_t readUdr(avr_t* avr, uint16_t addr, void* param);
    static uint8_t readUcsrA(avr_t* avr, uint16_t addr, void* param);
    static void writeUcsrB(avr_t* avr, uint16_t addr, uint8_t value, void* param);
    static uint8_t readAdcResult(avr_t* avr, uint16_t addr, void* param);
    static void writeAdcsrA(avr_t* avr, uint16_t addr, uint8_t value, void* param);
    static uint8_t readWatched(avr_t* avr, uint16_t addr, void* param);
    static void writeAdmux(avr_t* avr, uint16_t addr, uint8_t value, void* param);
    void noteConversion();
    void watchPortIrq(char port, int irq, std::function<void(uint8_t)> written);
    void hookReceiver();
    void hookConverter();
    uint64_t wireStep();
    void frameComplete(const WireFrame& frame);
    void raiseReceived();
    void checkMargins(uint64_t runStart);

    struct PinWatch;
    struct Chained {
        void* param = nullptr;
        void* call = nullptr;
    };
    struct ReadWatch {
        AvrMachine* machine;
        Chained chained;
        std::function<void()> read;
    };
    std::vector<std::unique_ptr<ReadWatch>> readWatches_;

    avr_t* avr_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_irq_t* adcInputs_ = nullptr;
    bool halted_ = false;
    std::vector<std::unique_ptr<PinWatch>> watches_;

    std::deque<WireFrame> wire_;
    uint64_t wireFree_ = 0;
    std::deque<Received> received_; // at most two
    bool shiftHeld_ = false;
    Received shift_{};
    bool overrunPending_ = false;
    uint64_t overruns_ = 0;
    Chained ucsrARead_, ucsrBWrite_, adclRead_, adchRead_, adcsrAWrite_;

    uint8_t runningMux_ = 0; // ADMUX's input bits of the conversion running or last started
    uint8_t resultMux_ = 0;  // of the one before it
    Chained admuxWrite_;
    uint64_t muxChangedAt_ = 0;
    uint64_t lastStart_ = 0;
    uint64_t lastClock_ = 0; // the ADC clock of the last conversion, in cycles
    int lastInput_ = -1;

    bool watching_ = false;
    uint64_t lastOpen_ = 0;
    bool inHandler_ = false;
    uint64_t handlerStart_ = 0;
    int handlerVector_ = 0;
    uint16_t openPc_ = 0;
    uint16_t dataEnd_ = 0;
    Margins margins_;
};

} // namespace zelvo::board
