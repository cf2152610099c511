/* Serves a pseudo-terminal as a program other than the tests would: prints the
   slave's path and holds the master until its standard input closes. With
   "--controlling" the slave becomes the controlling terminal of a session of
   its own, as a terminal window's shell has it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int controlling = argc == 2 && strcmp(argv[1], "--controlling") == 0;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    const char* path = ptsname(master);
    if (!path) return 2;
    int slave = -1;
    if (controlling) {
        if (setsid() < 0) return 2;
        slave = open(path, O_RDWR | O_CLOEXEC);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return 2;
    }
    printf("%s\n", path);
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}
