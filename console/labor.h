#pragma once

#include "console_controller.h"
#include "edition.h"
#include "panel.h"

#include <QWidget>
#include <array>

class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;

namespace zelvo {

class ScopeView;

// The console's window "Zelvo-Labor": a fixed layout of scroll bars, labels,
// the scope and the "Halt" button. It connects each control's event to its
// handler in ConsoleController and holds nothing else.
class Labor : public QWidget, public Panel {
    Q_OBJECT
  public:
    Labor(ConsoleEdition edition, SerialLink& link, QWidget* parent = nullptr);
    ~Labor() override;

    // The window's load event: start-up, before the window is first shown.
    // Timer1 starts once start-up has finished.
    void load(const std::string& settingsPath = "Zelvo.ini");

    // The window's unload event: stops the cycles and closes the port, once.
    void unload();

    ConsoleController& controller() { return controller_; }
    ScopeView* scope() const { return picture5_; }
    QTimer* timer() const { return timer1_; }

    // Panel
    int value(Slider slider) const override;
    void setCaption(Caption caption, const std::string& utf8Text) override;
    bool timerEnabled() const override;
    void setTimerEnabled(bool enabled) override;
    void showMessage(const std::string& title, const std::string& text,
                     const std::string& detail) override;
    void processPendingEvents() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QScrollBar* addScrollBar(const char* name, Qt::Orientation orientation, int left, int top,
                             int width, int height, int maximum, int largeStep, int start,
                             const char* accessibleName, int minimum = 0);
    QLabel* addLabel(const char* name, int left, int top, int width, int height,
                     const char* caption, const char* description);
    void connectHandlers();

    ConsoleEdition edition_;
    ScopeView* picture5_ = nullptr;
    QPushButton* command1_ = nullptr;
    QTimer* timer1_ = nullptr;
    std::array<QScrollBar*, 11> sliders_{};
    std::array<QLabel*, 16> labels_{};
    ConsoleController controller_;
};

// The "COM Error" detail as the box shows it: rich text whose paths never
// break across lines.
QString detailHtml(const std::string& detail);

} // namespace zelvo
