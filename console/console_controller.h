#pragma once

#include "canvas.h"
#include "console_state.h"
#include "edition.h"
#include "panel.h"
#include "serial_link.h"

#include <string>

namespace zelvo {

// The console's handlers, one per control event, named after the control and
// the event. Each reads its control's current value itself through the panel.
// The window forwards its events here and holds nothing else.
class ConsoleController {
  public:
    ConsoleController(ConsoleEdition edition, SerialLink& link, Panel& panel, Canvas& canvas);

    // Window load: settings file, port, time-out, starting state. Sends nothing.
    void load(const std::string& settingsPath = "Zelvo.ini");
    // Window unload: closes the port, once.
    void unload();

    void timer1Timer(); // one acquisition cycle
    void command1Click();

    void hScroll3Change(); // time base
    void hScroll4Change(); // channel mode
    void hScroll7Change(); // trigger mode
    void vScroll1Change(); // trigger level

    void hScroll1Change();  // D7 frequency
    void hScroll2Change();  // D4 frequency
    void hScroll5Change();  // D11 level
    void hScroll6Change();  // D3 level
    void hScroll8Change();  // D6 frequency
    void hScroll9Change();  // D3 phase
    void hScroll10Change(); // D11 waveform

    // The Change handler of each slider, for the window to connect.
    using Handler = void (ConsoleController::*)();
    static Handler changeHandler(Slider slider);

    const ConsoleState& state() const { return state_; }
    ConsoleEdition edition() const { return edition_; }

  private:
    // Every handler that sends runs only between cycles. On the one window
    // thread it always finds the cycle finished; should an event ever be
    // delivered inside a cycle, the handler drops it rather than wait (only
    // the cycle itself could clear the flag) or interleave its bytes with the
    // cycle's exchange.
    bool idle() const { return state_.cycleBusy == 0; }
    void frequencyChange(Slider slider, Caption caption, const char* output, int command);
    void levelChange(Slider slider, Caption caption, int command);

    ConsoleEdition edition_;
    SerialLink& link_;
    Panel& panel_;
    Canvas& canvas_;
    ConsoleState state_;
    bool open_ = false;
};

} // namespace zelvo
