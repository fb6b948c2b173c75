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

    // --- captions, About page and wait windows (main_labels.cpp) ---
    // Sets the 65 captions and DescLabel from the language texts, then forgets the multiboot device.
    void INIT_TEXT_LABELS();
    // Forgets the multiboot device: MountPoint, free space, the image lists and their buttons.
    void ResetMOUNTPOINT();
    // Shows the About page.
    void AboutPanelClick();
    // The wait window as a progress window: caption and status line from texts, gauge at 0 (and its
    // percentage label when withLabel), shown without waiting. WaitProgressClose closes it and
    // hides the gauge and its label again.
    void WaitProgressShow(int captionText, int statusText, bool withLabel = false);
    void WaitProgressClose();
    // The wait window as a name dialog: the name as typed (at most 16 characters), after OK.
    QString WaitAskName(int captionText, int statusText, const QString& proposed);
    // The wait window as the USB stick device choice: 0 "disc", 1 "part1" (the choice stays for
    // the next time). Only the status line is set from a text; the caption stays as it was.
    int WaitAskDevice(const QString& status);
    // Connects the About panel's click (called once by the constructor).
    void BindLabelHandlers();

    // --- multiboot state (forgotten by ResetMOUNTPOINT) ---
    QString MountPoint;  // "/mnt/usb" or "/hdd"; '' = no device known
    QString MountDevice; // "usb stick" or "hard disk"; kept when MountPoint is forgotten
    int RunningImage = 0; // menu entry the receiver runs (0 the flash entry)
    int BootImage = 0;    // default boot entry
    int ImageCount = 0;   // menu entries, the flash entry included
    int TextAlign = 0;    // the plugin's values, read and written back unchanged
    int MenuColor = 0;
};

extern TForm1* Form1;
