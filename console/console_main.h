#pragma once

#include "edition.h"

namespace zelvo {

// The whole program of either edition; each edition's main only picks it.
int runConsole(ConsoleEdition edition, int argc, char** argv);

} // namespace zelvo
