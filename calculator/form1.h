#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace korrin {

class LineShape;

// The calculator's one window: three bands of text boxes and result labels at
// fixed places. It only wires the boxes' change events to the three routines,
// which hand the texts to the formulas and write back the captions.
class Form1 : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(QWidget* parent = nullptr);

  private:
    // Runs once the controls exist, before the window is first shown.
    void load();

    void updateGeometryInductance();
    void updateAlInductance();
    void updateResonance();

    QLabel* Label1;
    QLineEdit* diamText;
    QLabel* Label2;
    QLineEdit* lengText;
    QLabel* Label3;
    QLineEdit* nText;
    QLabel* LoutputLabel;
    LineShape* Line1;
    QLabel* Label4;
    QLineEdit* alText;
    QLabel* Label5;
    QLineEdit* n2Text;
    QLabel* L2outputLabel;
    LineShape* Line2;
    QLabel* Label6;
    QLineEdit* LText;
    QLabel* Label7;
    QLineEdit* CText;
    QLabel* foutputLabel;
    QLabel* RloutputLabel;
};

} // namespace korrin
