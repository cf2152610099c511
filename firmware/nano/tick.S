; The 62.5 kHz tick (Timer2 overflow), in assembly so that it leaves the main loop
; enough of each 256-cycle tick to stream a sample every tick. firmware/README.md
; tells what it does; tick.h declares the state it shares with C++.
#include <avr/io.h>
#include "tick_flags.h"

#define IO(r) _SFR_IO_ADDR(r)

; D7: the top bit of a 16-bit phase accumulator, into r31 with D5's pull-up.
.macro STEP_D7
    ldi r31, _BV(PORTD5)
    lds r24, fwAcc7
    lds r25, fwAcc7 + 1
    lds r30, fwWord7
    add r24, r30
    lds r30, fwWord7 + 1
    adc r25, r30
    sts fwAcc7, r24
    sts fwAcc7 + 1, r25
    sbrc r25, 7
    ori r31, _BV(PORTD7)
.endm

    .section .text.fwTick,"ax",@progbits
    .global TIMER2_OVF_vect
TIMER2_OVF_vect:
    push r24
    in r24, IO(SREG)
    push r24
    push r25
    push r30
    push r31
    ; Outputs first, computed a tick ago, so their edges keep a fixed delay.
    lds r24, fwNextPortD
    out IO(PORTD), r24
    sbic IO(GPIOR0), FW_D11_HARDWARE
    rjmp 1f
    sbic IO(GPIOR0), FW_NEXT_D11
    sbi IO(PORTB), PORTB3
    sbis IO(GPIOR0), FW_NEXT_D11
    cbi IO(PORTB), PORTB3
1:
    ; The sampler: store the last result as soon as it is there and select the next
    ; input then, so that the converter follows it until it starts; start the next
    ; conversion on time.
    lds r24, fwSampleEvery
    tst r24
    brne 20f
    rjmp 4f
20:
    sbis IO(GPIOR0), FW_PENDING
    rjmp 2f
    lds r25, fwSampleLeft
    cpi r25, 1
    brne 11f
12: ; a start is due: the last conversion ends first (it is at most a few cycles late)
    lds r30, ADCSRA
    sbrc r30, ADSC
    rjmp 12b
    rjmp 13f
11:
    lds r30, ADCSRA
    sbrc r30, ADSC
    rjmp 16f
13:
    lds r30, fwSampleMux
    sts ADMUX, r30
    lds r25, ADCH
    ldi r31, hi8(fwSampleRing)
    lds r30, fwSampleHead
    st Z+, r25
    sts fwSampleHead, r30
    cbi IO(GPIOR0), FW_PENDING
2:
    lds r25, fwSampleLeft
    dec r25
    brne 3f
    ldi r30, FW_ADC_START
    sbic IO(GPIOR0), FW_ALTERNATE
    rjmp 30f
14:
    sts ADCSRA, r30
    sbi IO(GPIOR0), FW_PENDING
    mov r25, r24
    ; While a waveform plays, its next level.
    sbis IO(GPIOR0), FW_D11_HARDWARE
    rjmp 3f
    lds r30, fwLevelNext
    lds r31, fwLevelNext + 1
    lds r24, fwLevelEnd
    cp r30, r24
    lds r24, fwLevelEnd + 1
    cpc r31, r24
    brsh 3f
    ld r24, Z+
    sts OCR2A, r24
    sts fwLevelNext, r30
    sts fwLevelNext + 1, r31
3:
    sts fwSampleLeft, r25
4:
    STEP_D7
41:
    lds r24, fwAcc4
    lds r25, fwAcc4 + 1
    lds r30, fwWord4
    add r24, r30
    lds r30, fwWord4 + 1
    adc r25, r30
    sts fwAcc4, r24
    sts fwAcc4 + 1, r25
    sbrc r25, 7
    ori r31, _BV(PORTD4)
    ; The PWM frame of 255 ticks: D11 high while frame < its level, D3 while its own
    ; position (frame less its start) is below its level.
    in r24, IO(GPIOR1)
    inc r24
    cpi r24, FW_FRAME_TICKS
    brne 5f
    clr r24
5:
    out IO(GPIOR1), r24
    lds r25, fwLevel11
    cbi IO(GPIOR0), FW_NEXT_D11
    cp r24, r25
    brsh 6f
    sbi IO(GPIOR0), FW_NEXT_D11
6:
    in r24, IO(GPIOR2)
    inc r24
    cpi r24, FW_FRAME_TICKS
    brne 7f
    clr r24
7:
    out IO(GPIOR2), r24
    lds r25, fwLevel3
    cp r24, r25
    brsh 8f
    ori r31, _BV(PORTD3)
8:
    sts fwNextPortD, r31
    ; The D5 gate: one second of ticks. At its end only a latch of Timer1, so the
    ; receiver is never held off for long; the main loop works out the count.
    lds r24, fwGateLeft
    lds r25, fwGateLeft + 1
    sbiw r24, 1
    brne 9f
    lds r30, TCNT1L ; low byte first: it latches the high byte
    lds r31, TCNT1H
    sts fwGateCount, r30
    sts fwGateCount + 1, r31
    lds r30, fwT1Wraps
    lds r31, fwT1Wraps + 1
    sts fwGateWraps, r30
    sts fwGateWraps + 1, r31
    in r30, IO(TIFR1)
    sts fwGateFlags, r30
    sbi IO(GPIOR0), FW_GATE_DONE
    ldi r24, lo8(FW_GATE_TICKS)
    ldi r25, hi8(FW_GATE_TICKS)
9:
    sts fwGateLeft, r24
    sts fwGateLeft + 1, r25
    pop r31
    pop r30
    pop r25
    pop r24
    out IO(SREG), r24
    pop r24
    reti

; The sampler's rarer paths, out of the way of the common ones.
16: ; the converter is busy: still on the last conversion, or on the A0 after A1
    sbis IO(GPIOR0), FW_CHAINED
    rjmp 2b
17: ; A1 ends within a few cycles if its start was late
    lds r30, ADCSRA
    sbrs r30, ADIF
    rjmp 17b
    ; A1 has ended and A0 runs after it: no conversion after A0, A1 selected for the
    ; next start (the chip switches when A0 ends), A1's result into the ring. A0's
    ; result is the one still pending.
    ldi r30, FW_ADC_START & ~_BV(ADSC)
    sts ADCSRA, r30
    lds r30, fwSampleMux
    sts ADMUX, r30
    cbi IO(GPIOR0), FW_CHAINED
    lds r25, ADCH
    ldi r31, hi8(fwSampleRing)
    lds r30, fwSampleHead
    st Z+, r25
    sts fwSampleHead, r30
    rjmp 2b
30: ; two inputs
    sbic IO(GPIOR0), FW_CHAIN
    rjmp 31f
    lds r31, fwSampleMux ; the input after this conversion: A0 <-> A1
    sbrs r31, 0
    subi r31, -2
    dec r31
    sts fwSampleMux, r31
    rjmp 14b
31: ; at 1 ms/div A0 follows A1 at once: free running for one conversion
    ldi r30, FW_ADC_START | _BV(ADATE) | _BV(ADIF)
    sts ADCSRA, r30
    sbi IO(GPIOR0), FW_PENDING
    sbi IO(GPIOR0), FW_CHAINED
    sts fwSampleLeft, r24
    STEP_D7
    ; A0 for the conversion that follows, at least an ADC clock (16 cycles) after
    ; the start, as the chip asks
    lds r30, fwSampleMux
    andi r30, 0xFE
    sts ADMUX, r30
    rjmp 41b
