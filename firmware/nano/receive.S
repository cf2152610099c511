; The receive interrupt, in assembly because it adds to every stretch in which the
; receiver waits: the chip holds two bytes and a third in its shift register, about
; 20 us at 1,000,000 baud. tick.h declares the ring it fills.
#include <avr/io.h>
#include "tick_flags.h"

#define IO(r) _SFR_IO_ADDR(r)

    .section .text.fwReceive,"ax",@progbits
    .global USART_RX_vect
USART_RX_vect:
    ; No instruction here changes SREG, so it need not be saved.
    push r24
    push r30
    push r31
    ; The flags first: they belong to the byte UDR0 gives next. A byte with a bad stop
    ; bit, or the first after bytes were lost, is not trusted; it is read all the same,
    ; which frees its place.
    lds r24, UCSR0A
    sbrc r24, FE0
    rjmp 2f
    sbrc r24, DOR0
    rjmp 2f
    lds r24, UDR0
    ; The ring is 256 bytes on a 256-byte boundary: the head is the address's low
    ; byte and wraps by itself. The slot at the head is always free; the head moves
    ; on only if that leaves the ring not full, else the byte is dropped.
    lds r30, fwRxHead
    ldi r31, hi8(fwRxRing)
    st Z+, r24
    lds r31, fwRxTail
    cpse r30, r31
    sts fwRxHead, r30
1:
    pop r31
    pop r30
    pop r24
    reti
2:
    lds r24, UDR0
    rjmp 1b

; The two rings the interrupts fill, each 256 bytes on a 256-byte boundary so that an
; 8-bit index is the address's low byte; side by side, so only one pads.
    .section .bss.fwRings,"aw",@nobits
    .balign 256
    .global fwSampleRing
fwSampleRing:
    .skip 256
    .global fwRxRing
fwRxRing:
    .skip FW_RX_SIZE
