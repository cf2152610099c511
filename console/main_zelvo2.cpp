#include "console_main.h"

int main(int argc, char** argv) {
    return zelvo::runConsole(zelvo::ConsoleEdition::Extended, argc, argv);
}
