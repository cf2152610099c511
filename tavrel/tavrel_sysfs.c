#define _GNU_SOURCE
#include "tavrel_sysfs.h"

#include "tavrel_settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* One line of a sysfs attribute, without its newline; 0 when there is none. */
static int attribute(int folder, const char* name, char* text, size_t size) {
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    const ssize_t length = read(fd, text, size - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    text[strcspn(text, "\n")] = '\0';
    return text[0] != '\0';
}

void tavrelUsbIdentity(const char* devicePath, char* identity, size_t size) {
    identity[0] = '\0';
    char at[TAVREL_PATH_SIZE];
    if (snprintf(at, sizeof at, "%s", devicePath) >= (int)sizeof at) return;
    /* Up from the tty: the first folder with an interface number is the USB
       interface, the first with vendor and product the adapter. */
    char interface[32] = "";
    for (char* slash; (slash = strrchr(at, '/')) != NULL && slash != at;) {
        *slash = '\0';
        const int folder = open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return;
        char vendor[16];
        char product[16];
        char serial[256];
        if (!interface[0] && !attribute(folder, "bInterfaceNumber", interface, sizeof interface))
            interface[0] = '\0';
        const int isDevice = attribute(folder, "idVendor", vendor, sizeof vendor) &&
                             attribute(folder, "idProduct", product, sizeof product);
        const int hasSerial = isDevice && attribute(folder, "serial", serial, sizeof serial);
        close(folder);
        if (!isDevice) continue;
        const char* port = strrchr(at, '/') + 1;
        if (hasSerial)
            snprintf(identity, size, "%s:%s %s %s", vendor, product, serial, interface);
        else
            snprintf(identity, size, "%s:%s @%s %s", vendor, product, port, interface);
        return;
    }
}
