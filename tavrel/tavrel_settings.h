/*
 * Reading the settings text of OPENCOM: the port name's device path and the
 * line settings. Pure text work, no I/O.
 */
#ifndef TAVREL_SETTINGS_H
#define TAVREL_SETTINGS_H

#include <stddef.h>
#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TAVREL_PATH_SIZE = 4096 };

typedef struct TavrelSettings {
    char path[TAVREL_PATH_SIZE]; /* the device to open */
    long baud;
    speed_t speed; /* the termios code of baud, B50 .. B4000000 */
    char parity;   /* 'N', 'E' or 'O' */
    int dataBits;  /* 5 .. 8 */
    int stopBits;  /* 1 or 2 */
} TavrelSettings;

/*
 * Reads "NAME:SPEED,PARITY,DATABITS,STOPBITS" into settings. The fields follow
 * the last ':', so a path may itself hold colons (/dev/serial/by-path names do).
 * Returns 1, or 0 for a malformed text (settings then undefined).
 */
int tavrelParseSettings(const char* text, TavrelSettings* settings);

/*
 * Maps a port name of length bytes to a device path: a name holding '/' as it
 * stands, "COMn" (any case, n from 1 to 9999 without a leading zero) to
 * /dev/ttyS<n-1>, any other bare name to /dev/<name>. Returns 1, or 0 when the
 * name cannot name a device or the path does not fit in size bytes.
 */
int tavrelMapPortName(const char* name, size_t length, char* path, size_t size);

/* The termios code of a standard Linux speed in baud, or B0 when there is none. */
speed_t tavrelSpeedCode(long baud);

/* The c_cflag bits of the frame (CSIZE, PARENB, PARODD, CSTOPB) for settings. */
tcflag_t tavrelFrameFlags(const TavrelSettings* settings);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_SETTINGS_H */
