#include "tavrel_settings.h"

#include <stdio.h>
#include <string.h>

/* Every speed Linux has a code for, up to B4000000. */
static const struct {
    long baud;
    speed_t code;
} speedTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

speed_t tavrelSpeedCode(long baud) {
    for (size_t i = 0; i < sizeof speedTable / sizeof speedTable[0]; ++i)
        if (speedTable[i].baud == baud) return speedTable[i].code;
    return B0;
}

static int isDigit(char c) {
    return c >= '0' && c <= '9';
}

/* A decimal number of at most maxDigits digits, without sign or leading zero. */
static int readNumber(const char* text, size_t length, size_t maxDigits, long* value) {
    if (length == 0 || length > maxDigits || (text[0] == '0' && length > 1)) return 0;
    long result = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!isDigit(text[i])) return 0;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return 1;
}

static int appendText(char* path, size_t size, const char* prefix, const char* name,
                      size_t length) {
    size_t prefixLength = strlen(prefix);
    if (prefixLength + length >= size) return 0;
    memcpy(path, prefix, prefixLength);
    memcpy(path + prefixLength, name, length);
    path[prefixLength + length] = '\0';
    return 1;
}

int tavrelMapPortName(const char* name, size_t length, char* path, size_t size) {
    if (length == 0) return 0;
    /* Blanks and control characters never belong to a device name; they come from a
       settings line read badly, and refusing them beats opening something else. */
    for (size_t i = 0; i < length; ++i)
        if ((unsigned char)name[i] <= ' ' || name[i] == 0x7F) return 0;
    if (memchr(name, '/', length) != NULL) return appendText(path, size, "", name, length);

    if (length > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && isDigit(name[3])) {
        /* COM with digits is always a port number: COM0 or COM01 fails rather than
           falling through to /dev/COM0. */
        long number = 0;
        if (!readNumber(name + 3, length - 3, 4, &number) || number < 1) return 0;
        int written = snprintf(path, size, "/dev/ttyS%ld", number - 1);
        return written > 0 && (size_t)written < size;
    }

    /* "." and ".." would name /dev itself or its parent. */
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return 0;
    return appendText(path, size, "/dev/", name, length);
}

int tavrelParseSettings(const char* text, TavrelSettings* settings) {
    if (text == NULL) return 0;
    const char* colon = strrchr(text, ':');
    if (colon == NULL) return 0;
    if (!tavrelMapPortName(text, (size_t)(colon - text), settings->path, sizeof settings->path))
        return 0;

    /* Exactly four comma-separated fields follow the colon. */
    const char* field[4];
    size_t fieldLength[4];
    const char* cursor = colon + 1;
    for (int i = 0; i < 4; ++i) {
        const char* end = strchr(cursor, ',');
        if (end == NULL) {
            if (i != 3) return 0;
            end = cursor + strlen(cursor);
        } else if (i == 3) {
            return 0;
        }
        field[i] = cursor;
        fieldLength[i] = (size_t)(end - cursor);
        cursor = end + 1;
    }

    long baud = 0;
    if (!readNumber(field[0], fieldLength[0], 7, &baud)) return 0;
    speed_t speed = tavrelSpeedCode(baud);
    if (speed == B0) return 0;

    if (fieldLength[1] != 1) return 0;
    char parity = field[1][0];
    if (parity >= 'a' && parity <= 'z') parity = (char)(parity - 'a' + 'A');
    if (parity != 'N' && parity != 'E' && parity != 'O') return 0;

    long dataBits = 0;
    if (!readNumber(field[2], fieldLength[2], 1, &dataBits) || dataBits < 5 || dataBits > 8)
        return 0;
    long stopBits = 0;
    if (!readNumber(field[3], fieldLength[3], 1, &stopBits) || stopBits < 1 || stopBits > 2)
        return 0;

    settings->baud = baud;
    settings->speed = speed;
    settings->parity = parity;
    settings->dataBits = (int)dataBits;
    settings->stopBits = (int)stopBits;
    return 1;
}

tcflag_t tavrelFrameFlags(const TavrelSettings* settings) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tcflag_t flags = sizes[settings->dataBits - 5];
    if (settings->parity != 'N') flags |= PARENB | (settings->parity == 'O' ? PARODD : 0);
    if (settings->stopBits == 2) flags |= CSTOPB;
    return flags;
}
