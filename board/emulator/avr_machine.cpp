#include "avr_machine.h"

#include "firmware_file.h"

#include <avr_adc.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace zelvo::board {

namespace {

// simavr's own messages would land on standard output, whose first line is the
// board's announcement; only its errors are worth a line on standard error.
void quietLogger(avr_t*, const int level, const char* format, va_list args) {
    if (level > LOG_ERROR) return;
    std::fputs("zelvo-board: emulator: ", stderr);
    std::vfprintf(stderr, format, args);
}

// simavr's idea of sleeping is usleep; the owner paces the machine instead.
void noSleep(avr_t*, avr_cycle_count_t) {}

} // namespace

struct AvrMachine::PinWatch {
    std::function<void(bool)> changed;
    std::function<void(uint8_t)> written;
};

std::unique_ptr<AvrMachine> AvrMachine::load(const std::string& elfPath, std::string& error) {
    // Checked before simavr's reader sees it, which trusts what it reads.
    const std::optional<FirmwareFile> file = readFirmwareFile(elfPath, error);
    if (!file) return nullptr;
    avr_global_logger_set(quietLogger);
    elf_firmware_t firmware;
    std::memset(&firmware, 0, sizeof firmware);
    // The loader copies what it needs; the sections read from the file are ours.
    struct Sections {
        elf_firmware_t& f;
        ~Sections() {
            std::free(f.flash);
            std::free(f.eeprom);
            std::free(f.fuse);
            std::free(f.lockbits);
        }
    } sections{firmware};
    if (file->kind == FirmwareFile::Kind::IntelHex) {
        // A HEX file names no chip or clock: the board's own are assumed.
        std::strcpy(firmware.mmcu, chipName);
        firmware.frequency = clockHz;
        firmware.flash = static_cast<uint8_t*>(std::malloc(file->flash.size()));
        if (!firmware.flash) {
            error = "out of memory";
            return nullptr;
        }
        std::memcpy(firmware.flash, file->flash.data(), file->flash.size());
        firmware.flashsize = uint32_t(file->flash.size());
    } else {
        if (elf_read_firmware(elfPath.c_str(), &firmware) != 0 || firmware.flashsize == 0) {
            error = elfPath + ": not a firmware the emulator can read";
            return nullptr;
        }
        if (firmware.mmcu[0] && std::strcmp(firmware.mmcu, chipName) != 0) {
            error = elfPath + " is built for " + firmware.mmcu + ", not the atmega328p";
            return nullptr;
        }
        // What a file's tags may ask of simavr beyond the chip: trace files written
        // where the file says, its console on our standard output. None of it here.
        firmware.tracecount = 0;
        firmware.tracename[0] = 0;
        firmware.command_register_addr = 0;
        firmware.console_register_addr = 0;
        std::memset(firmware.external_state, 0, sizeof firmware.external_state);
    }
    std::unique_ptr<AvrMachine> machine(new AvrMachine);
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    if (!avr || avr_init(avr) != 0) {
        error = "the emulator has no atmega328p";
        return nullptr;
    }
    machine->avr_ = avr;
    avr_load_firmware(avr, &firmware);
    avr->frequency = clockHz;
    avr->vcc = avr->avcc = avr->aref = 5000;
    avr->sleep = noSleep;
    avr->log = LOG_ERROR;

    // Without these the UART naps in usleep whenever the firmware polls it.
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    // Strict level triggering costs a check on every cycle; nothing here needs it.
    avr_extint_set_strict_lvl_trig(avr, 0, 0);
    avr_extint_set_strict_lvl_trig(avr, 1, 0);

    AvrMachine* self = machine.get();
    machine->uartInput_ = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            uartOutput, self);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            uartXon, self);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            uartXoff, self);
    machine->adcInputs_ = avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER),
                            conversionStart, self);
    return machine;
}

AvrMachine::~AvrMachine() {
    if (avr_) {
        avr_terminate(avr_);
        std::free(avr_);
    }
}

uint64_t AvrMachine::cycle() const {
    return avr_->cycle;
}

bool AvrMachine::runUntil(uint64_t until) {
    while (!halted_ && avr_->cycle < until) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) halted_ = true;
    }
    return !halted_;
}

uint8_t AvrMachine::data(uint16_t address) const {
    return address <= avr_->ramend ? avr_->data[address] : 0;
}

bool AvrMachine::uartReceiving() const {
    constexpr uint16_t ucsr0b = 0xC1;
    constexpr uint8_t rxen0 = 1 << 4;
    return avr_->data[ucsr0b] & rxen0;
}

bool AvrMachine::sendToUart(uint8_t byte) {
    if (uartFull_) return false;
    avr_raise_irq(uartInput_, byte);
    return true;
}

void AvrMachine::setAnalogMillivolts(int input, uint32_t millivolts) {
    avr_raise_irq(adcInputs_ + (input & 7), millivolts);
}

void AvrMachine::watchPin(char port, int pin, std::function<void(bool)> changed) {
    auto watch = std::make_unique<PinWatch>();
    watch->changed = std::move(changed);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(port), pin & 7), pinChanged,
                            watch.get());
    watches_.push_back(std::move(watch));
}

void AvrMachine::drivePin(char port, int pin, bool high) {
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(port), pin & 7), high ? 1 : 0);
}

void AvrMachine::watchPortWrites(char port, std::function<void(uint8_t)> written) {
    watchPortIrq(port, IOPORT_IRQ_REG_PORT, std::move(written));
}

void AvrMachine::watchDirectionWrites(char port, std::function<void(uint8_t)> written) {
    watchPortIrq(port, IOPORT_IRQ_DIRECTION_ALL, std::move(written));
}

void AvrMachine::watchPortIrq(char port, int irq, std::function<void(uint8_t)> written) {
    auto watch = std::make_unique<PinWatch>();
    watch->written = std::move(written);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(port), irq),
                            registerWritten, watch.get());
    watches_.push_back(std::move(watch));
}

void AvrMachine::registerWritten(avr_irq_t*, uint32_t value, void* param) {
    static_cast<PinWatch*>(param)->written(uint8_t(value));
}

void AvrMachine::uartOutput(avr_irq_t*, uint32_t value, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    if (self->onUartByte) self->onUartByte(uint8_t(value));
}

void AvrMachine::uartXon(avr_irq_t*, uint32_t, void* param) {
    static_cast<AvrMachine*>(param)->uartFull_ = false;
}

void AvrMachine::uartXoff(avr_irq_t*, uint32_t, void* param) {
    static_cast<AvrMachine*>(param)->uartFull_ = true;
}

void AvrMachine::conversionStart(avr_irq_t*, uint32_t value, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    // simavr packs the multiplexer's setting into the IRQ's value.
    avr_adc_mux_t mux;
    std::memset(&mux, 0, sizeof mux);
    std::memcpy(&mux, &value, sizeof value);
    if (mux.kind == ADC_MUX_SINGLE && self->onConversion) self->onConversion(int(mux.src));
}

void AvrMachine::pinChanged(avr_irq_t*, uint32_t value, void* param) {
    static_cast<PinWatch*>(param)->changed(value != 0);
}

} // namespace zelvo::board
