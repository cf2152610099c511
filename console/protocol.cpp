#include "protocol.h"

#include "number_text.h"

#include <cmath>
#include <limits>

namespace zelvo::protocol {

std::int16_t toInt16(double value) {
    const double rounded = roundHalfEven(value);
    if (std::isnan(rounded)) return 0;
    if (rounded <= std::numeric_limits<std::int16_t>::min())
        return std::numeric_limits<std::int16_t>::min();
    if (rounded >= std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(rounded);
}

void send(SerialLink& link, double value) {
    link.sendByte(toInt16(value));
}

void send(SerialLink& link, Command command) {
    send(link, static_cast<double>(command));
}

void send(SerialLink& link, Command command, double argument) {
    send(link, command);
    send(link, argument);
}

void send(SerialLink& link, Command command, double first, double second) {
    send(link, command);
    send(link, first);
    send(link, second);
}

double readWord(SerialLink& link) {
    const double hi = link.readByte();
    const double lo = link.readByte();
    return hi * 256 + lo;
}

double readCount(SerialLink& link) {
    const double b1 = link.readByte();
    const double b2 = link.readByte();
    const double b3 = link.readByte();
    return (b1 * 256 + b2) * 256 + b3;
}

A4Readings readA4Pair(SerialLink& link) {
    const double capacitance = readWord(link);
    const double resistance = readWord(link);
    return {capacitance, resistance};
}

} // namespace zelvo::protocol
