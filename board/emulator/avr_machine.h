#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;

namespace zelvo::board {

// An ATmega328P at 16 MHz in simavr, with the hooks a bench and a line need. The
// emulator does not pace itself: whoever owns the machine decides how far it runs.
class AvrMachine {
  public:
    static constexpr uint32_t clockHz = 16000000;
    static constexpr uint64_t cyclesPerUs = clockHz / 1000000;

    // Loads an ELF file built for the ATmega328P; nothing and the reason on failure.
    static std::unique_ptr<AvrMachine> load(const std::string& elfPath, std::string& error);
    ~AvrMachine();
    AvrMachine(const AvrMachine&) = delete;
    AvrMachine& operator=(const AvrMachine&) = delete;

    uint64_t cycle() const;
    // Runs until the cycle count reaches `until` (the last instruction may pass it).
    // False once the processor has stopped or crashed; it never runs again then.
    bool runUntil(uint64_t until);
    bool halted() const { return halted_; }

    // A byte of the data space (registers, I/O, RAM) as the firmware last left it.
    uint8_t data(uint16_t address) const;

    // Whether the firmware has switched the UART's receiver on.
    bool uartReceiving() const;
    // The UART's receiver: false while its buffer is full (the byte is not taken).
    bool sendToUart(uint8_t byte);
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

  private:
    AvrMachine() = default;
    static void uartOutput(avr_irq_t* irq, uint32_t value, void* param);
    static void uartXon(avr_irq_t* irq, uint32_t value, void* param);
    static void uartXoff(avr_irq_t* irq, uint32_t value, void* param);
    static void conversionStart(avr_irq_t* irq, uint32_t value, void* param);
    static void pinChanged(avr_irq_t* irq, uint32_t value, void* param);
    static void registerWritten(avr_irq_t* irq, uint32_t value, void* param);
    void watchPortIrq(char port, int irq, std::function<void(uint8_t)> written);

    struct PinWatch;

    avr_t* avr_ = nullptr;
    avr_irq_t* uartInput_ = nullptr;
    avr_irq_t* adcInputs_ = nullptr;
    bool uartFull_ = false;
    bool halted_ = false;
    std::vector<std::unique_ptr<PinWatch>> watches_;
};

} // namespace zelvo::board
