#pragma once

#include <QMainWindow>

// The main window: every workflow of the program is a method of this class; its definition is
// split over one source file per area (main_*.cpp).
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
};
