; The 62.5 kHz tick (Timer2 overflow), in assembly so that it leaves the main loop
; enough of each 256-cycle tick to stream a sample every tick. firmware/README.md
; tells what it does; tick.h declares the state it shares with C++.
#include <avr/io.h>
#include "tick_flags.h"

#define IO(r) _SFR_IO_ADDR(r)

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
    ; The sampler: store the last result as soon as it is there, start the next
    ; conversion on time. The input is chosen only while the converter is idle.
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
    rjmp 2f
13:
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
    lds r30, fwSampleMux
    sts ADMUX, r30
    sbis IO(GPIOR0), FW_ALTERNATE
    rjmp 14f
    ldi r31, 1 ; A0 <-> A1
    eor r30, r31
    sts fwSampleMux, r30
14:
    ldi r30, FW_ADC_START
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
    ; D7 and D4: the top bits of two 16-bit phase accumulators.
    ldi r31, _BV(PORTD5) ; D5's pull-up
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
