// The main window's controls: each named control is there, of its kind, on its page, in the state
// the workflows expect at start; the captions follow the language texts.
#include "main.h"

#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QMouseEvent>
#include <QSet>

#include <memory>
#include <vector>

namespace {

// A synthetic locale: text n reads prefix + n.
void SetTexts(TForm1* f, const QString& prefix) {
    // Every number gets a text that names it, so a caption wired to the wrong number shows up as,
    // say, T15 where T14 is expected.
    for (int n = 0; n < qb::kLocaleTextCount; ++n)
        f->Texts.setText(uint16_t(n), prefix + QString::number(n));
}

// Each test gets a new form. The responder is in place before the form is made, so that a box
// raised during construction is already answered, and Form1 points at the form for code that
// reaches it through the global.
struct FormFixture : ::testing::Test {
    qb::ScriptedResponder answers; // no box of the program may wait for a user
    std::unique_ptr<TForm1> form;
    TForm1* f = nullptr;
    void SetUp() override {
        qb::UiHost::setResponder(&answers);
        form = std::make_unique<TForm1>();
        f = form.get();
        f->Shown = true; // the controls as made, without the start-up sequence of a first show
        Form1 = f;
    }
    // The reverse of SetUp: the global is cleared before the form dies, so nothing finds a
    // half-destroyed window through it, and the responder stays until the form's destructor has
    // run.
    void TearDown() override {
        Form1 = nullptr;
        form.reset();
        qb::UiHost::setResponder(nullptr);
    }
};

// The page (or the window's own frame) that holds o.
QString PageOf(const QObject* o) {
    static const QSet<QString> pages = {"TabSheet1", "TabSheet2", "TabSheet3",   "TabSheet4",
                                        "TabSheet5", "TabSheet6", "ButtonPanel1"};
    // The walk starts at the parent, so a page reports what holds it and not itself: TabSheet5
    // gives TabSheet2. The nearest page wins: DragDropPanel2 gives TabSheet5, although TabSheet2
    // lies further up.
    for (const QObject* p = o->parent(); p; p = p->parent()) {
        if (pages.contains(p->objectName())) return p->objectName();
        // The window is known by its type, so its own object name does not matter. An object with
        // no page and no main window above it gives an empty string, which matches no row of the
        // table.
        if (qobject_cast<const QMainWindow*>(p)) return "Form1";
    }
    return QString();
}

// One expected row. The member is a plain QObject so that timers, menus and actions fit beside
// widgets. The kind is the exact class name from the meta-object, not a base class: a
// TDragDropPanel listed under its base would fail.
struct Control {
    const char* name;
    QObject* member;
    const char* kind;
    const char* page;
};

// Built from a live form on each call, because the member pointers exist only once the form has
// made its controls. A new control needs its object name, its member, its class and its nearest
// page here.
std::vector<Control> Controls(TForm1* f) {
    return {
        // the window
        {"ButtonPanel1", f->ButtonPanel1, "QFrame", "Form1"},
        {"SB_Flash", f->SB_Flash, "QToolButton", "ButtonPanel1"},
        {"SB_Multiboot", f->SB_Multiboot, "QToolButton", "ButtonPanel1"},
        {"SB_configure", f->SB_configure, "QToolButton", "ButtonPanel1"},
        {"SB_TAB4", f->SB_TAB4, "QToolButton", "ButtonPanel1"},
        {"LBL_butt1", f->LBL_butt1, "QLabel", "ButtonPanel1"},
        {"LBL_butt2", f->LBL_butt2, "QLabel", "ButtonPanel1"},
        {"LBL_butt3", f->LBL_butt3, "QLabel", "ButtonPanel1"},
        {"PageControl1", f->PageControl1, "QStackedWidget", "Form1"},
        {"TabSheet1", f->TabSheet1, "QWidget", "Form1"},
        {"TabSheet2", f->TabSheet2, "QWidget", "Form1"},
        {"TabSheet3", f->TabSheet3, "QWidget", "Form1"},
        {"TabSheet4", f->TabSheet4, "QWidget", "Form1"},
        {"HelpLabel", f->HelpLabel, "QLabel", "Form1"},
        {"AboutPanel", f->AboutPanel, "TClickPanel", "Form1"},
        {"Timer1", f->Timer1, "QTimer", "Form1"},
        {"flashtimer", f->flashtimer, "QTimer", "Form1"},
        {"MbImagesTimer", f->MbImagesTimer, "QTimer", "Form1"},
        {"MBFlashTimer", f->MBFlashTimer, "QTimer", "Form1"},
        {"TaroccoTimer1", f->TaroccoTimer1, "QTimer", "Form1"},
        // flash page
        {"ST_flashTitle", f->ST_flashTitle, "QLabel", "TabSheet1"},
        {"HelpButt_flash", f->HelpButt_flash, "QToolButton", "TabSheet1"},
        {"LB_flash", f->LB_flash, "QLabel", "TabSheet1"},
        {"DragDropPanel1", f->DragDropPanel1, "TDragDropPanel", "TabSheet1"},
        {"SB_FlashOpenImage", f->SB_FlashOpenImage, "QToolButton", "TabSheet1"},
        {"SB_flashBackup", f->SB_flashBackup, "QToolButton", "TabSheet1"},
        {"LBL_recent", f->LBL_recent, "QLabel", "TabSheet1"},
        {"LB_recent", f->LB_recent, "QListWidget", "TabSheet1"},
        {"Popup_Recent", f->Popup_Recent, "QMenu", "TabSheet1"},
        {"Cancella1", f->Cancella1, "QAction", "TabSheet1"},
        {"Aprilacartelladiorigine1", f->Aprilacartelladiorigine1, "QAction", "TabSheet1"},
        {"IM_step0", f->IM_step0, "QLabel", "TabSheet1"},
        {"IM_step1", f->IM_step1, "QLabel", "TabSheet1"},
        {"IM_step2", f->IM_step2, "QLabel", "TabSheet1"},
        {"IM_step3", f->IM_step3, "QLabel", "TabSheet1"},
        {"IM_step4", f->IM_step4, "QLabel", "TabSheet1"},
        {"IM_step5", f->IM_step5, "QLabel", "TabSheet1"},
        {"IM_step6", f->IM_step6, "QLabel", "TabSheet1"},
        {"IM_step7", f->IM_step7, "QLabel", "TabSheet1"},
        {"LBL_step_0", f->LBL_step_0, "QLabel", "TabSheet1"},
        {"LBL_step_1", f->LBL_step_1, "QLabel", "TabSheet1"},
        {"LBL_step_2", f->LBL_step_2, "QLabel", "TabSheet1"},
        {"LBL_step_3", f->LBL_step_3, "QLabel", "TabSheet1"},
        {"LBL_step_4", f->LBL_step_4, "QLabel", "TabSheet1"},
        {"LBL_step_5", f->LBL_step_5, "QLabel", "TabSheet1"},
        {"LBL_step_6", f->LBL_step_6, "QLabel", "TabSheet1"},
        {"LBL_step_7", f->LBL_step_7, "QLabel", "TabSheet1"},
        {"LBL_step_0B", f->LBL_step_0B, "QLabel", "TabSheet1"},
        {"LBL_step_2B", f->LBL_step_2B, "QLabel", "TabSheet1"},
        {"LBL_step_7B", f->LBL_step_7B, "QLabel", "TabSheet1"},
        {"PBar_percento", f->PBar_percento, "QProgressBar", "TabSheet1"},
        {"Lab_percento", f->Lab_percento, "QLabel", "TabSheet1"},
        {"SB_SETTINGS1", f->SB_SETTINGS1, "QToolButton", "TabSheet1"},
        {"SB_SETTINGS2", f->SB_SETTINGS2, "QToolButton", "TabSheet1"},
        {"settingpanel", f->settingpanel, "QFrame", "TabSheet1"},
        {"LBL_settingspath", f->LBL_settingspath, "QLabel", "TabSheet1"},
        {"SB_SETTINGSDIR", f->SB_SETTINGSDIR, "QToolButton", "TabSheet1"},
        {"TimerLbox", f->TimerLbox, "QCheckBox", "TabSheet1"},
        {"CopiaSettingsCheckBox", f->CopiaSettingsCheckBox, "QCheckBox", "TabSheet1"},
        // multiboot page
        {"ST_MB_TITLE", f->ST_MB_TITLE, "QLabel", "TabSheet2"},
        {"HelpButt_multiboot", f->HelpButt_multiboot, "QToolButton", "TabSheet2"},
        {"IM_usbpen", f->IM_usbpen, "QLabel", "TabSheet2"},
        {"IM_hdd", f->IM_hdd, "QLabel", "TabSheet2"},
        {"MB_RefreshSB", f->MB_RefreshSB, "QToolButton", "TabSheet2"},
        {"Refresh", f->Refresh, "QLabel", "TabSheet2"},
        {"ST_bcautodetect", f->ST_bcautodetect, "QLabel", "TabSheet2"},
        {"ST_immagini", f->ST_immagini, "QLabel", "TabSheet2"},
        {"ST_MBfreeSpace", f->ST_MBfreeSpace, "QLabel", "TabSheet2"},
        {"Label3", f->Label3, "QLabel", "TabSheet2"},
        {"Label2", f->Label2, "QLabel", "TabSheet2"},
        {"LB_inflash", f->LB_inflash, "QListWidget", "TabSheet2"},
        {"LB_img", f->LB_img, "QListWidget", "TabSheet2"},
        {"Image3", f->Image3, "QLabel", "TabSheet2"},
        {"Image4", f->Image4, "QLabel", "TabSheet2"},
        {"SBrimuovi", f->SBrimuovi, "QPushButton", "TabSheet2"},
        {"SBrinomina", f->SBrinomina, "QPushButton", "TabSheet2"},
        {"SBboot", f->SBboot, "QPushButton", "TabSheet2"},
        {"SB_imageSize", f->SB_imageSize, "QPushButton", "TabSheet2"},
        {"SBbackup", f->SBbackup, "QPushButton", "TabSheet2"},
        {"PageControl2", f->PageControl2, "QTabWidget", "TabSheet2"},
        {"TabSheet5", f->TabSheet5, "QWidget", "TabSheet2"},
        {"TabSheet6", f->TabSheet6, "QWidget", "TabSheet2"},
        {"DragDropPanel2", f->DragDropPanel2, "TDragDropPanel", "TabSheet5"},
        {"SB_MBopenImage", f->SB_MBopenImage, "QToolButton", "TabSheet5"},
        {"MB_step0", f->MB_step0, "QLabel", "TabSheet5"},
        {"MB_step0b", f->MB_step0b, "QLabel", "TabSheet5"},
        {"MB_step1", f->MB_step1, "QLabel", "TabSheet5"},
        {"MB_step2", f->MB_step2, "QLabel", "TabSheet5"},
        {"MB_step3", f->MB_step3, "QLabel", "TabSheet5"},
        {"MB_step4", f->MB_step4, "QLabel", "TabSheet5"},
        {"MB_img0", f->MB_img0, "QLabel", "TabSheet5"},
        {"MB_img0b", f->MB_img0b, "QLabel", "TabSheet5"},
        {"MB_img1", f->MB_img1, "QLabel", "TabSheet5"},
        {"MB_img2", f->MB_img2, "QLabel", "TabSheet5"},
        {"MB_img3", f->MB_img3, "QLabel", "TabSheet5"},
        {"MB_img4", f->MB_img4, "QLabel", "TabSheet5"},
        {"MB_chkboxCOPY", f->MB_chkboxCOPY, "QCheckBox", "TabSheet5"},
        {"MB_step4B", f->MB_step4B, "QLabel", "TabSheet5"},
        {"MB_chkbox5", f->MB_chkbox5, "QCheckBox", "TabSheet5"},
        {"MB_step5", f->MB_step5, "QLabel", "TabSheet5"},
        {"MB_chkbox6", f->MB_chkbox6, "QCheckBox", "TabSheet5"},
        {"MB_step6", f->MB_step6, "QLabel", "TabSheet5"},
        {"MB_PBar_percento", f->MB_PBar_percento, "QProgressBar", "TabSheet5"},
        {"MB_LB_percento", f->MB_LB_percento, "QLabel", "TabSheet5"},
        {"LBL_MB_transf", f->LBL_MB_transf, "QLabel", "TabSheet5"},
        {"ST_mbinstall", f->ST_mbinstall, "QLabel", "TabSheet5"},
        {"InstallBootcarrel", f->InstallBootcarrel, "QPushButton", "TabSheet6"},
        {"LB_MB_inserisciBC", f->LB_MB_inserisciBC, "QLabel", "TabSheet6"},
        {"RemoveBootcarrel", f->RemoveBootcarrel, "QPushButton", "TabSheet6"},
        {"LB_MB_rimuoviBC", f->LB_MB_rimuoviBC, "QLabel", "TabSheet6"},
        {"Label7", f->Label7, "QLabel", "TabSheet6"},
        {"FormatUsbStick", f->FormatUsbStick, "QPushButton", "TabSheet6"},
        {"MountUsbStick", f->MountUsbStick, "QPushButton", "TabSheet6"},
        // configuration page
        {"HelpButt_config", f->HelpButt_config, "QToolButton", "TabSheet3"},
        {"ST_connTitle", f->ST_connTitle, "QLabel", "TabSheet3"},
        {"ST_conn1", f->ST_conn1, "QLabel", "TabSheet3"},
        {"ST_conn2", f->ST_conn2, "QLabel", "TabSheet3"},
        {"ST_conn3", f->ST_conn3, "QLabel", "TabSheet3"},
        {"ST_Conn4", f->ST_Conn4, "QLabel", "TabSheet3"},
        {"IP", f->IP, "QLineEdit", "TabSheet3"},
        {"Login", f->Login, "QLineEdit", "TabSheet3"},
        {"Password", f->Password, "QLineEdit", "TabSheet3"},
        {"LinguaComboBox", f->LinguaComboBox, "QComboBox", "TabSheet3"},
        {"LABEL_TESTODI", f->LABEL_TESTODI, "QLabel", "TabSheet3"},
        {"LABEL_URL", f->LABEL_URL, "QLabel", "TabSheet3"},
        {"SpeedButton2", f->SpeedButton2, "QPushButton", "TabSheet3"},
        {"SpeedButton1", f->SpeedButton1, "QPushButton", "TabSheet3"},
        {"ST_ConfSettings", f->ST_ConfSettings, "QLabel", "TabSheet3"},
        {"SB_ScegliSettings", f->SB_ScegliSettings, "QToolButton", "TabSheet3"},
        {"LB_scegliCartella", f->LB_scegliCartella, "QLabel", "TabSheet3"},
        {"LB_cartellaSettings", f->LB_cartellaSettings, "QLabel", "TabSheet3"},
        {"SB_inviaSettings", f->SB_inviaSettings, "QPushButton", "TabSheet3"},
        {"CB_Tlist1", f->CB_Tlist1, "QCheckBox", "TabSheet3"},
        {"SB_riceviSettings", f->SB_riceviSettings, "QPushButton", "TabSheet3"},
        {"CB_Tlist2", f->CB_Tlist2, "QCheckBox", "TabSheet3"},
        {"ST_Aggiornam", f->ST_Aggiornam, "QLabel", "TabSheet3"},
        {"SB_checkupdate", f->SB_checkupdate, "QPushButton", "TabSheet3"},
        // About page
        {"IMAGE_tline", f->IMAGE_tline, "QLabel", "TabSheet4"},
        {"StaticText7", f->StaticText7, "QLabel", "TabSheet4"},
        {"StaticText1", f->StaticText1, "QLabel", "TabSheet4"},
        {"Image2", f->Image2, "QLabel", "TabSheet4"},
        {"Label1", f->Label1, "QLabel", "TabSheet4"},
        {"Image1", f->Image1, "QLabel", "TabSheet4"},
        {"ST_version", f->ST_version, "QLabel", "TabSheet4"},
        {"DescLabel", f->DescLabel, "QLabel", "TabSheet4"},
    };
}

// The captions that come from language texts, with their text numbers.
const std::vector<std::pair<const char*, int>> kCaptions = {
    {"LABEL_TESTODI", 1},
    {"LABEL_URL", 2},
    {"HelpLabel", 3},
    {"LBL_butt1", 4},
    {"LBL_butt2", 5},
    {"LBL_butt3", 6},
    {"ST_flashTitle", 11},
    {"SB_flashBackup", 210},
    {"DragDropPanel1", 12},
    {"LBL_recent", 13},
    {"LBL_step_0", 14},
    {"LBL_step_1", 15},
    {"LBL_step_2", 16},
    {"LBL_step_3", 17},
    {"LBL_step_4", 18},
    {"LBL_step_5", 19},
    {"LBL_step_6", 20},
    {"LBL_step_7", 21},
    {"SB_SETTINGS1", 103},
    {"SB_SETTINGS2", 104},
    {"TimerLbox", 105},
    {"SB_inviaSettings", 107},
    {"ST_connTitle", 95},
    {"ST_conn1", 96},
    {"ST_conn2", 97},
    {"ST_conn3", 98},
    {"ST_Conn4", 99},
    {"SpeedButton2", 110},
    {"SpeedButton1", 111},
    {"CB_Tlist1", 256},
    {"CB_Tlist2", 256},
    {"SB_riceviSettings", 257},
    {"ST_ConfSettings", 255},
    {"LB_scegliCartella", 258},
    {"ST_MB_TITLE", 52},
    {"TabSheet5", 53},
    {"TabSheet6", 54},
    {"DragDropPanel2", 55},
    {"MB_step0", 56},
    {"MB_step0b", 57},
    {"MB_step1", 58},
    {"MB_step2", 59},
    {"MB_step3", 60},
    {"MB_step4", 61},
    {"MB_step4B", 62},
    {"MB_step5", 63},
    {"MB_step6", 64},
    {"Label3", 65},
    {"Label2", 66},
    {"SBrimuovi", 67},
    {"SBrinomina", 68},
    {"SBboot", 69},
    {"ST_bcautodetect", 70},
    {"ST_immagini", 73},
    {"InstallBootcarrel", 76},
    {"LB_MB_inserisciBC", 77},
    {"RemoveBootcarrel", 78},
    {"LB_MB_rimuoviBC", 79},
    {"FormatUsbStick", 80},
    {"MountUsbStick", 81},
    {"Label7", 82},
    {"SBbackup", 209},
    {"SB_imageSize", 211},
    {"ST_Aggiornam", 252},
    {"SB_checkupdate", 253},
};

// Searches the whole tree below the form and gives null when no widget has the name. Timers and
// actions are not widgets, so they are not found this way.
QWidget* Named(TForm1* f, const char* name) {
    return f->findChild<QWidget*>(QString::fromLatin1(name));
}

// Checks the whole caption table against texts made by SetTexts with the same prefix.
// INIT_TEXT_LABELS must have run after those texts were set. A missing widget ends only this
// helper, not the calling test, and skips the description check below.
void ExpectCaptions(TForm1* f, const QString& prefix) {
    for (const auto& [name, n] : kCaptions) {
        QWidget* w = Named(f, name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(CaptionOf(w), prefix + QString::number(n)) << name;
    }
    QStringList description;
    // The description is one label filled from thirteen texts, 196 to 208 inclusive, one to a
    // line: with prefix T it begins with T196 and ends with T208, with no line break after it.
    for (int n = 196; n <= 208; ++n)
        description << prefix + QString::number(n);
    EXPECT_EQ(f->DescLabel->text(), description.join('\n'));
}

} // namespace

TEST_F(FormFixture, EveryNamedControlIsThereOfItsKindOnItsPage) {
    for (const Control& c : Controls(f)) {
        SCOPED_TRACE(c.name);
        // A null member has to stop the test here, since the checks below go through the pointer.
        ASSERT_NE(c.member, nullptr);
        // The search is recursive and takes any QObject, so a second object with the same name on
        // another page is caught too. That matters because findChild would quietly return just one
        // of them.
        const QList<QObject*> found = f->findChildren<QObject*>(QString::fromLatin1(c.name));
        ASSERT_EQ(found.size(), 1) << "exactly one object of that name";
        // The named object and the member must be the same one; otherwise code that uses the
        // member and code that looks up the name would work on different controls.
        EXPECT_EQ(found.first(), c.member);
        EXPECT_STREQ(c.member->metaObject()->className(), c.kind);
        EXPECT_EQ(PageOf(c.member), QString::fromLatin1(c.page));
    }
}

TEST_F(FormFixture, StartStateOfTheControls) {
    // the window opens on the About page, its selector down and alone in its group
    EXPECT_EQ(f->PageControl1->currentIndex(), 3);
    // Checked beside the index so that a change in page order cannot pass unnoticed: page 3 has to
    // be TabSheet4 itself.
    EXPECT_EQ(f->PageControl1->currentWidget(), f->TabSheet4);
    EXPECT_TRUE(f->SB_TAB4->isChecked());
    for (QToolButton* b : {f->SB_Flash, f->SB_Multiboot, f->SB_configure}) {
        EXPECT_TRUE(b->isCheckable());
        EXPECT_FALSE(b->isChecked());
    }
    // Checking one button of an exclusive group releases the one that was down. This leaves
    // SB_Multiboot down for the rest of the test, so checks on the selectors' start state belong
    // above this line.
    f->SB_Multiboot->setChecked(true);
    EXPECT_FALSE(f->SB_TAB4->isChecked()) << "page selectors are one exclusive group";

    // flash page
    EXPECT_FALSE(f->LB_recent->isEnabled());
    EXPECT_EQ(f->LB_recent->count(), 0);
    EXPECT_TRUE(f->LB_recent->dragEnabled());
    // The form has not been shown, so isVisible would be false for every control. isVisibleTo asks
    // whether the control would appear if the page did, which is false only for something hidden
    // on its own account or inside a hidden parent.
    EXPECT_FALSE(f->LBL_step_7B->isVisibleTo(f->TabSheet1));
    EXPECT_FALSE(f->settingpanel->isVisibleTo(f->TabSheet1));
    EXPECT_TRUE(f->TimerLbox->isChecked());
    EXPECT_TRUE(f->CopiaSettingsCheckBox->isChecked());
    EXPECT_TRUE(f->CopiaSettingsCheckBox->text().isEmpty());
    EXPECT_TRUE(f->SB_SETTINGS1->isCheckable() && f->SB_SETTINGS1->isChecked());
    EXPECT_TRUE(f->SB_SETTINGS2->isCheckable());
    EXPECT_FALSE(f->SB_SETTINGS2->isChecked());
    // As with the page selectors, this changes the form: from here on SB_SETTINGS2 is the one that
    // is down.
    f->SB_SETTINGS2->setChecked(true);
    EXPECT_FALSE(f->SB_SETTINGS1->isChecked()) << "the two settings modes are one exclusive group";
    EXPECT_TRUE(f->DragDropPanel1->Active());
    EXPECT_TRUE(f->DragDropPanel2->Active());
    EXPECT_EQ(f->Cancella1->text(), "Rimuovi dalla lista");
    EXPECT_EQ(f->Aprilacartelladiorigine1->text(), "Apri la cartella di origine");
    // The 0 to 100 range lets a percentage be set as it is, without scaling.
    for (QProgressBar* bar : {f->PBar_percento, f->MB_PBar_percento}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
    }
    EXPECT_EQ(f->PBar_percento->orientation(), Qt::Horizontal);
    EXPECT_EQ(f->MB_PBar_percento->orientation(), Qt::Vertical);

    // multiboot page: nothing known, nothing to work on
    for (QPushButton* b : {f->SBrimuovi, f->SBrinomina, f->SBboot, f->SB_imageSize, f->SBbackup})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // These three exist from the start but are hidden. Image3 and Image4 already carry their
    // pictures, as checked below, so showing them later takes no loading.
    for (QLabel* hidden : {f->Refresh, f->Image3, f->Image4})
        EXPECT_FALSE(hidden->isVisibleTo(f->TabSheet2)) << hidden->objectName().toStdString();
    EXPECT_EQ(f->Image3->size(), QSize(13, 13));
    EXPECT_EQ(f->Image4->size(), QSize(13, 13));
    EXPECT_FALSE(f->Image3->pixmap().isNull());
    EXPECT_FALSE(f->Image4->pixmap().isNull());
    EXPECT_EQ(f->MB_RefreshSB->toolTip(), "REFRESH");
    EXPECT_TRUE(f->MB_RefreshSB->autoRaise());
    // The tab order matters to code that picks a tab by number: 0 is TabSheet5, 1 is TabSheet6.
    EXPECT_EQ(f->PageControl2->indexOf(f->TabSheet5), 0);
    EXPECT_EQ(f->PageControl2->indexOf(f->TabSheet6), 1);
    EXPECT_TRUE(f->MB_chkboxCOPY->isChecked());
    EXPECT_TRUE(f->MB_chkbox5->isChecked());
    EXPECT_FALSE(f->MB_chkbox6->isChecked());

    // configuration page
    EXPECT_EQ(f->Password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(f->CB_Tlist1->isChecked());
    EXPECT_TRUE(f->CB_Tlist2->isChecked());
    EXPECT_FALSE(f->SB_inviaSettings->isEnabled());
    for (QToolButton* help : {f->HelpButt_flash, f->HelpButt_multiboot, f->HelpButt_config}) {
        EXPECT_EQ(help->toolTip(), "HELP!");
        EXPECT_EQ(help->cursor().shape(), Qt::WhatsThisCursor);
    }

    // About page
    EXPECT_EQ(f->StaticText7->text(), "Tessaline Software");
    EXPECT_EQ(f->StaticText1->text(), "Go to Tessaline home page");
    for (QLabel* l : {f->IMAGE_tline, f->StaticText7, f->StaticText1})
        EXPECT_EQ(l->toolTip(), "Tessaline homepage");
    EXPECT_EQ(f->Label1->toolTip(), "write to Tessaline");

    // timers: their intervals, all off
    const std::pair<QTimer*, int> timers[] = {{f->Timer1, 1000},
                                              {f->flashtimer, 500},
                                              {f->MbImagesTimer, 250},
                                              {f->MBFlashTimer, 500},
                                              {f->TaroccoTimer1, 880}};
    // A stopped QTimer keeps its interval, so the values can be read before anything starts it.
    // The check that it is off matters as much: a timer already running would fire as soon as
    // events are processed.
    for (auto [t, ms] : timers) {
        EXPECT_EQ(t->interval(), ms) << t->objectName().toStdString();
        EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
    }
}

TEST_F(FormFixture, StepIconsShowTheirPictureAndClear) {
    // The two groups are the step icons of the flash page and those of the multiboot install tab.
    // Both must start empty, because an icon left over would look like a step already begun.
    const auto images = f->flashStepImages();
    const auto install = f->installStepImages();
    for (QLabel* im : images)
        EXPECT_TRUE(im->pixmap().isNull()) << "no step icon before a step begins";
    for (QLabel* im : install)
        EXPECT_TRUE(im->pixmap().isNull());
    for (QLabel* im : images)
        EXPECT_EQ(im->size(), QSize(16, 16));

    // the three pictures differ from one another
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            EXPECT_NE(f->ImageList1[a].toImage(), f->ImageList1[b].toImage());
    // The pictures were just shown to differ, so a match with picture i cannot be a match with
    // another one by chance. One label from each page is tried with all three. The pixmaps are
    // compared as images because QPixmap has no comparison of its own.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f->ImageList1[i].size(), QSize(16, 16));
        f->setImageBitmap(f->IM_step3, i);
        EXPECT_EQ(f->IM_step3->pixmap().toImage(), f->ImageList1[i].toImage()) << i;
        f->setImageBitmap(f->MB_img0b, i);
        EXPECT_EQ(f->MB_img0b->pixmap().toImage(), f->ImageList1[i].toImage()) << i;
    }
    f->setImageBitmap(f->IM_step3, 7); // no such picture: the last one stays
    // The loop ended with i = 2, so picture 2 is what the label still shows. Valid numbers are 0
    // to 2; others leave the label as it was and do not clear it.
    EXPECT_EQ(f->IM_step3->pixmap().toImage(), f->ImageList1[2].toImage());
    f->clearImageBitmap(f->IM_step3);
    EXPECT_TRUE(f->IM_step3->pixmap().isNull());
}

TEST_F(FormFixture, ExtraLabelsFollowTheirStepLabels) {
    SetTexts(f, "T");
    f->INIT_TEXT_LABELS();
    // The window is shown and the flash page brought up before anything is measured, so that its
    // labels get real positions and sizes from the layout.
    f->show();
    f->PageControl1->setCurrentIndex(0);
    // This label starts hidden, so it is switched on before its place is checked.
    f->LBL_step_7B->setVisible(true);
    f->LBL_step_2B->setText("(1,234 bytes)");
    f->LBL_MB_transf->setText("(12 Kb)");
    // Lets the pending show and layout events run, so the first round starts from a settled
    // window.
    QApplication::processEvents();
    // Bold comes first and goes with the longer text, so the second round has to shrink the
    // labels. Extra labels that only ever moved right would pass the first round and fail the
    // second.
    for (bool bold : {true, false}) {
        SetLabelStyle(f->LBL_step_2, bold);
        SetLabelStyle(f->LBL_step_7, bold);
        SetLabelStyle(f->MB_step1, bold);
        f->LBL_step_7->setText(bold ? "a much longer step text than before" : "short");
        // The extra labels are placed by this call, after both style and text have changed, since
        // each of them alters the width of the step label.
        f->placeStepLabels();
        // The extra label starts 4 pixels after the right edge of its step label: a step label at
        // x = 20 that is 100 wide puts it at 124. The gap is 6 for LBL_step_7B and again 4 for
        // LBL_MB_transf.
        EXPECT_EQ(f->LBL_step_2B->x(), f->LBL_step_2->x() + f->LBL_step_2->width() + 4);
        EXPECT_EQ(f->LBL_step_7B->x(), f->LBL_step_7->x() + f->LBL_step_7->width() + 6);
        // Without this a label could keep a fixed, wide box; the sums above would still hold, yet
        // the extra text would stand far away from the words it follows.
        EXPECT_EQ(f->LBL_step_2->width(), f->LBL_step_2->sizeHint().width()) << "the label sizes to its text";
        EXPECT_EQ(f->LBL_MB_transf->x(), f->MB_step1->x() + f->MB_step1->width() + 4);
    }
}

TEST_F(FormFixture, CaptionsShowTheirLanguageTexts) {
    // A caption added to the table changes this count and the one for the distinct names below;
    // both have to be raised together.
    ASSERT_EQ(kCaptions.size(), 65u);
    SetTexts(f, "T");
    f->INIT_TEXT_LABELS();
    ExpectCaptions(f, "T");
    // every control of the table is a caption the form sets, none counted twice
    QSet<QString> names;
    // The set drops repeated names, so 65 left over means no control is listed twice. Text numbers
    // may repeat: CB_Tlist1 and CB_Tlist2 both show text 256.
    for (const auto& c : kCaptions)
        names.insert(c.first);
    EXPECT_EQ(names.size(), 65);
    // Read from the tab bar itself, so that the text is known to reach the tab the user sees.
    EXPECT_EQ(f->PageControl2->tabText(0), "T53");
}

TEST_F(FormFixture, CaptionsAreShownAsTheyAreWritten) {
    // a language text is never markup or a shortcut: "&" and "<b>" show as written
    SetTexts(f, "T");
    // The three special texts replace T67, T52 and T53. They must come after SetTexts, which would
    // overwrite them, and before INIT_TEXT_LABELS, which puts them on the controls.
    f->Texts.setText(67, "Save & go");
    f->Texts.setText(52, "<b>bold?</b>");
    f->Texts.setText(53, "Install & run");
    f->INIT_TEXT_LABELS();
    EXPECT_EQ(CaptionOf(f->SBrimuovi), "Save & go");
    // On a button a single "&" marks a shortcut key and is not drawn, so it is stored doubled.
    // CaptionOf undoes the doubling, which is why the line above sees just one.
    EXPECT_EQ(f->SBrimuovi->text(), "Save && go");
    EXPECT_EQ(CaptionOf(f->ST_MB_TITLE), "<b>bold?</b>");
    // By default a QLabel guesses the format and would take the tags as rich text, showing a bold
    // word in place of the characters.
    EXPECT_EQ(f->ST_MB_TITLE->textFormat(), Qt::PlainText);
    EXPECT_EQ(CaptionOf(f->TabSheet5), "Install & run");
}

TEST_F(FormFixture, LanguageChangeRenewsCaptionsAndForgetsTheMultibootDevice) {
    SetTexts(f, "T");
    f->INIT_TEXT_LABELS();
    // a detected device, its lists and the buttons the selection enabled
    f->MountPoint = "/mnt/usb";
    f->MountDevice = "usb stick";
    f->RunningImage = 2;
    f->BootImage = 1;
    f->ImageCount = 3;
    f->TextAlign = 1;
    f->MenuColor = 3;
    f->LB_inflash->addItem("F");
    f->LB_img->addItems({"A", "B"});
    // Two leftovers that end differently: the free-space label must become empty, while
    // ST_immagini falls back to its bare caption, text 73, without a count.
    f->ST_MBfreeSpace->setText("T75 123456 Kb");
    f->ST_immagini->setText("T74 3");
    for (QPushButton* b : {f->SBrimuovi, f->SBrinomina, f->SBboot, f->SB_imageSize, f->SBbackup})
        b->setEnabled(true);

    // A second prefix tells renewed captions from old ones: a label the call passed over would
    // still read T14 where U14 is expected.
    SetTexts(f, "U");
    f->INIT_TEXT_LABELS();
    ExpectCaptions(f, "U");
    // The empty mount point is what marks the device as forgotten; the emptied lists and the
    // disabled buttons below go with it.
    EXPECT_TRUE(f->MountPoint.isEmpty());
    EXPECT_EQ(f->LB_inflash->count(), 0);
    EXPECT_EQ(f->LB_img->count(), 0);
    EXPECT_TRUE(f->ST_MBfreeSpace->text().isEmpty());
    EXPECT_EQ(f->ST_immagini->text(), "U73");
    for (QPushButton* b : {f->SBrimuovi, f->SBrinomina, f->SBboot, f->SB_imageSize, f->SBbackup})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // the rest of the state waits for the next detection
    EXPECT_EQ(f->MountDevice, "usb stick");
    // These values outlive the language change beside an empty MountPoint, so none of them shows
    // by itself that a device is known.
    EXPECT_EQ(f->RunningImage, 2);
    EXPECT_EQ(f->BootImage, 1);
    EXPECT_EQ(f->ImageCount, 3);
    EXPECT_EQ(f->TextAlign, 1);
    EXPECT_EQ(f->MenuColor, 3);
}

TEST_F(FormFixture, AboutPanelShowsTheAboutPage) {
    f->show();
    // Button and page are set separately because checking a selector from code does not turn the
    // page. Both have to be away from the About page, or the checks after the call would pass
    // without it doing anything.
    f->SB_Flash->setChecked(true);
    f->PageControl1->setCurrentIndex(0);
    f->AboutPanelClick();
    EXPECT_EQ(f->PageControl1->currentIndex(), 3);
    EXPECT_TRUE(f->SB_TAB4->isChecked());
    EXPECT_FALSE(f->SB_Flash->isChecked());

    // and by a click on the panel itself
    f->SB_configure->setChecked(true);
    f->PageControl1->setCurrentIndex(2);
    const QPointF at(5, 5);
    // Press and release are both sent, as in a real click. The last button argument is the state
    // after the event: left held for the press, none for the release. The local point has to lie
    // inside the panel, and the global one is worked out from it.
    QMouseEvent press(QEvent::MouseButtonPress, at, f->AboutPanel->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, f->AboutPanel->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f->AboutPanel, &press);
    QApplication::sendEvent(f->AboutPanel, &release);
    EXPECT_EQ(f->PageControl1->currentIndex(), 3);
    EXPECT_TRUE(f->SB_TAB4->isChecked());
    EXPECT_FALSE(f->SB_configure->isChecked());
}

TEST_F(FormFixture, RecentListIsTheOnlyDragSourceOfTheFlashDropPanel) {
    // No MIME data is passed, so the answer can rest only on the source, and the panel must not
    // read the data before it asks. The second panel refuses even the recent list.
    EXPECT_TRUE(f->DragDropPanel1->acceptsDrag(nullptr, f->LB_recent));
    EXPECT_FALSE(f->DragDropPanel1->acceptsDrag(nullptr, f->LB_img));
    EXPECT_FALSE(f->DragDropPanel2->acceptsDrag(nullptr, f->LB_recent));
}

TEST_F(FormFixture, PageSelectorsShowTheirPages) {
    const std::pair<QToolButton*, QWidget*> selectors[] = {
        {f->SB_Flash, f->TabSheet1}, {f->SB_Multiboot, f->TabSheet2}, {f->SB_configure, f->TabSheet3}};
    for (auto [button, page] : selectors) {
        // click() does what a user's click does and emits clicked, unlike the setChecked call at
        // the end of this test. It would do nothing on a disabled button, so this also shows that
        // the selectors are enabled.
        button->click();
        EXPECT_EQ(f->PageControl1->currentWidget(), page) << button->objectName().toStdString();
        EXPECT_TRUE(button->isChecked());
        EXPECT_FALSE(f->SB_TAB4->isChecked());
        // Going back to the About page puts SB_TAB4 down again, so the next round really tests
        // that it is released. After the last round it also leaves the About page in front for the
        // final check.
        f->AboutPanelClick();
        EXPECT_FALSE(button->isChecked());
    }
    // setting a selector down from code shows nothing by itself: the workflows say when
    f->SB_Flash->setChecked(true);
    EXPECT_EQ(f->PageControl1->currentWidget(), f->TabSheet4);
}
