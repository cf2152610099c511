#include "a4_meter.h"

#ifndef F_CPU
#define F_CPU 16000000UL
#endif

#include <avr/io.h>
#include <util/delay.h>

namespace {

// D8, D9, D10 are PB0..PB2 and A4 is PC4. Every pin change is one sbi or cbi, so
// interrupt handlers that write the same ports lose nothing.
struct ChipPins {
    static void low(a4::Line line) {
        switch (line) {
        case a4::d8:
            PORTB &= ~_BV(PB0);
            DDRB |= _BV(DDB0);
            break;
        case a4::d9:
            PORTB &= ~_BV(PB1);
            DDRB |= _BV(DDB1);
            break;
        case a4::d10:
            PORTB &= ~_BV(PB2);
            DDRB |= _BV(DDB2);
            break;
        case a4::a4Pin:
            PORTC &= ~_BV(PC4);
            DDRC |= _BV(DDC4);
            break;
        }
    }
    static void high(a4::Line line) {
        switch (line) {
        case a4::d8:
            DDRB |= _BV(DDB0);
            PORTB |= _BV(PB0);
            break;
        case a4::d9:
            DDRB |= _BV(DDB1);
            PORTB |= _BV(PB1);
            break;
        case a4::d10:
            DDRB |= _BV(DDB2);
            PORTB |= _BV(PB2);
            break;
        case a4::a4Pin:
            DDRC |= _BV(DDC4);
            PORTC |= _BV(PC4);
            break;
        }
    }
    static void input(a4::Line line) {
        switch (line) {
        case a4::d8:
            PORTB &= ~_BV(PB0);
            DDRB &= ~_BV(DDB0);
            break;
        case a4::d9:
            PORTB &= ~_BV(PB1);
            DDRB &= ~_BV(DDB1);
            break;
        case a4::d10:
            PORTB &= ~_BV(PB2);
            DDRB &= ~_BV(DDB2);
            break;
        case a4::a4Pin:
            PORTC &= ~_BV(PC4);
            DDRC &= ~_BV(DDC4);
            break;
        }
    }
    template <uint16_t Us> static void waitUs() { _delay_us(Us); }
    // 125 kHz, the slowest clock: the full 10 bits, and A4 is still when it floats.
    static uint16_t convert() {
        ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
        while (ADCSRA & _BV(ADSC)) {
        }
        return ADC;
    }
};

} // namespace

void a4Idle() {
    ChipPins::input(a4::a4Pin);
    ChipPins::low(a4::d8);
    ChipPins::low(a4::d9);
    ChipPins::low(a4::d10);
}

void a4Measure(uint16_t& capacitanceReading, uint16_t& resistanceReading) {
    while (ADCSRA & _BV(ADSC)) {
    }
    const uint8_t savedMux = ADMUX;
    const uint8_t savedA = ADCSRA;
    const uint8_t savedB = ADCSRB;
    // Single conversions without interrupt or trigger; writing ADIF clears a stale flag.
    ADCSRA = _BV(ADEN) | _BV(ADIF) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
    ADCSRB = 0;
    // AVcc reference, ADC4. The sample-and-hold follows A4 from here on, so the
    // drain empties it too.
    ADMUX = _BV(REFS0) | 4;

    ChipPins pins;
    a4::measure(pins, capacitanceReading, resistanceReading);
    a4Idle();

    ADMUX = savedMux;
    ADCSRB = savedB;
    ADCSRA = uint8_t((savedA & ~_BV(ADSC)) | _BV(ADIF));
}
