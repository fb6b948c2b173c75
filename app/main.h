#pragma once

#include "form1_ui.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

// The main window: every workflow of the program is a method of this class; its definition is
// split over one source file per area (main_*.cpp).
class TForm1 : public QMainWindow, public Form1Controls {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // --- language texts (main_locale.cpp) ---
    QStringList LangText; // texts 0 to 259 of the loaded locale file
    QString GetStr(int n) const { return LangText.value(n); }

    // --- log ---
    void QbDebug(const QString& line);
};

extern TForm1* Form1;
