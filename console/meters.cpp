#include "meters.h"

#include "number_text.h"
#include "protocol.h"

namespace zelvo {

std::string voltageCaption(const std::string& input, double raw) {
    double volts = raw * 5 / 1023;
    volts = roundHalfEven(1000 * volts) / 1000;
    return input + " " + signSlotText(volts) + " V";
}

std::string countCaption(double count) {
    return "D5 " + signSlotText(count) + " Hz";
}

std::string capacitanceCaption(double reading) {
    double picofarads = 0; // no reading to divide by: shows as never computed
    if (reading > 0) picofarads = wholePart((1023 - reading) * 1030 / reading) - 30;
    return "A4 " + signSlotText(picofarads) + " pF";
}

std::string a4ResistanceCaption(double reading, ConsoleEdition edition) {
    double r = reading;
    if (edition == ConsoleEdition::Standard) r = r - 15;
    if (r >= 1000) return "A4 >1 M";
    const double ohms = edition == ConsoleEdition::Standard
                            ? wholePart(r * 33500 / (1023 - r))
                            : wholePart(r * 31500 / (1023 - r) - 450);
    return "A4 " + signSlotText(ohms / 1000) + " k";
}

std::string a7ResistanceCaption(double reading) {
    if (reading >= 1023) return "A7 >100 k";
    return "A7 " + signSlotText(wholePart(reading * 1000 / (1023 - reading))) + " R";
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
