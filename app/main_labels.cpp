// Captions from the language texts, the About page, forgetting the multiboot device, and the three
// uses of the wait window.
#include "main.h"
#include "wait.h"

#include "platform/uihost.h"

#include <QStringList>
#include <utility>
#include <vector>

// Puts the numbered language texts on the window's controls, clears what the multiboot page knows
// about a device, opens the About page and passes requests to the wait window. INIT_TEXT_LABELS
// works through a table of text numbers and controls, then places the step labels and calls
// ResetMOUNTPOINT, which the flash page also calls for each dropped file. The wait helpers look up
// the texts and have a fallback for when WAITform does not exist.
void TForm1::INIT_TEXT_LABELS() {
    // A number may appear twice, as 256 does for two controls that share a text. A new control
    // needs one more pair here; the order does not matter.
    const std::vector<std::pair<int, QWidget*>> captions = {
        {1, LABEL_TESTODI},
        {2, LABEL_URL},
        {3, HelpLabel},
        {4, LBL_butt1},
        {5, LBL_butt2},
        {6, LBL_butt3},
        {11, ST_flashTitle},
        {210, SB_flashBackup},
        {12, DragDropPanel1},
        {13, LBL_recent},
        {14, LBL_step_0},
        {15, LBL_step_1},
        {16, LBL_step_2},
        {17, LBL_step_3},
        {18, LBL_step_4},
        {19, LBL_step_5},
        {20, LBL_step_6},
        {21, LBL_step_7},
        {103, SB_SETTINGS1},
        {104, SB_SETTINGS2},
        {105, TimerLbox},
        {107, SB_inviaSettings},
        {95, ST_connTitle},
        {96, ST_conn1},
        {97, ST_conn2},
        {98, ST_conn3},
        {99, ST_Conn4},
        {110, SpeedButton2},
        {111, SpeedButton1},
        {256, CB_Tlist1},
        {256, CB_Tlist2},
        {257, SB_riceviSettings},
        {255, ST_ConfSettings},
        {258, LB_scegliCartella},
        {52, ST_MB_TITLE},
        {53, TabSheet5},
        {54, TabSheet6},
        {55, DragDropPanel2},
        {56, MB_step0},
        {57, MB_step0b},
        {58, MB_step1},
        {59, MB_step2},
        {60, MB_step3},
        {61, MB_step4},
        {62, MB_step4B},
        {63, MB_step5},
        {64, MB_step6},
        {65, Label3},
        {66, Label2},
        {67, SBrimuovi},
        {68, SBrinomina},
        {69, SBboot},
        {70, ST_bcautodetect},
        {73, ST_immagini},
        {76, InstallBootcarrel},
        {77, LB_MB_inserisciBC},
        {78, RemoveBootcarrel},
        {79, LB_MB_rimuoviBC},
        {80, FormatUsbStick},
        {81, MountUsbStick},
        {82, Label7},
        {209, SBbackup},
        {211, SB_imageSize},
        {252, ST_Aggiornam},
        {253, SB_checkupdate},
    };
    for (const auto& [text, control] : captions)
        SetCaption(control, GetStr(text));

    QStringList description;
    // Texts 196 to 208, both included, make the 13 lines of the description.
    for (int n = 196; n <= 208; ++n)
        description << GetStr(n);
    SetCaption(DescLabel, description.join('\n'));

    placeStepLabels();
    ResetMOUNTPOINT();
}

void TForm1::ResetMOUNTPOINT() {
    MountPoint.clear();
    ST_MBfreeSpace->clear();
    // These buttons work on a chosen device or image, so they stay disabled while MountPoint is
    // empty.
    for (QPushButton* b : {SBrimuovi, SBbackup, SB_imageSize, SBboot, SBrinomina})
        b->setEnabled(false);
    LB_img->clear();
    LB_inflash->clear();
    SetCaption(ST_immagini, GetStr(73));
}

void TForm1::AboutPanelClick() {
    // setChecked does not emit clicked, so the page has to be switched by hand in the next line.
    SB_TAB4->setChecked(true); // releases the other page selectors of the group
    PageControl1->setCurrentIndex(3);
}

void TForm1::WaitProgressShow(int captionText, int statusText, bool withLabel) {
    if (WAITform)
        WAITform->ShowProgress(GetStr(captionText), GetStr(statusText), withLabel);
}

void TForm1::WaitProgressClose() {
    if (WAITform)
        WAITform->CloseProgress();
}

QString TForm1::WaitAskName(int captionText, int statusText, const QString& proposed) {
    // Without a wait window nobody can be asked, so the proposed name is returned as if it had
    // been accepted; WaitAskDevice answers 0 in that case.
    return WAITform ? WAITform->AskName(GetStr(captionText), GetStr(statusText), proposed) : proposed;
}

int TForm1::WaitAskDevice(const QString& status) { return WAITform ? WAITform->AskDevice(status) : 0; }

void TForm1::BindLabelHandlers() {
    QObject::connect(AboutPanel, &TClickPanel::clicked, this, qb::Guarded([this] { AboutPanelClick(); }));
}
