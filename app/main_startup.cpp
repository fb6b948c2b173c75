// Start-up: the temporary folder, the INI file, the language texts, the first page; and closing.
#include "archive/ktZip.h"
#include "core/ini.h"
#include "core/locale.h"
#include "core/settingsset.h"
#include "core/tempfolder.h"
#include "debug.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/secrets.h"
#include "platform/uihost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QShowEvent>
#include <QTimer>

using qb::BoxKind;
using qb::UiHost;

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Form1");
    setupControls(this);
    setWindowTitle(QString("Quillbarrow - ") + qb::kVersionText);
    LogFlush = new QTimer(this);
    LogFlush->setSingleShot(true);
    LogFlush->setInterval(0);
    connect(LogFlush, &QTimer::timeout, this, [this] { FlushLog(); });
    InitTelnet();
    InitFtp();
    ConnectStartupHandlers();
    ConnectSettingsHandlers();
    ConnectFlashHandlers();
    ConnectHelpHandlers();
    ConnectMultibootHandlers();
    ConnectFlashBackupHandlers();
    ConnectMbBackupHandlers();
    ConnectInstallHandlers();
    ConnectListHandlers();
    // The archive library never shows a window: its reports come to the warning box here.
    qb::SetArchiveErrorHook([](const std::string& message) {
        UiHost::MessageBox(BoxKind::Warning, QString::fromStdString(message));
    });
}

void TForm1::ConnectStartupHandlers() {
    // activated fires on a choice made by the user, not on setCurrentIndex, so filling the box or
    // restoring the stored language in LOAD_INI does not reload the texts.
    connect(LinguaComboBox, &QComboBox::activated, this, qb::Guarded([this] { LinguaComboBoxChange(); }));
    LB_recent->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a list widget the signal gives the position in viewport coordinates, so the viewport,
    // and not the list itself, maps it to the screen.
    connect(LB_recent, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        qb::RunGuarded([&] { LB_recentMouseDown(Qt::RightButton, LB_recent->viewport()->mapToGlobal(pos)); });
    });
    connect(Cancella1, &QAction::triggered, this, qb::Guarded([this] { Cancella1Click(); }));
    connect(Aprilacartelladiorigine1, &QAction::triggered, this,
            qb::Guarded([this] { Aprilacartelladiorigine1Click(); }));
}

TForm1::~TForm1() {
    CloseConnection();
}

QString TForm1::DataFolder() {
    const QByteArray home = qgetenv("QB_HOME");
    if (!home.isEmpty()) return QDir(QString::fromLocal8Bit(home)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

QString TForm1::DataPath(const QString& name) {
    return QDir(DataFolder()).filePath(name);
}

void TForm1::QbDebug(const QString& line) {
    // The start-up logs (INI warnings) before the log window exists: those lines wait for it.
    PendingLog << line;
    if (PendingLog.size() > kDebugLogLines) PendingLog.removeFirst();
    if (!DebugWindow) return;
    if (PendingLog.size() >= kDebugLogBatchLines)
        FlushLog();
    else if (!LogFlush->isActive())
        LogFlush->start();
}

void TForm1::FlushLog() {
    if (!DebugWindow || PendingLog.isEmpty()) return;
    DebugWindow->Memo1->appendPlainText(PendingLog.join('\n'));
    PendingLog.clear();
}

void TForm1::EndApplication() {
    // Told before the message loop runs: end as soon as it starts.
    EndRequested = true;
    // QCoreApplication::exit does nothing until the event loop runs, so a zero timer carries the
    // call into the loop. This function returns at once, and its caller goes on unless it returns
    // too.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

void TForm1::FormShow() {
    TempFolder = qb::LocalTempFolderPath();
    if (TempFolder.isEmpty()) {
        UiHost::MessageBox(BoxKind::Information, "Unable to find system temporary directory!!");
        EndApplication();
        return;
    }
    TEMP_DIR(false);
    setWindowTitle(QString("Quillbarrow - ") + qb::kVersionText);
    ST_version->setText(qb::kVersionText);
    RemoteList.clear();
    LOAD_INI();
    PBar_percento->setValue(0);
    Lab_percento->setText(QString());
    if (!LoadLocale()) EndApplication();
    INIT_TEXT_LABELS();
    AboutPanelClick();
}

void TForm1::InitLocale() {
    LinguaComboBox->clear();
    LinguaComboBox->addItems(qb::ListLanguages(DataPath("Locale")));
    if (LinguaComboBox->count() > 0) LinguaComboBox->setCurrentIndex(0);
}

// Loads the texts of the language selected in the box. LanguageName changes only on success; a
// failure is reported here, and the caller decides whether the program ends.
bool TForm1::LoadLocale() {
    HelpWarned = false;
    const int index = LinguaComboBox->currentIndex();
    // The index is -1 when no language was found; the test stops there, before a file path is
    // built from it.
    if (index >= 0 && Texts.load(qb::LocaleFilePath(DataPath("Locale"), LinguaComboBox->itemText(index)))) {
        LanguageName = Texts.languageName();
        return true;
    }
    UiHost::Beep(16);
    UiHost::MessageBox(BoxKind::Error, "Locale text file not found!! Unable to run!");
    return false;
}

void TForm1::LOAD_INI() {
    Login->setText(qb::kDefaultLogin);
    Password->setText(qb::kDefaultPassword);
    IP->setText(qb::kDefaultIP);
    SettingsFolder.clear();
    SettingsDialogFolder.clear();
    PluginFolder.clear();
    SettingsFromReceiver = true;
    SettingsSource = DataPath("settings") + QDir::separator();
    InitLocale();
    IniVersion.clear();

    const qb::IniReadResult r =
        qb::ReadIni(DataPath(qb::kIniFileName), LinguaComboBox->count(),
                    [](const QString& stored) { return qb::UnprotectSecret(stored); });
    for (const QString& w : r.warnings)
        QbDebug(w);
    if (!r.found) return;
    const qb::IniSettings& ini = r.settings;
    IniVersion = ini.version;
    if (IniVersion != qb::kVersionText) return;
    if (LinguaComboBox->count() > 0) LinguaComboBox->setCurrentIndex(ini.languageIndex);
    Login->setText(ini.login);
    Password->setText(ini.password);
    IP->setText(ini.ip);
    SettingsFolder = ini.settingsFolder;
    ImageFolder = ini.imageFolder;
    BackupFolder = ini.backupFolder;
    SettingsDialogFolder = ini.settingsDialogFolder;
    PluginFolder = ini.pluginFolder;
    if (ini.settingsFolderMode()) {
        SB_SETTINGS2->setChecked(true);
        SettingsSource = SettingsFolder + QDir::separator();
        SettingsFromReceiver = false;
        settingpanel->setVisible(true);
        LBL_settingspath->setText(qb::ShortFolderLabel(SettingsFolder));
        LBL_settingspath->setToolTip(SettingsFolder);
    } else {
        SettingsFolder.clear();
        SB_SETTINGS1->setChecked(true);
    }
    TimerLbox->setChecked(ini.timerLists);
    for (const QString& path : ini.recentOldestFirst)
        FirmRecenti(path, true);
}

bool TForm1::SAVE_INI() {
    qb::IniSettings ini;
    ini.version = qb::kVersionText;
    ini.languageIndex = std::max(0, LinguaComboBox->currentIndex());
    ini.login = Login->text();
    ini.password = Password->text();
    ini.ip = IP->text();
    ini.settingsFolder = SettingsFolder;
    ini.imageFolder = ImageFolder;
    ini.backupFolder = BackupFolder;
    ini.settingsDialogFolder = SettingsDialogFolder;
    ini.pluginFolder = PluginFolder;
    ini.settingsMode = SB_SETTINGS2->isChecked() ? 2 : 1;
    ini.timerLists = TimerLbox->isChecked();
    ini.recentOldestFirst = RecentPaths.oldestFirst();
    QString error;
    QStringList warnings;
    const bool ok = qb::WriteIni(
        DataPath(qb::kIniFileName), ini, [](const QString& clear) { return qb::ProtectSecret(clear); },
        &error, &warnings);
    for (const QString& w : warnings)
        QbDebug(w);
    if (!ok) UiHost::MessageBox(BoxKind::Error, "The settings could not be saved: " + error);
    return ok;
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!Shown) {
        // Set before FormShow runs, so showing the window again, even while a message box of
        // FormShow is open, does not repeat the start-up.
        Shown = true;
        qb::RunGuarded([this] { FormShow(); });
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // While an operation is running the close request is refused and nothing is saved.
    if (qb::OperationBusy::active()) {
        event->ignore();
        return;
    }
    FormCloseQuery();
    event->accept();
}

bool TForm1::FormCloseQuery() {
    // A file that cannot be written is reported, and the window closes all the same.
    SAVE_INI();
    return true;
}

void TForm1::LinguaComboBoxChange() {
    LoadLocale();
    INIT_TEXT_LABELS();
}

// --- recent images list ---

void TForm1::FirmRecenti(const QString& path, bool add) {
    if (add) {
        if (RecentPaths.add(path)) {
            LB_recent->clear();
            LB_recent->addItems(RecentPaths.names());
        }
    } else {
        const int row = LB_recent->currentRow();
        if (RecentPaths.removeAt(row)) delete LB_recent->takeItem(row);
    }
    LB_recent->setEnabled(!RecentPaths.isEmpty());
}

void TForm1::LB_recentMouseDown(Qt::MouseButton button, const QPoint& globalPos) {
    if (button != Qt::RightButton || LB_recent->count() == 0 || LB_recent->currentRow() < 0) return;
    Popup_Recent->popup(globalPos);
}

void TForm1::Cancella1Click() {
    const int row = LB_recent->currentRow();
    if (row >= 0) FirmRecenti(RecentPaths.nameAt(row), false);
}

void TForm1::Aprilacartelladiorigine1Click() {
    const int row = LB_recent->currentRow();
    if (row >= 0) UiHost::OpenFolder(RecentPaths.folderAt(row));
}
