// A fixture for the emulated bench: Timer2 drives D11 and D3 (OC2A 75 %, OC2B 25 %),
// Timer0 toggles D6 at 8 MHz, while the main loop keeps writing PORTD as a whole, as
// firmware that keeps D4 and D7 in software does. "K" n answers a conversion of n.
#include <avr/io.h>

static uint8_t beat;

static void writePort(void) {
    PORTD = (++beat & 0x80) ? _BV(PD7) : _BV(PD4);
}

static uint8_t receive(void) {
    while (!(UCSR0A & _BV(RXC0)))
        writePort();
    return UDR0;
}

static void send(uint8_t c) {
    while (!(UCSR0A & _BV(UDRE0)))
        writePort();
    UDR0 = c;
}

int main(void) {
    UCSR0A = _BV(U2X0);
    UBRR0 = 1;
    UCSR0C = 3 << UCSZ00;
    DDRD = _BV(PD3) | _BV(PD4) | _BV(PD6) | _BV(PD7);
    DDRB = _BV(PB3);
    TCCR2A = _BV(COM2A1) | _BV(COM2B1) | _BV(WGM21) | _BV(WGM20);
    OCR2A = 191;
    OCR2B = 63;
    TCCR2B = _BV(CS20);
    TCCR0A = _BV(COM0A0) | _BV(WGM01);
    OCR0A = 0;
    TCCR0B = _BV(CS00);
    ADCSRA = _BV(ADEN) | 7;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    for (;;) {
        if (receive() != 'K') continue;
        ADMUX = _BV(REFS0) | (receive() & 7);
        ADCSRA |= _BV(ADSC);
        while (ADCSRA & _BV(ADSC))
            writePort();
        const uint16_t reading = ADC;
        send(reading >> 8);
        send(reading & 0xFF);
    }
}
