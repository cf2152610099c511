#pragma once

#include <QScrollBar>

namespace zelvo {

// A scroll bar whose keys step as desktop scroll bars do in both orientations:
// Left/Up and Page Up towards the minimum, Right/Down and Page Down towards the
// maximum, Home and End to the ends. (QScrollBar inverts its controls, so a
// plain horizontal one would step left on the Right key.) With the focus it
// draws a frame in the highlight colour inside its own area, since Fusion and
// other styles show nothing there.
class ScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zelvo
