#include "meters.h"

#include "number_text.h"
#include "protocol.h"

namespace zelvo {

double meterVolts(double raw) {
    const double volts = raw * 5 / 1023;
    return roundHalfEven(1000 * volts) / 1000;
}

std::optional<double> capacitancePicofarads(double reading) {
    if (reading > 0) return wholePart((1023 - reading) * 1030 / reading) - 30;
    return std::nullopt;
}

std::optional<double> a4ResistanceKilohms(double reading, ConsoleEdition edition) {
    double r = reading;
    if (edition == ConsoleEdition::Standard) r = r - 15;
    if (r >= 1000) return std::nullopt;
    const double ohms = edition == ConsoleEdition::Standard
                            ? wholePart(r * 33500 / (1023 - r))
                            : wholePart(r * 31500 / (1023 - r) - 450);
    return ohms / 1000;
}

std::optional<double> a7ResistanceOhms(double reading) {
    if (reading >= 1023) return std::nullopt;
    return wholePart(reading * 1000 / (1023 - reading));
}

std::string voltageCaption(const std::string& input, double raw) {
    return input + " " + signSlotText(meterVolts(raw)) + " V";
}

std::string countCaption(double count) {
    return "D5 " + signSlotText(count) + " Hz";
}

std::string capacitanceCaption(double reading) {
    // No reading to divide by: shows as never computed.
    return "A4 " + signSlotText(capacitancePicofarads(reading).value_or(0)) + " pF";
}

std::string a4ResistanceCaption(double reading, ConsoleEdition edition) {
    const std::optional<double> kilohms = a4ResistanceKilohms(reading, edition);
    if (!kilohms) return "A4 >1 M";
    return "A4 " + signSlotText(*kilohms) + " k";
}

std::string a7ResistanceCaption(double reading) {
    const std::optional<double> ohms = a7ResistanceOhms(reading);
    if (!ohms) return "A7 >100 k";
    return "A7 " + signSlotText(*ohms) + " R";
}

void readMeters(SerialLink& link, ConsoleEdition edition, Panel& panel) {
    using namespace protocol;

    link.clearBuffer();
    send(link, readAnalog, 2);
    panel.setCaption(Caption::Label7, voltageCaption("A2", readWord(link)));

    link.clearBuffer();
    send(link, readAnalog, 3);
    panel.setCaption(Caption::Label8, voltageCaption("A3", readWord(link)));

    link.clearBuffer();
    send(link, readD5Count);
    panel.setCaption(Caption::Label9, countCaption(readCount(link)));

    link.clearBuffer();
    send(link, readA4);
    const A4Readings a4 = readA4Pair(link);
    panel.setCaption(Caption::Label12, capacitanceCaption(a4.capacitance));
    panel.setCaption(Caption::Label13, a4ResistanceCaption(a4.resistance, edition));

    link.clearBuffer();
    send(link, readAnalog, 7);
    panel.setCaption(Caption::Label14, a7ResistanceCaption(readWord(link)));
}

} // namespace zelvo
