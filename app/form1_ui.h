#pragma once

#include "shdrdrop.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <vector>

class QButtonGroup;

// A panel that reports a click (the About panel).
class TClickPanel : public QFrame {
    Q_OBJECT
  public:
    explicit TClickPanel(QWidget* parent = nullptr) : QFrame(parent) {}
  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The controls of the main window, by their given names (each also its object name). TForm1
// inherits them, so a workflow writes `IP->text()` as the form's own field. Handlers are connected
// by the areas that own them; here only a page selector shows its page and the About panel shows
// the About page.
struct Form1Controls {
    // --- the window: page selectors, pages, help line, About panel ---
    QFrame* ButtonPanel1 = nullptr;
    QToolButton* SB_Flash = nullptr;       // page 0
    QToolButton* SB_Multiboot = nullptr;   // page 1
    QToolButton* SB_configure = nullptr;   // page 2
    QToolButton* SB_TAB4 = nullptr;        // page 3 (About); not shown, chosen through AboutPanel
    QButtonGroup* PageSelectors = nullptr; // the exclusive group of the four
    QLabel* LBL_butt1 = nullptr;
    QLabel* LBL_butt2 = nullptr;
    QLabel* LBL_butt3 = nullptr;
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr; // flash
    QWidget* TabSheet2 = nullptr; // multiboot
    QWidget* TabSheet3 = nullptr; // configuration
    QWidget* TabSheet4 = nullptr; // About
    QLabel* HelpLabel = nullptr;
    TClickPanel* AboutPanel = nullptr;

    // --- flash page ---
    QLabel* ST_flashTitle = nullptr;
    QToolButton* HelpButt_flash = nullptr;
    QLabel* LB_flash = nullptr; // blue status line; blinks, keeping its place
    TDragDropPanel* DragDropPanel1 = nullptr;
    QToolButton* SB_FlashOpenImage = nullptr;
    QToolButton* SB_flashBackup = nullptr;
    QLabel* LBL_recent = nullptr;
    QListWidget* LB_recent = nullptr; // disabled while empty; drag source for DragDropPanel1
    QMenu* Popup_Recent = nullptr;    // opened by code only
    QAction* Cancella1 = nullptr;
    QAction* Aprilacartelladiorigine1 = nullptr;
    QLabel *IM_step0 = nullptr, *IM_step1 = nullptr, *IM_step2 = nullptr, *IM_step3 = nullptr;
    QLabel *IM_step4 = nullptr, *IM_step5 = nullptr, *IM_step6 = nullptr, *IM_step7 = nullptr;
    QLabel *LBL_step_0 = nullptr, *LBL_step_1 = nullptr, *LBL_step_2 = nullptr, *LBL_step_3 = nullptr;
    QLabel *LBL_step_4 = nullptr, *LBL_step_5 = nullptr, *LBL_step_6 = nullptr, *LBL_step_7 = nullptr;
    QLabel* LBL_step_0B = nullptr; // connection result, bold, green or red
    QLabel* LBL_step_2B = nullptr; // 4 pixels right of LBL_step_2 (kept by the step row's layout)
    QLabel* LBL_step_7B = nullptr; // 6 pixels right of LBL_step_7; hidden at start
    QProgressBar* PBar_percento = nullptr;
    QLabel* Lab_percento = nullptr;
    QToolButton* SB_SETTINGS1 = nullptr; // settings from the receiver; down at start
    QToolButton* SB_SETTINGS2 = nullptr; // settings from a folder
    QButtonGroup* SettingsModeGroup = nullptr;
    QFrame* settingpanel = nullptr; // hidden at start
    QLabel* LBL_settingspath = nullptr;
    QToolButton* SB_SETTINGSDIR = nullptr;
    QCheckBox* TimerLbox = nullptr;
    QCheckBox* CopiaSettingsCheckBox = nullptr;

    // --- multiboot page ---
    QLabel* ST_MB_TITLE = nullptr;
    QToolButton* HelpButt_multiboot = nullptr;
    QLabel* IM_usbpen = nullptr;
    QLabel* IM_hdd = nullptr;
    QToolButton* MB_RefreshSB = nullptr; // flat, over the two device pictures
    QLabel* Refresh = nullptr;           // hidden; holds the refresh picture for MB_RefreshSB
    QLabel* ST_bcautodetect = nullptr;
    QLabel* ST_immagini = nullptr;
    QLabel* ST_MBfreeSpace = nullptr;
    QLabel* Label3 = nullptr;          // heading of LB_inflash
    QLabel* Label2 = nullptr;          // heading of LB_img
    QListWidget* LB_inflash = nullptr; // one line: the flash entry
    QListWidget* LB_img = nullptr;     // line k: multiboot image folder k
    QLabel* Image3 = nullptr;          // hidden; running-image marker
    QLabel* Image4 = nullptr;          // hidden; boot-entry marker
    QPushButton* SBrimuovi = nullptr;
    QPushButton* SBrinomina = nullptr;
    QPushButton* SBboot = nullptr;
    QPushButton* SB_imageSize = nullptr;
    QPushButton* SBbackup = nullptr;
    QTabWidget* PageControl2 = nullptr;
    QWidget* TabSheet5 = nullptr; // install
    QWidget* TabSheet6 = nullptr; // plugin and USB stick
    // install page
    TDragDropPanel* DragDropPanel2 = nullptr;
    QToolButton* SB_MBopenImage = nullptr;
    QLabel *MB_step0 = nullptr, *MB_step0b = nullptr, *MB_step1 = nullptr, *MB_step2 = nullptr;
    QLabel *MB_step3 = nullptr, *MB_step4 = nullptr;
    QLabel *MB_img0 = nullptr, *MB_img0b = nullptr, *MB_img1 = nullptr, *MB_img2 = nullptr;
    QLabel *MB_img3 = nullptr, *MB_img4 = nullptr;
    QCheckBox* MB_chkboxCOPY = nullptr; // its caption is MB_step4B
    QLabel* MB_step4B = nullptr;
    QCheckBox* MB_chkbox5 = nullptr; // its caption is MB_step5
    QLabel* MB_step5 = nullptr;
    QCheckBox* MB_chkbox6 = nullptr; // its caption is MB_step6
    QLabel* MB_step6 = nullptr;
    QProgressBar* MB_PBar_percento = nullptr; // vertical
    QLabel* MB_LB_percento = nullptr;
    QLabel* LBL_MB_transf = nullptr; // 4 pixels right of MB_step1 (kept by the step row's layout)
    QLabel* ST_mbinstall = nullptr;  // blinking status line, keeping its place
    // plugin and USB stick page
    QPushButton* InstallBootcarrel = nullptr;
    QLabel* LB_MB_inserisciBC = nullptr;
    QPushButton* RemoveBootcarrel = nullptr;
    QLabel* LB_MB_rimuoviBC = nullptr;
    QLabel* Label7 = nullptr; // heading of the USB stick buttons
    QPushButton* FormatUsbStick = nullptr;
    QPushButton* MountUsbStick = nullptr;

    // --- configuration page ---
    QToolButton* HelpButt_config = nullptr;
    QLabel* ST_connTitle = nullptr;
    QLabel* ST_conn1 = nullptr; // label of IP
    QLabel* ST_conn2 = nullptr; // label of Login
    QLabel* ST_conn3 = nullptr; // label of Password
    QLabel* ST_Conn4 = nullptr; // label of LinguaComboBox
    QLineEdit* IP = nullptr;
    QLineEdit* Login = nullptr;
    QLineEdit* Password = nullptr; // masked
    QComboBox* LinguaComboBox = nullptr;
    QLabel* LABEL_TESTODI = nullptr;
    QLabel* LABEL_URL = nullptr;         // link label
    QPushButton* SpeedButton2 = nullptr; // soft restart
    QPushButton* SpeedButton1 = nullptr; // hard reboot
    QLabel* ST_ConfSettings = nullptr;
    QToolButton* SB_ScegliSettings = nullptr;
    QLabel* LB_scegliCartella = nullptr;
    QLabel* LB_cartellaSettings = nullptr;
    QPushButton* SB_inviaSettings = nullptr;
    QCheckBox* CB_Tlist1 = nullptr;
    QPushButton* SB_riceviSettings = nullptr;
    QCheckBox* CB_Tlist2 = nullptr;
    QLabel* ST_Aggiornam = nullptr;
    QPushButton* SB_checkupdate = nullptr;

    // --- About page ---
    QLabel* IMAGE_tline = nullptr; // the maker's logo
    QLabel* StaticText7 = nullptr; // the maker's name on the side panel
    QLabel* StaticText1 = nullptr; // link to the maker's home page
    QLabel* Image2 = nullptr;      // the publisher's logo
    QLabel* Label1 = nullptr;      // the maker's contact address
    QLabel* Image1 = nullptr;      // mail picture beside Label1
    QLabel* ST_version = nullptr;
    QLabel* DescLabel = nullptr;

    // --- components ---
    std::array<QPixmap, 3> ImageList1; // step icons: 0 running, 1 done, 2 failed
    QTimer* Timer1 = nullptr;          // 1000 ms, off
    QTimer* flashtimer = nullptr;      // 500 ms, off
    QTimer* MbImagesTimer = nullptr;   // 250 ms, off
    QTimer* MBFlashTimer = nullptr;    // 500 ms, off
    QTimer* TaroccoTimer1 = nullptr;   // 880 ms, off

    void setupControls(QMainWindow* form);

    // Shows step icon index (0 running, 1 done, 2 failed) in a 16 x 16 step image, at once.
    void setImageBitmap(QLabel* image, int index);
    // Takes the picture away (the step has not begun).
    void clearImageBitmap(QLabel* image);

    // The pages' extra labels follow their step labels through the rows' layouts; after a change of
    // text or font this settles the rows at once instead of at the next event.
    void placeStepLabels();

    // The flash page's step labels and images in step order, and the install page's.
    std::array<QLabel*, 8> flashStepLabels() const;
    std::array<QLabel*, 8> flashStepImages() const;
    std::array<QLabel*, 6> installStepLabels() const;
    std::array<QLabel*, 6> installStepImages() const;
    // What the user watches during an operation, while the window is disabled: the step lists, the
    // progress bars and percentages, the transfer sizes and the status lines.
    std::vector<QWidget*> progressDisplays() const;
};

// Sets the caption of a control whose text is a language text or outside text: labels never read
// it as markup, and a "&" in a button's caption stays a "&" instead of marking a shortcut.
void SetCaption(QWidget* control, const QString& text);
// The caption as the user sees it (the inverse of SetCaption), for labels, buttons, check boxes,
// drop panels and the pages of a tab control.
QString CaptionOf(const QWidget* control);

// Sets a label's font to bold or plain, and colour, as the step lists and the status lines do.
void SetLabelStyle(QLabel* label, bool bold, bool italic = false, const QColor& colour = QColor());
