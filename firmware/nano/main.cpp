// The board's firmware: ATmega328P at 16 MHz, 1,000,000 baud. firmware/README.md
// has the peripheral map; tick.S the 62.5 kHz tick.
#include "../a4_meter.h"
#include "../logic/capture_plan.h"
#include "../logic/protocol.h"
#include "../logic/waveform.h"
#include "tick.h"
#include "tick_flags.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

using namespace zelvo::fw;

// --- State shared with the tick -------------------------------------------------------

extern "C" {
volatile uint8_t fwNextPortD = _BV(PORTD5);
volatile uint16_t fwAcc7 = 0;
volatile uint16_t fwWord7 = 1049; // 1000 Hz
volatile uint16_t fwAcc4 = 0;
volatile uint16_t fwWord4 = 2097; // 2000 Hz
volatile uint8_t fwLevel11 = 127;
volatile uint8_t fwLevel3 = 127;
volatile uint16_t fwGateLeft = gateTicks;
volatile uint16_t fwT1Wraps = 0;
volatile uint16_t fwGateCount = 0;
volatile uint16_t fwGateWraps = 0;
volatile uint8_t fwGateFlags = 0;
volatile uint8_t fwSampleEvery = 0;
volatile uint8_t fwSampleLeft = 0;
volatile uint8_t fwSampleMux = 0;
volatile uint8_t fwSampleHead = 0;
volatile uint8_t fwRxHead = 0;
volatile uint8_t fwRxTail = 0;
const uint8_t* volatile fwLevelNext = nullptr;
const uint8_t* volatile fwLevelEnd = nullptr;
}

namespace {

uint32_t t1Last = 0;
uint32_t d5Count = 0;
static_assert(FW_GATE_TICKS == gateTicks, "tick.S counts the gate so");

uint8_t timeBase = 1;
Channels channels = ChannelA0;
Waveform waveform = WaveSine;

constexpr uint8_t adcReference = _BV(REFS0);        // AVcc
constexpr uint8_t adcFast = _BV(ADEN) | _BV(ADPS2); // /16: 13 us a conversion
constexpr uint8_t adcSlow = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0); // /128
static_assert(FW_ADC_START == (adcFast | _BV(ADSC)), "tick.S starts conversions so");

} // namespace

ISR(TIMER1_OVF_vect) {
    fwT1Wraps = fwT1Wraps + 1;
}

namespace {

void send(uint8_t byte) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = byte;
}

void sendNumber(uint32_t value, uint8_t bytes) {
    while (bytes-- > 0)
        send(uint8_t(value >> (8 * bytes)));
}

bool received(uint8_t& byte) {
    const uint8_t tail = fwRxTail;
    if (tail == fwRxHead) return false;
    byte = fwRxRing[tail];
    fwRxTail = uint8_t(tail + 1);
    return true;
}

// The D5 count of the gate that ended last: Timer1's count since the gate before.
// The tick only latched it.
void countGate() {
    if (!(GPIOR0 & _BV(FW_GATE_DONE))) return;
    cli();
    const uint16_t now = fwGateCount;
    uint16_t wraps = fwGateWraps;
    const uint8_t flags = fwGateFlags;
    GPIOR0 &= uint8_t(~_BV(FW_GATE_DONE));
    sei();
    // An overflow that came before the read and was not counted yet.
    if ((flags & _BV(TOV1)) && now < 0x8000) ++wraps;
    const uint32_t total = uint32_t(wraps) << 16 | now;
    const uint32_t counted = total - t1Last;
    t1Last = total;
    d5Count = counted > 0xFFFFFFul ? 0xFFFFFFul : counted;
}

// --- The converter ------------------------------------------------------------------

uint16_t readAnalog(uint8_t input) {
    ADMUX = adcReference | (input & 7);
    ADCSRA = adcSlow | _BV(ADIF);
    ADCSRA = adcSlow | _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    const uint8_t low = ADCL; // ADCL first: it locks ADCH until read
    return uint16_t(ADCH) << 8 | low;
}

// Conversions every `interval` ticks from the second tick on, started by the tick so
// they are spaced exactly: the first of `first`, then of `first` again or,
// alternating, of the other of A0 and A1. Alternating at every tick, A0 follows each
// A1 by itself, so that A1 (10 kOhm) gets the tracking time the datasheet asks for.
void startSampling(uint8_t interval, uint8_t first, bool alternate) {
    ADCSRA = adcFast | _BV(ADIF);
    const uint8_t mux = adcReference | _BV(ADLAR) | first;
    const bool chain = alternate && interval == 1;
    cli();
    ADMUX = mux;
    fwSampleMux = mux;
    GPIOR0 &= uint8_t(~(_BV(FW_ALTERNATE) | _BV(FW_CHAIN) | _BV(FW_CHAINED) | _BV(FW_PENDING)));
    if (alternate) GPIOR0 |= _BV(FW_ALTERNATE);
    if (chain) GPIOR0 |= _BV(FW_CHAIN);
    fwSampleLeft = 2; // a whole tick for the converter to follow the first input
    fwSampleEvery = chain ? 2 : interval;
    sei();
}

// No more conversions; the one that may still run (the A0 after an A1 too) ends, so
// the converter is idle for whatever comes next.
void stopSampling() {
    fwSampleEvery = 0;
    ADCSRA = adcFast;
    GPIOR0 &= uint8_t(~_BV(FW_CHAIN)); // one bit each: single instructions
    GPIOR0 &= uint8_t(~_BV(FW_CHAINED));
    while (ADCSRA & _BV(ADSC)) {
    }
}

// The samples in the order they were taken.
class SampleReader {
  public:
    SampleReader() : tail_(fwSampleHead) {}
    bool ready() const { return tail_ != fwSampleHead; }
    uint8_t next() {
        while (tail_ == fwSampleHead) {
        }
        return fwSampleRing[tail_++];
    }

  private:
    uint8_t tail_;
};

// --- Captures -----------------------------------------------------------------------

void captureChannels(TriggerMode mode, uint8_t level) {
    const Channels selected = channels;
    const bool both = selected == ChannelBoth;
    const uint16_t length = captureLength(selected);
    SampleReader reader;
    startSampling(sampleIntervalTicks(timeBase), streamInput(selected, 0), both);
    uint16_t taken = 0;
    uint16_t sent = 0;
    if (mode != TriggerFree) {
        TriggerArm arm(mode, level);
        while (taken < triggerSearchSamples) {
            const uint8_t sample = reader.next();
            if (!triggerWatches(selected, taken++)) continue;
            if (arm.feed(sample)) {
                if (!both) { // the sample that fired opens the capture
                    send(sample);
                    ++sent;
                }
                break;
            }
        }
        for (; taken < streamStart(selected, taken); ++taken)
            reader.next();
    }
    for (; sent < length; ++sent)
        send(reader.next());
    stopSampling();
}

// "H" and "I": D11 plays a shape, a level a sample, on OC2A at 62.5 kHz while A0 is
// sampled. The tick sets each next level as it starts a conversion; OCR2A is
// double-buffered, so a level starts at a BOTTOM. The levels are computed before the
// start (at 1 ms/div the main loop has too little of each tick left to compute them
// as it goes) and kept: the console asks for the same capture every second.
uint8_t levels[singleCaptureLength];

struct LevelKey {
    uint8_t command;
    uint8_t level;
    uint8_t shapeOrInterval;
    uint16_t top;
    bool operator==(const LevelKey& o) const {
        return command == o.command && level == o.level && shapeOrInterval == o.shapeOrInterval &&
               top == o.top;
    }
};
LevelKey levelsFor = {0, 0, 0, 0};

void playLevels() {
    SampleReader reader;
    fwLevelNext = levels + 1;
    fwLevelEnd = levels + singleCaptureLength;
    OCR2A = levels[0];
    GPIOR0 |= _BV(FW_D11_HARDWARE);
    TCCR2A |= _BV(COM2A1);
    startSampling(sampleIntervalTicks(timeBase), 0, false);
    for (uint16_t k = 0; k < singleCaptureLength; ++k)
        send(reader.next());
    stopSampling();
    TCCR2A &= uint8_t(~_BV(COM2A1));
    GPIOR0 &= uint8_t(~_BV(FW_D11_HARDWARE));
}

// One loop a shape, so the shape is chosen once and not at every level.
template <Waveform shape> void planShape(uint8_t level) {
    uint32_t phase = 0;
    for (uint16_t k = 0; k < singleCaptureLength; ++k, phase += shapeStep)
        levels[k] = scaleLevel(level, waveValue(shape, uint16_t(phase >> 16)));
}

void captureShape() {
    const uint8_t level = fwLevel11;
    const LevelKey key = {'H', level, waveform, 0};
    if (!(key == levelsFor)) {
        switch (waveform) {
        case WaveSine:
            planShape<WaveSine>(level);
            break;
        case WaveHalfSine:
            planShape<WaveHalfSine>(level);
            break;
        case WaveTriangle:
            planShape<WaveTriangle>(level);
            break;
        case WaveSawtooth:
            planShape<WaveSawtooth>(level);
            break;
        }
        levelsFor = key;
    }
    playLevels();
}

void captureSweep() {
    const uint8_t level = fwLevel11;
    const uint8_t interval = sampleIntervalTicks(timeBase);
    cli();
    const uint16_t top = fwWord4;
    sei();
    const LevelKey key = {'I', level, interval, top};
    if (!(key == levelsFor)) {
        Sweep sweep;
        sweep.start(top, interval);
        for (uint16_t k = 0; k < singleCaptureLength; ++k, sweep.step())
            levels[k] = scaleLevel(level, waveValue(WaveSine, sweep.phase()));
        levelsFor = key;
    }
    playLevels();
}

// --- Outputs ------------------------------------------------------------------------

void setWord(volatile uint16_t& word, uint16_t value) {
    cli();
    word = value;
    sei();
}

// D3's position in the frame is D11's less its start.
void setPhase(uint8_t phase) {
    const uint8_t start = phaseStartTicks(phase);
    cli();
    const uint8_t frame = GPIOR1;
    GPIOR2 = frame >= start ? uint8_t(frame - start) : uint8_t(frame + pwmFrameTicks - start);
    sei();
}

// D6: Timer0 in CTC mode toggling OC0A; codes 1 to 5 are the prescalers 1, 8, 64,
// 256 and 1024 of TCCR0B's clock select. Anything else stops it, the pin low.
void setDivider(uint8_t code, uint8_t divisor) {
    TCCR0B = 0;
    if (code < 1 || code > 5) {
        TCCR0A = 0;
        return;
    }
    TCCR0A = _BV(COM0A0) | _BV(WGM01);
    OCR0A = divisor;
    TCNT0 = 0;
    TCCR0B = code;
}

void execute(const CommandParser& parser) {
    const uint8_t first = parser.argument(0);
    switch (parser.command()) {
    case 'A':
        captureChannels(TriggerFree, 0);
        break;
    case 'B':
        captureChannels(TriggerRising, first);
        break;
    case 'C':
        captureChannels(TriggerFalling, first);
        break;
    case 'D':
        timeBase = sampleIntervalTicks(first);
        break;
    case 'E':
        channels = ChannelA0;
        break;
    case 'F':
        channels = ChannelBoth;
        break;
    case 'G':
        channels = ChannelA1;
        break;
    case 'H':
        captureShape();
        break;
    case 'I':
        captureSweep();
        break;
    case 'K':
        sendNumber(readAnalog(first), 2);
        break;
    case 'L': {
        uint16_t capacitance = 0;
        uint16_t resistance = 0;
        a4Measure(capacitance, resistance);
        sendNumber(uint32_t(capacitance) << 16 | resistance, 4);
        break;
    }
    case 'P':
        setWord(fwWord7, parser.word());
        break;
    case 'Q':
        setWord(fwWord4, parser.word());
        break;
    case 'R':
        setPhase(first);
        break;
    case 'S':
        fwLevel11 = first;
        break;
    case 'T':
        fwLevel3 = first;
        break;
    case 'U':
        waveform = WaveSine;
        break;
    case 'V':
        waveform = WaveHalfSine;
        break;
    case 'W':
        waveform = WaveTriangle;
        break;
    case 'X':
        waveform = WaveSawtooth;
        break;
    case 'Z':
        setDivider(first, parser.argument(1));
        break;
    case '[':
        countGate();
        sendNumber(d5Count, 3);
        break;
    }
}

void setUp() {
    // A bootloader may leave the watchdog running.
    MCUSR = 0;
    wdt_disable();

    GPIOR0 = 0;
    GPIOR1 = 0;
    GPIOR2 = 0;
    DDRD = _BV(DDD7) | _BV(DDD6) | _BV(DDD4) | _BV(DDD3);
    PORTD = _BV(PORTD5);
    DDRB = _BV(DDB3);

    // Switching the receiver off flushes what a bootloader left in it.
    UCSR0B &= uint8_t(~(_BV(RXEN0) | _BV(RXCIE0)));

    TCCR0A = 0; // D6 stopped
    TCCR0B = 0;
    TCCR1A = 0; // Timer1 counts D5's rising edges
    TCCR1B = _BV(CS12) | _BV(CS11) | _BV(CS10);
    TIMSK1 = _BV(TOIE1);
    TCCR2A = _BV(WGM21) | _BV(WGM20); // fast PWM: the 62.5 kHz tick
    TCCR2B = _BV(CS20);
    TIMSK2 = _BV(TOIE2);

    // The analog inputs' digital buffers off: a voltage between the levels would
    // make them draw current. Nothing reads PINC.
    DIDR0 = _BV(ADC0D) | _BV(ADC1D) | _BV(ADC2D) | _BV(ADC3D) | _BV(ADC4D) | _BV(ADC5D);
    set_sleep_mode(SLEEP_MODE_IDLE);

    a4Idle();
    readAnalog(0); // the first conversion after enabling takes longer

    // The receiver last, with interrupts: it holds only three bytes by itself.
    UCSR0A = _BV(U2X0);
    UBRR0 = 1; // 16 MHz / (8 × 2) = 1,000,000 baud, exact
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
    sei();
}

} // namespace

int main() {
    setUp();
    CommandParser parser;
    for (;;) {
        countGate();
        uint8_t byte;
        if (received(byte)) {
            if (parser.feed(byte)) execute(parser);
            continue;
        }
        // Nothing to do before the next interrupt: idle until it comes. sei takes
        // effect after the next instruction, so a byte received after the check
        // still wakes the processor.
        cli();
        if (fwRxHead == fwRxTail && !(GPIOR0 & _BV(FW_GATE_DONE))) {
            sleep_enable();
            sei();
            sleep_cpu();
            sleep_disable();
        }
        sei();
    }
}
