#include "board_settings.h"

namespace zelvo::board {

double dividerHz(int code, int divisor) {
    static constexpr int prescales[] = {1, 8, 64, 256, 1024};
    if (code < 1 || code > 5) return 0.0;
    return 8000000.0 / prescales[code - 1] / (divisor + 1);
}

} // namespace zelvo::board
