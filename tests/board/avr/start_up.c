// Firmware that goes wrong at start-up or later, for the board's loader. Built with
// one of STOPS_AT_START, NEVER_LISTENS, STOPS_LATER; without any, a plain program for
// another chip.
#include <avr/io.h>
#include <avr/interrupt.h>
#include <avr/sleep.h>
#include <util/delay.h>

#ifdef BIG_TABLE
#include <avr/pgmspace.h>
// Constants far beyond 32 KiB, in halves: no object may reach 32 KiB on an AVR.
const uint8_t table[BIG_TABLE / 2] PROGMEM = {1};
const uint8_t table2[BIG_TABLE / 2] PROGMEM = {2};
#endif

#ifdef MMCU_TAG
// simavr's chip tag (tag 1, the name), naming another chip than the one built for.
const struct {
    uint8_t tag, length;
    char name[sizeof MMCU_TAG];
} mmcuTag __attribute__((section(".mmcu"), used)) = {1, sizeof MMCU_TAG, MMCU_TAG};
#endif

static void stop(void) {
    // Asleep with interrupts off: nothing can wake the chip again.
    cli();
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sleep_enable();
    sleep_cpu();
}

int main(void) {
#ifdef STOPS_AT_START
    stop();
#endif
#if defined(STOPS_LATER) && defined(UCSR0B)
    UCSR0A = _BV(U2X0);
    UBRR0 = 1;
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    _delay_ms(STOPS_LATER);
    stop();
#endif
#ifdef BIG_TABLE
    return pgm_read_byte(&table[PORTB]) + pgm_read_byte(&table2[PORTC]);
#endif
    for (;;) {
    }
}
