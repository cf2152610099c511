#pragma once

// Shared by tick.S and the C++ side: the bits of GPIOR0 (single-cycle sbi/cbi from
// both), GPIOR1 = D11's frame position, GPIOR2 = D3's.
#define FW_NEXT_D11 0     // D11's software PWM bit for the next tick
#define FW_D11_HARDWARE 1 // OC2A plays a waveform; PB3 is left alone
#define FW_PENDING 2      // a conversion was started and not yet stored
#define FW_ALTERNATE 3    // two channels: A1, A0, A1, ...
#define FW_GATE_DONE 4    // a gate has ended; its latch waits for the main loop
#define FW_CHAIN 5        // two channels at every tick: A0 follows each A1 by itself
#define FW_CHAINED 6      // an A1 runs that A0 will follow

#define FW_FRAME_TICKS 255
#define FW_GATE_TICKS 62500 // one second of ticks
#define FW_RX_SIZE 256      // the receive ring: an 8-bit index wraps by itself
// ADEN | ADSC | ADPS2: a conversion at 1 MHz ADC clock
#define FW_ADC_START 0xC4
