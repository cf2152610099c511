#pragma once

#include <string>

namespace zelvo {

enum class Slider {
    HScroll1,
    HScroll2,
    HScroll3,
    HScroll4,
    HScroll5,
    HScroll6,
    HScroll7,
    HScroll8,
    HScroll9,
    HScroll10,
    VScroll1,
};

enum class Caption {
    Label1,
    Label2,
    Label3,
    Label4,
    Label5,
    Label6,
    Label7,
    Label8,
    Label9,
    Label10,
    Label11,
    Label12,
    Label13,
    Label14,
    Label15,
    Label16,
};

// What the console's logic needs of its window: the sliders' values, the
// captions, the cycle timer and the one message box. The window implements it;
// tests record it.
class Panel {
  public:
    virtual ~Panel() = default;
    virtual int value(Slider slider) const = 0;
    virtual void setCaption(Caption caption, const std::string& utf8Text) = 0;
    virtual bool timerEnabled() const = 0;
    virtual void setTimerEnabled(bool enabled) = 0;
    // Modal; returns once the user has closed it. The detail is shown below
    // the text, for the user to act on.
    virtual void showMessage(const std::string& title, const std::string& text,
                             const std::string& detail) = 0;
    virtual void processPendingEvents() = 0;
};

} // namespace zelvo
