#include "avr_machine.h"

#include "firmware_file.h"

#include <avr_adc.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_interrupts.h>
#include <sim_regbit.h>

#include <algorithm>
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

// ATmega328P data-space addresses and bits.
constexpr uint16_t ucsr0a = 0xC0, ucsr0b = 0xC1, udr0 = 0xC6;
constexpr uint8_t rxc0 = 1 << 7, fe0 = 1 << 4, dor0 = 1 << 3;
constexpr uint8_t rxen0 = 1 << 4, rxcie0 = 1 << 7;
constexpr uint16_t adcl = 0x78, adch = 0x79, adcsra = 0x7A, admux = 0x7C;
constexpr uint8_t adsc = 1 << 6, adif = 1 << 4;
constexpr uint16_t spl = 0x5D, sph = 0x5E;
constexpr uint16_t ramStart = 0x100;

template <class Call> Call chained(void* call) {
    return reinterpret_cast<Call>(call);
}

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
    machine->dataEnd_ = uint16_t(ramStart + firmware.datasize + firmware.bsssize);

    // Without these the UART naps in usleep whenever the firmware polls it.
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    // Strict level triggering costs a check on every cycle; nothing here needs it.
    avr_extint_set_strict_lvl_trig(avr, 0, 0);
    avr_extint_set_strict_lvl_trig(avr, 1, 0);

    AvrMachine* self = machine.get();
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            uartOutput, self);
    machine->adcInputs_ = avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_OUT_TRIGGER),
                            conversionStart, self);
    for (avr_io_t* io = avr->io_port; io; io = io->next)
        if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == '0')
            machine->uart_ = reinterpret_cast<avr_uart_t*>(io);
    if (!machine->uart_) {
        error = "the emulator's atmega328p has no UART 0";
        return nullptr;
    }
    machine->hookReceiver();
    machine->hookConverter();
    return machine;
}

AvrMachine::~AvrMachine() {
    if (avr_) {
        avr_terminate(avr_);
        std::free(avr_);
    }
}

// simavr keeps one handler per register; the machine's own take their place and call
// the ones they replace where simavr's work is still wanted.
void AvrMachine::hookReceiver() {
    auto& udr = avr_->io[AVR_DATA_TO_IO(udr0)].r;
    udr.c = readUdr;
    udr.param = this;
    auto& status = avr_->io[AVR_DATA_TO_IO(ucsr0a)].r;
    ucsrARead_ = {status.param, reinterpret_cast<void*>(status.c)};
    status.c = readUcsrA;
    status.param = this;
    auto& control = avr_->io[AVR_DATA_TO_IO(ucsr0b)].w;
    ucsrBWrite_ = {control.param, reinterpret_cast<void*>(control.c)};
    control.c = writeUcsrB;
    control.param = this;
}

void AvrMachine::hookConverter() {
    auto& low = avr_->io[AVR_DATA_TO_IO(adcl)].r;
    adclRead_ = {low.param, reinterpret_cast<void*>(low.c)};
    low.c = readAdcResult;
    low.param = this;
    auto& high = avr_->io[AVR_DATA_TO_IO(adch)].r;
    adchRead_ = {high.param, reinterpret_cast<void*>(high.c)};
    high.c = readAdcResult;
    high.param = this;
    auto& control = avr_->io[AVR_DATA_TO_IO(adcsra)].w;
    adcsrAWrite_ = {control.param, reinterpret_cast<void*>(control.c)};
    control.c = writeAdcsrA;
    control.param = this;
    auto& mux = avr_->io[AVR_DATA_TO_IO(admux)].w;
    admuxWrite_ = {mux.param, reinterpret_cast<void*>(mux.c)};
    mux.c = writeAdmux;
    mux.param = this;
}

void AvrMachine::writeAdmux(avr_t* avr, uint16_t addr, uint8_t value, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    if ((avr->data[addr] ^ value) & 0x0F) self->muxChangedAt_ = avr->cycle;
    if (self->admuxWrite_.call)
        chained<avr_io_write_t>(self->admuxWrite_.call)(avr, addr, value, self->admuxWrite_.param);
    else
        avr->data[addr] = value;
}

void AvrMachine::noteConversion() {
    const int input = runningMux_ & 7;
    const uint8_t prescale = avr_->data[adcsra] & 7;
    const uint64_t clock = uint64_t(1) << (prescale ? prescale : 1);
    const uint64_t start = avr_->cycle;
    if (watching_ && lastInput_ >= 0 && lastInput_ != input) {
        const uint64_t previousEnd = lastStart_ + 13 * lastClock_;
        const uint64_t follows = std::max(muxChangedAt_, previousEnd - lastClock_);
        const uint64_t sampled = start + clock * 3 / 2;
        const uint64_t tracking = sampled > follows ? sampled - follows : 0;
        uint64_t& shortest = margins_.shortestTrackingCycles[input];
        if (shortest == 0 || tracking < shortest) shortest = tracking;
    }
    lastInput_ = input;
    lastStart_ = start;
    lastClock_ = clock;
}

uint64_t AvrMachine::cycle() const {
    return avr_->cycle;
}

uint64_t AvrMachine::wakeTimer(avr_t*, uint64_t, void*) {
    return 0;
}

bool AvrMachine::runUntil(uint64_t until) {
    // A sleeping processor skips to the next timer; this one ends its sleep at `until`.
    if (!halted_ && avr_->cycle < until)
        avr_cycle_timer_register(avr_, until - avr_->cycle, wakeTimer, this);
    while (!halted_ && avr_->cycle < until) {
        const uint64_t start = avr_->cycle;
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) halted_ = true;
        if (watching_) checkMargins(start);
    }
    avr_cycle_timer_cancel(avr_, wakeTimer, this);
    return !halted_;
}

uint8_t AvrMachine::data(uint16_t address) const {
    return address <= avr_->ramend ? avr_->data[address] : 0;
}

bool AvrMachine::uartReceiving() const {
    return avr_->data[ucsr0b] & rxen0;
}

// --- The receiver -----------------------------------------------------------------

void AvrMachine::sendToUart(uint8_t byte, bool frameError) {
    const uint64_t start = std::max<uint64_t>(avr_->cycle, wireFree_);
    wireFree_ = start + frameCycles;
    wire_.push_back({byte, frameError, start, false});
    const uint64_t next = wireStep();
    avr_cycle_timer_cancel(avr_, wireTimer, this);
    if (next) avr_cycle_timer_register(avr_, next - avr_->cycle, wireTimer, this);
}

uint64_t AvrMachine::wireTimer(avr_t*, uint64_t, void* param) {
    return static_cast<AvrMachine*>(param)->wireStep();
}

// Works off the start bits and frame ends due by now; the cycle of the next, or 0.
uint64_t AvrMachine::wireStep() {
    const uint64_t now = avr_->cycle;
    while (!wire_.empty()) {
        WireFrame& frame = wire_.front();
        if (!frame.begun) {
            if (now < frame.start) return frame.start;
            frame.begun = true;
            if (shiftHeld_) { // the frame waiting in the shift register is overwritten
                shiftHeld_ = false;
                overrunPending_ = true;
                ++overruns_;
            }
        }
        if (now < frame.start + frameCycles) return frame.start + frameCycles;
        frameComplete(frame);
        wire_.pop_front();
    }
    return 0;
}

void AvrMachine::frameComplete(const WireFrame& frame) {
    if (!uartReceiving()) return;
    const Received got{frame.byte,
                       uint8_t((frame.frameError ? fe0 : 0) | (overrunPending_ ? dor0 : 0))};
    overrunPending_ = false;
    if (received_.size() < 2) {
        received_.push_back(got);
        raiseReceived();
    } else {
        shift_ = got;
        shiftHeld_ = true;
    }
}

void AvrMachine::raiseReceived() {
    avr_raise_interrupt(avr_, &uart_->rxc);
}

uint8_t AvrMachine::readUdr(avr_t* avr, uint16_t addr, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    if (self->received_.empty()) return avr->data[addr];
    const uint8_t byte = self->received_.front().byte;
    self->received_.pop_front();
    avr->data[addr] = byte;
    if (self->shiftHeld_) {
        self->shiftHeld_ = false;
        self->received_.push_back(self->shift_);
    }
    if (self->received_.empty()) {
        avr_clear_interrupt(avr, &self->uart_->rxc);
        avr_regbit_clear(avr, self->uart_->rxc.raised);
    } else {
        self->raiseReceived();
    }
    return byte;
}

uint8_t AvrMachine::readUcsrA(avr_t* avr, uint16_t addr, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    if (self->ucsrARead_.call)
        chained<avr_io_read_t>(self->ucsrARead_.call)(avr, addr, self->ucsrARead_.param);
    uint8_t value = avr->data[addr] & uint8_t(~(rxc0 | fe0 | dor0));
    if (!self->received_.empty()) value |= rxc0 | self->received_.front().flags;
    avr->data[addr] = value;
    return value;
}

void AvrMachine::writeUcsrB(avr_t* avr, uint16_t addr, uint8_t value, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    const uint8_t before = avr->data[addr];
    if (self->ucsrBWrite_.call)
        chained<avr_io_write_t>(self->ucsrBWrite_.call)(avr, addr, value, self->ucsrBWrite_.param);
    else
        avr->data[addr] = value;
    const uint8_t after = avr->data[addr];
    if ((before & rxen0) && !(after & rxen0)) { // switching the receiver off flushes it
        self->received_.clear();
        self->shiftHeld_ = false;
        self->overrunPending_ = false;
        avr_clear_interrupt(avr, &self->uart_->rxc);
        avr_regbit_clear(avr, self->uart_->rxc.raised);
    }
    if (!(before & rxcie0) && (after & rxcie0) && !self->received_.empty()) self->raiseReceived();
}

// --- The converter ----------------------------------------------------------------

uint8_t AvrMachine::readAdcResult(avr_t* avr, uint16_t addr, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    const Chained& read = addr == adcl ? self->adclRead_ : self->adchRead_;
    // While a conversion runs, the result registers hold the one before it.
    const uint8_t input = (avr->data[adcsra] & adsc) ? self->resultMux_ : self->runningMux_;
    const uint8_t selected = avr->data[admux];
    avr->data[admux] = uint8_t((selected & 0xF0) | input);
    const uint8_t value = chained<avr_io_read_t>(read.call)(avr, addr, read.param);
    avr->data[admux] = selected;
    return value;
}

void AvrMachine::writeAdcsrA(avr_t* avr, uint16_t addr, uint8_t value, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    const uint8_t flag = avr->data[addr] & adif;
    chained<avr_io_write_t>(self->adcsrAWrite_.call)(avr, addr, value, self->adcsrAWrite_.param);
    // A one written to ADIF clears it; a zero leaves it as it was.
    avr->data[addr] = uint8_t((avr->data[addr] & ~adif) | ((value & adif) ? 0 : flag));
}

void AvrMachine::setAnalogMillivolts(int input, uint32_t millivolts) {
    avr_raise_irq(adcInputs_ + (input & 7), millivolts);
}

void AvrMachine::watchReads(uint16_t address, std::function<void()> read) {
    auto watch = std::make_unique<ReadWatch>();
    auto& handler = avr_->io[AVR_DATA_TO_IO(address)].r;
    watch->machine = this;
    watch->chained = {handler.param, reinterpret_cast<void*>(handler.c)};
    watch->read = std::move(read);
    handler.c = readWatched;
    handler.param = watch.get();
    readWatches_.push_back(std::move(watch));
}

uint8_t AvrMachine::readWatched(avr_t* avr, uint16_t addr, void* param) {
    auto* watch = static_cast<ReadWatch*>(param);
    watch->read();
    if (watch->chained.call)
        return chained<avr_io_read_t>(watch->chained.call)(avr, addr, watch->chained.param);
    return avr->data[addr];
}

// --- Margins ----------------------------------------------------------------------

void AvrMachine::watchMargins(bool on) {
    watching_ = on;
    margins_ = Margins{};
    inHandler_ = false;
    lastOpen_ = avr_->cycle;
    openPc_ = uint16_t(avr_->pc);
}

void AvrMachine::checkMargins(uint64_t runStart) {
    const uint16_t sp = uint16_t(avr_->data[spl] | avr_->data[sph] << 8);
    const uint16_t depth = uint16_t(avr_->ramend - sp);
    if (depth > margins_.deepestStack) {
        margins_.deepestStack = depth;
        margins_.stackSpare = int(sp) + 1 - int(dataEnd_);
    }
    constexpr int vectors = 26;
    if (!inHandler_ && !avr_->sreg[S_I] && avr_->pc > 0 && avr_->pc < vectors * avr_->vector_size) {
        inHandler_ = true;
        handlerStart_ = avr_->cycle;
        handlerVector_ = int(avr_->pc / avr_->vector_size);
    } else if (inHandler_ && avr_->sreg[S_I]) {
        inHandler_ = false;
        if (avr_->cycle - handlerStart_ > margins_.longestHandlerCycles) {
            margins_.longestHandlerCycles = avr_->cycle - handlerStart_;
            margins_.longestHandlerVector = handlerVector_;
        }
    }
    // A sleeping processor wakes for any interrupt; one that has just set I runs one
    // more instruction first.
    bool open = avr_->sreg[S_I] && (avr_->state == cpu_Sleeping || avr_->interrupt_state >= 0);
    for (int i = 0; open && i < avr_->interrupts.vector_count; ++i) {
        const avr_int_vector_t* vector = avr_->interrupts.vector[i];
        if (vector->pending && vector->vector < uart_->rxc.vector) open = false;
    }
    if (!open) return;
    // simavr sleeps within the step that ran the sleep instruction: only the time
    // before it counts.
    const uint64_t end = avr_->state == cpu_Sleeping ? runStart + 1 : avr_->cycle;
    const uint64_t blocked = end > lastOpen_ ? end - lastOpen_ : 0;
    if (blocked > margins_.longestBlockedCycles) {
        margins_.longestBlockedCycles = blocked;
        margins_.blockedFromPc = openPc_;
        margins_.blockedFromCycle = lastOpen_;
    }
    lastOpen_ = avr_->cycle;
    openPc_ = uint16_t(avr_->pc);
}

// --- Pins -------------------------------------------------------------------------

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

void AvrMachine::conversionStart(avr_irq_t*, uint32_t value, void* param) {
    auto* self = static_cast<AvrMachine*>(param);
    // A conversion starts only once the one before it has ended.
    self->resultMux_ = self->runningMux_;
    self->runningMux_ = self->avr_->data[admux] & 0x0F;
    self->noteConversion();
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
