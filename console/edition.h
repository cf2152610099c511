#pragma once

namespace zelvo {

// Fixed by each program's main: Zelvo is Standard, Zelvo2 Extended.
enum class ConsoleEdition { Standard, Extended };

inline const char* programName(ConsoleEdition edition) {
    return edition == ConsoleEdition::Standard ? "Zelvo" : "Zelvo2";
}

} // namespace zelvo
