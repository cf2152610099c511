/* Tries a port as a second program would: exits 0 when OPENCOM succeeded. */
#include "tavrel.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    short opened = OPENCOM(argv[1]);
    CLOSECOM();
    return opened ? 0 : 3;
}
