/*
 * Tavrel: a small serial-port library of nine routines, for one port at a time.
 *
 * Every routine may be called with no port open; it then returns at once
 * (READBYTE -1, INBUFFER 0, OPENCOM 0 on failure). Routines are not thread-safe:
 * call them from one thread. All names have C linkage and are exported from
 * libtavrel.so.1. Times are milliseconds on the monotonic clock.
 */
#ifndef TAVREL_H
#define TAVREL_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens a port. settings is "NAME:SPEED,PARITY,DATABITS,STOPBITS", for example
 * "COM3:1000000,N,8,1" or "/dev/ttyUSB0:115200,E,7,2".
 *   NAME      a path when it contains '/', "COMn" for /dev/ttyS<n-1>, any other
 *             bare name for /dev/<name>. Only a terminal device is opened.
 *             COMn is any case, n from 1 to 9999 without a leading zero; COM
 *             and a digit always start a port number, so COM0, COM01, COM3x fail.
 *             "." and ".." fail. The fields follow the last ':', so a path may
 *             hold colons.
 *   SPEED     baud; any standard Linux speed from 50 to 4000000.
 *   PARITY    N, E, O (either case).
 *   DATABITS  5 to 8.   STOPBITS  1 or 2.
 * The text is read strictly: no blanks or control characters anywhere, no sign
 * or leading zero in a number, exactly four fields.
 * The port is opened exclusively, raw, without becoming the controlling terminal.
 * Another program holds the port when it has the port's flock(); the kernel
 * drops that lock when its holder ends, however it ends. A tty's TIOCEXCL mark
 * with no lock and no other open descriptor behind it was left by a program
 * that died without CLOSECOM: where the kernel lets us past it (CAP_SYS_ADMIN)
 * and every process's descriptors can be seen (first PID namespace, all of
 * /proc readable) it is taken over; otherwise the open fails with EBUSY.
 * An open port is closed first, also when the new settings then fail. A failed
 * open leaves the device with the settings it had. Returns 0 on failure,
 * another value on success; errno then says why:
 *   ENOENT  no such device (or a missing folder on the way)
 *   ENOTTY  not a serial port: a file, directory, FIFO, a character device that
 *           is no terminal (/dev/null), a pseudo-terminal master (/dev/ptmx,
 *           /proc/self/fd/N of one), or a terminal in use: any process's
 *           controlling terminal (a terminal window's, a login's, the caller's)
 *   EBUSY   held by another program
 *   EACCES  no permission to open the device
 *   EINVAL  a malformed text, or a speed or frame the device refuses
 *   or another errno that open() gave.
 */
short OPENCOM(const char* settings);

/* Closes the port, if one is open, and gives the device back the line settings
 * it had before OPENCOM (bytes still queued get up to SENDBYTE's wait to leave). */
void CLOSECOM(void);

/*
 * Queues value & 0xFF for sending at once; does not wait for it to leave the wire.
 * When the output queue is full it waits for room at most about 100 ms (longer
 * by four characters' time at slow speeds), then drops the byte.
 */
void SENDBYTE(short value);

/*
 * The next received byte, 0..255, waiting at most the read time-out (TIMEOUTS).
 * -1 on time-out, with no port open, or once the line has hung up or failed;
 * bytes received before a hang-up are still delivered, then every call returns
 * -1 at once.
 *
 * Silent line: once at least two reads in a row have timed out, over a second
 * together, with nothing received, READBYTE returns a byte that is there or -1
 * at once, without waiting; but the first READBYTE after a SENDBYTE still waits
 * its time-out when no read has done so in the last second. A dead line so
 * costs at most one time-out a second, and a board that answers again is read
 * in full at its first command. Anything received ends the silence: a byte
 * READBYTE takes, one that INBUFFER counts or CLEARBUFFER discards. A board that
 * keeps to its protocol never pauses a second, so on a live line nothing changes.
 *
 * Hang-up: the device is closed at once (so it is free for others). Every
 * routine but OPENCOM and CLOSECOM then tries to open the same name again with
 * the same settings, at most once a second, and returns at once whether it
 * worked or not; a board that is reset, an adapter plugged in again (best named
 * by /dev/serial/by-id/...) or a simulator restarted on the same link is taken
 * up again exclusively. Only the same device is: the same USB adapter (by its
 * serial number, or its USB port without one), another device only under the
 * same device number. A pseudo-terminal is opened again only through a
 * symbolic link published anew since (a restarted simulator's) and served by
 * the same program, never by its number alone, which the system gives to the
 * next pseudo-terminal made; and never when it is anyone's controlling
 * terminal. CLOSECOM and OPENCOM end the retrying.
 */
short READBYTE(void);

/* Received bytes not yet read, without waiting (at most 32767); after a hang-up
 * it may open the line again (see READBYTE). */
short INBUFFER(void);

/* Discards every received byte not yet read, in Tavrel and in the kernel. */
void CLEARBUFFER(void);

/* Prepares the time keeping of DELAY and the read time-out. There is nothing to
 * prepare: each routine reads the monotonic clock itself. */
void TIMEINIT(void);

/* Sets the read time-out of READBYTE in milliseconds (negative counts as 0; 0
 * takes only bytes already there). 1000 until first set; kept across OPENCOM. */
void TIMEOUTS(short milliseconds);

/* Returns after that many milliseconds on a monotonic clock, also when a signal
 * interrupts the sleep; fractions count to the nanosecond. Zero, negative or NaN
 * returns at once. */
void DELAY(double milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_H */
