#include "tavrel_proc.h"

#include <string.h>

/* A decimal number, optionally negative, then a blank or the end. */
static const char* number(const char* at, int allowSign, unsigned long long* value, int* negative) {
    *negative = 0;
    if (allowSign && *at == '-') {
        *negative = 1;
        ++at;
    }
    if (*at < '0' || *at > '9') return NULL;
    unsigned long long result = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (result > (~0ULL - 9) / 10) return NULL;
        result = result * 10 + (unsigned long long)(*at - '0');
    }
    if (*at != ' ' && *at != '\0' && *at != '\n') return NULL;
    *value = result;
    return at;
}

int tavrelStatFields(const char* text, unsigned int* ttyNr, unsigned long long* startTime) {
    const char* name = strchr(text, '(');
    const char* at = strrchr(text, ')');
    if (!name || !at || at < name || at[1] != ' ') return 0;
    at += 2;
    /* After the name: state, then ppid (3rd field) onwards; tty_nr is the 7th
       field and starttime the 22nd. */
    if (!((*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z')) || at[1] != ' ') return 0;
    at += 2;
    for (int field = 4; field <= 22; ++field) {
        unsigned long long value = 0;
        int negative = 0;
        at = number(at, 1, &value, &negative);
        if (!at) return 0;
        if (field == 7) {
            /* printed as a signed int: the bits are what counts */
            *ttyNr = negative ? (unsigned int)(0U - (unsigned int)value) : (unsigned int)value;
        }
        if (field == 22) {
            if (negative) return 0;
            *startTime = value;
            return 1;
        }
        if (*at != ' ') return 0;
        ++at;
    }
    return 0;
}

unsigned int tavrelTtyNr(unsigned int major, unsigned int minor) {
    return (minor & 0xffU) | ((major & 0xfffU) << 8) | ((minor & ~0xffU) << 12);
}

int tavrelFdinfoTtyIndex(const char* text, unsigned int* index) {
    static const char key[] = "tty-index:";
    for (const char* line = text; line && *line; line = strchr(line, '\n'), line = line ? line + 1 : NULL) {
        if (strncmp(line, key, sizeof key - 1) != 0) continue;
        const char* at = line + sizeof key - 1;
        while (*at == ' ' || *at == '\t')
            ++at;
        unsigned long long value = 0;
        int negative = 0;
        if (!number(at, 0, &value, &negative) || value > 0xffffffffULL) return 0;
        *index = (unsigned int)value;
        return 1;
    }
    return 0;
}
