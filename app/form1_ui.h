#pragma once

#include <QLineEdit>
#include <QMainWindow>

// The controls of the main window, by their given names. TForm1 inherits them, so a workflow
// writes `IP->text()` as the form's own field.
struct Form1Controls {
    QLineEdit* IP = nullptr;
    QLineEdit* Login = nullptr;
    QLineEdit* Password = nullptr;

    void setupControls(QMainWindow* form);
};
