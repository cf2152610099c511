#include "console_controller.h"

#include "acquisition_cycle.h"
#include "output_controls.h"
#include "port_holder.h"
#include "protocol.h"
#include "scope_controls.h"
#include "settings.h"

#include <cerrno>

namespace zelvo {

using namespace protocol;

ConsoleController::ConsoleController(ConsoleEdition edition, SerialLink& link, Panel& panel,
                                     Canvas& canvas)
    : edition_(edition), link_(link), panel_(panel), canvas_(canvas) {}

void ConsoleController::load(const std::string& settingsPath) {
    const PortSetting port = readPortSetting(settingsPath);
    if (link_.openCom(port.name + lineSettingsSuffix) == 0) {
        OpenFailure failure{link_.openError(), {}};
        const std::string device = devicePathFor(port.name);
        if (failure.error == EBUSY && !device.empty()) failure.holders = portHolders(device);
        if (failure.error == ENOTTY && !device.empty()) failure.terminalInUse = isTerminal(device);
        panel_.showMessage(programName(edition_), "COM Error",
                           comErrorDetail(port, settingsPath, failure,
                                          otherMenuSettings(settingsPath)));
    }
    open_ = true;
    link_.delay(100);
    panel_.processPendingEvents();
    link_.timeInit();
    link_.timeOuts(30);
    state_.channelMode = 1;
    state_.triggerLevel = 127;
}

void ConsoleController::unload() {
    if (!open_) return;
    open_ = false;
    link_.closeCom();
}

ConsoleController::Handler ConsoleController::changeHandler(Slider slider) {
    switch (slider) {
    case Slider::HScroll1:
        return &ConsoleController::hScroll1Change;
    case Slider::HScroll2:
        return &ConsoleController::hScroll2Change;
    case Slider::HScroll3:
        return &ConsoleController::hScroll3Change;
    case Slider::HScroll4:
        return &ConsoleController::hScroll4Change;
    case Slider::HScroll5:
        return &ConsoleController::hScroll5Change;
    case Slider::HScroll6:
        return &ConsoleController::hScroll6Change;
    case Slider::HScroll7:
        return &ConsoleController::hScroll7Change;
    case Slider::HScroll8:
        return &ConsoleController::hScroll8Change;
    case Slider::HScroll9:
        return &ConsoleController::hScroll9Change;
    case Slider::HScroll10:
        return &ConsoleController::hScroll10Change;
    case Slider::VScroll1:
        return &ConsoleController::vScroll1Change;
    }
    return nullptr;
}

void ConsoleController::timer1Timer() {
    runAcquisitionCycle(link_, canvas_, state_, edition_, panel_);
}

void ConsoleController::command1Click() {
    panel_.setTimerEnabled(!panel_.timerEnabled());
}

void ConsoleController::hScroll3Change() {
    if (!idle()) return;
    const auto timeBase = scope::timeBaseFor(panel_.value(Slider::HScroll3));
    if (!timeBase) return;
    state_.timeBase = *timeBase;
    panel_.setCaption(Caption::Label3, scope::timeBaseCaption(*timeBase));
    send(link_, setTimeBase, *timeBase);
}

void ConsoleController::hScroll4Change() {
    if (!idle()) return;
    const auto row = scope::channelRow(panel_.value(Slider::HScroll4), edition_);
    if (!row) return;
    if (row->command) send(link_, static_cast<Command>(*row->command));
    state_.channelMode = row->channelMode;
    if (row->resendD7) hScroll1Change();
    panel_.setCaption(Caption::Label4, row->caption);
}

void ConsoleController::hScroll7Change() {
    const auto row = scope::triggerRow(panel_.value(Slider::HScroll7));
    if (!row) return;
    state_.triggerMode = row->triggerMode;
    panel_.setCaption(Caption::Label10, row->caption);
}

void ConsoleController::vScroll1Change() {
    state_.triggerLevel = scope::triggerLevelFor(panel_.value(Slider::VScroll1));
}

void ConsoleController::frequencyChange(Slider slider, Caption caption, const char* output,
                                        int command) {
    if (!idle()) return;
    const int hertz = panel_.value(slider);
    const double word = outputs::tuningWord(hertz, edition_);
    panel_.setCaption(caption, outputs::frequencyCaption(output, hertz));
    send(link_, static_cast<Command>(command), outputs::tuningHighByte(word),
         outputs::tuningLowByte(word));
}

void ConsoleController::hScroll1Change() {
    frequencyChange(Slider::HScroll1, Caption::Label1, "D7", setD7Frequency);
}

void ConsoleController::hScroll2Change() {
    frequencyChange(Slider::HScroll2, Caption::Label2, "D4", setD4Frequency);
}

void ConsoleController::levelChange(Slider slider, Caption caption, int command) {
    if (!idle()) return;
    const int level = panel_.value(slider);
    panel_.setCaption(caption, command == setD11Level ? outputs::d11LevelCaption(level)
                                                      : outputs::d3LevelCaption(level));
    send(link_, static_cast<Command>(command), level);
}

void ConsoleController::hScroll5Change() {
    levelChange(Slider::HScroll5, Caption::Label5, setD11Level);
}

void ConsoleController::hScroll6Change() {
    levelChange(Slider::HScroll6, Caption::Label6, setD3Level);
}

void ConsoleController::hScroll8Change() {
    if (!idle()) return;
    const outputs::DividerSetting setting = outputs::dividerSetting(panel_.value(Slider::HScroll8));
    panel_.setCaption(Caption::Label11, outputs::dividerCaption(setting.hertz));
    send(link_, setD6Frequency, setting.code, setting.divisor);
}

void ConsoleController::hScroll9Change() {
    if (!idle()) return;
    const int value = panel_.value(Slider::HScroll9);
    panel_.setCaption(Caption::Label15, outputs::phaseCaption(value));
    send(link_, setD3Phase, value);
}

void ConsoleController::hScroll10Change() {
    if (!idle() || edition_ != ConsoleEdition::Extended) return;
    const outputs::WaveformRow row = outputs::waveformRow(panel_.value(Slider::HScroll10));
    send(link_, static_cast<Command>(row.command));
    panel_.setCaption(Caption::Label16, row.caption);
}

} // namespace zelvo
