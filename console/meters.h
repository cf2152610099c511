#pragma once

#include "edition.h"
#include "panel.h"
#include "serial_link.h"

#include <optional>
#include <string>

namespace zelvo {

// The figures behind the captions, from raw readings as read. Empty where the
// caption shows no number of its own: no capacitance reading to divide by (the
// caption's " 0"), "A4 >1 M", "A7 >100 k".
double meterVolts(double raw); // three decimals at most
std::optional<double> capacitancePicofarads(double reading);
std::optional<double> a4ResistanceKilohms(double reading, ConsoleEdition edition);
std::optional<double> a7ResistanceOhms(double reading);

// Captions of the meter readouts from their raw readings, as read (a time-out
// value included). Divisions by a reading are guarded; nothing else is.
std::string voltageCaption(const std::string& input, double raw); // "A2 " .. " V"
std::string countCaption(double count);                           // "D5 " .. " Hz"
std::string capacitanceCaption(double reading);                   // "A4 " .. " pF"
std::string a4ResistanceCaption(double reading, ConsoleEdition edition);
std::string a7ResistanceCaption(double reading);

// The five queries after each scope picture, each starting on an empty input
// buffer and setting its caption before the next one begins.
void readMeters(SerialLink& link, ConsoleEdition edition, Panel& panel);

} // namespace zelvo
