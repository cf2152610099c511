#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace zelvo {

// SIGINT, SIGTERM and SIGHUP close the window as if the user had closed it, so
// the port is released and the program ends normally; an open modal box (the
// "COM Error" box during start-up) is closed first.
class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Holds those signals back from the program's first line, so one that
    // comes while the program starts is acted on once the window exists
    // instead of killing the process before the port could be released.
    static void holdBack();

    explicit TerminationSignals(QWidget* window);
    ~TerminationSignals() override;
    bool received() const { return received_; }

  private:
    void onSignal();

    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
    bool received_ = false;
};

} // namespace zelvo
