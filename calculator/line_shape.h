#pragma once

#include <QWidget>

namespace korrin {

// A straight horizontal line one pixel wide in the window-text colour. A
// widget of its own, rather than painting on the form, so it has a name and a
// place like every other control.
class LineShape : public QWidget {
    Q_OBJECT
  public:
    // From (x1, y) to (x2, y); as with GDI lines the end point is not drawn.
    LineShape(int x1, int x2, int y, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace korrin
