#pragma once

#include <stdint.h>

// The state tick.S works on. Volatile: the ISR changes it between any two reads.
extern "C" {
extern volatile uint8_t fwNextPortD;
extern volatile uint16_t fwAcc7;
extern volatile uint16_t fwWord7;
extern volatile uint16_t fwAcc4;
extern volatile uint16_t fwWord4;
extern volatile uint8_t fwLevel11;
extern volatile uint8_t fwLevel3;
extern volatile uint16_t fwGateLeft;
// Timer1's overflows so far, and what the tick latched at the end of the last gate:
// TCNT1, the overflow count and TIFR1 (an overflow not yet counted).
extern volatile uint16_t fwT1Wraps;
extern volatile uint16_t fwGateCount;
extern volatile uint16_t fwGateWraps;
extern volatile uint8_t fwGateFlags;
// The sampler: a conversion every fwSampleEvery ticks (0: off) into fwSampleRing.
extern volatile uint8_t fwSampleEvery;
extern volatile uint8_t fwSampleLeft;
extern volatile uint8_t fwSampleMux; // ADMUX of the conversion after the running one (A1 with FW_CHAIN)
extern volatile uint8_t fwSampleHead;
extern volatile uint8_t fwSampleRing[256]; // receive.S
// The receive ring (receive.S, FW_RX_SIZE bytes): bytes at head, taken at tail.
extern volatile uint8_t fwRxHead;
extern volatile uint8_t fwRxTail;
extern volatile uint8_t fwRxRing[];
// While "H" or "I" plays: the next D11 level, one taken at each conversion start,
// up to the end.
extern const uint8_t* volatile fwLevelNext;
extern const uint8_t* volatile fwLevelEnd;
}
