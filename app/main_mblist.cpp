// The multiboot page's two image lists: selection, drawing with the running and boot markers,
// and the operations on the selected entry (delete with renumbering, rename, default boot entry,
// size).
#include "core/mbinstall.h"
#include "core/messages.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "simplewait.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::Quoted;
using qb::UiHost;

namespace {

// A line of either list: the running-image marker on the left, the boot-entry marker on the
// right, the name between them.
class ImageListDelegate : public QStyledItemDelegate {
  public:
    // The list is the QObject parent and so destroys the delegate, since setItemDelegate takes no
    // ownership. The form is only borrowed and must outlive the list.
    ImageListDelegate(TForm1* form, QListWidget* list)
        : QStyledItemDelegate(list), form_(form), list_(list) {}

    // Every row is 16 pixels high whatever the style or font would ask for. The marker offsets in
    // paint() count on that height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(16);
        return s;
    }

    // The base class paint is not called, so background, markers and text must all be drawn here,
    // with the selection colours taken from the list's own palette. save() and restore() keep the
    // font and pen from leaking into whatever the view paints next.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = list_->palette();
        p->save();
        p->fillRect(r, selected ? pal.brush(QPalette::Highlight) : pal.brush(QPalette::Base));
        const bool flash = list_ == form_->LB_inflash;
        // Entries are numbered over both lists: 0 is the flash line, and row r of LB_img is entry
        // r + 1. RunningImage 3 thus marks row 2 of LB_img, and 0 marks only the flash line. A
        // negative entry marks nothing in either list.
        auto marks = [&](int entry) { return flash ? entry == 0 : entry > 0 && entry == index.row() + 1; };
        if (marks(form_->RunningImage)) p->drawPixmap(r.left(), r.top() + 2, form_->Image3->pixmap());
        if (marks(form_->BootImage))
            p->drawPixmap(r.left() + r.width() - 13, r.top() + 2, form_->Image4->pixmap());
        p->setFont(list_->font());
        p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        // The name gets what the 15 pixels on the left and 13 on the right leave over: a row 100
        // wide gives it 72. A row 20 wide would give -8, which qMax turns into 0.
        p->drawText(QRect(r.left() + 15, r.top(), qMax(0, r.width() - 15 - 13), r.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }

  private:
    TForm1* form_;
    QListWidget* list_;
};

// The mouse press on a list's rows, before the list handles it.
class ListPressFilter : public QObject {
  public:
    ListPressFilter(TForm1* form, QListWidget* list) : QObject(list), form_(form), list_(list) {}

  protected:
    // The result is false even for a press that was handled, so the list still gets the event,
    // selects the row and later emits clicked, which leads to LB_imgClick.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched == list_->viewport())
            qb::RunGuarded([&] {
                // The watched object is the viewport, so the position is already in the
                // coordinates indexAt() expects.
                form_->LB_imgMouseDown(list_, static_cast<QMouseEvent*>(event)->position().toPoint());
            });
        return false;
    }

  private:
    TForm1* form_;
    QListWidget* list_;
};

// Goes by the selection and not by the current row, because clearSelection() leaves the current
// item in place. Gives -1 when nothing is selected, which callers must test before using the row.
int SelectedRow(const QListWidget* list) {
    const auto items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.first());
}

} // namespace

// ImageCount includes the flash entry, so two rows in LB_img go with an ImageCount of 3.
// Operations that rewrite the boot menu test this first, because the file is rebuilt from the
// lists and an incomplete list would drop entries from it. A boot menu without a count leaves
// ImageCount at 0 and fails here.
bool TForm1::MB_ListsWhole() const {
    return !MountPoint.isEmpty() && LB_inflash->count() == 1 && ImageCount >= 1 &&
           ImageCount == LB_img->count() + 1;
}

// For a boot menu write that failed with the telnet connection gone as well: whether the receiver
// still has the old menu or already the new one cannot be told from here.
void TForm1::MenuUnknownDetectAgain(const std::exception& e) {
    UiHost::Beep(16);
    UiHost::MessageBox(BoxKind::Error,
                       qb::msg::Detail(qb::msg::ListMenuUnknown, QString::fromUtf8(e.what())));
    DetectAfterFailure();
}

// --- selection ---

void TForm1::LB_imgMouseDown(QListWidget* list, const QPoint& pos) {
    // The two lists behave as one selection: a press in either clears the other, so the handlers
    // find a selected row in at most one of them.
    QListWidget* other = list == LB_img ? LB_inflash : LB_img;
    other->clearSelection();
    // A press beside the rows selects nothing.
    if (!list->indexAt(pos).isValid()) list->clearSelection();
    if (list->indexAt(pos).isValid()) return;
    // A press beside the rows emits no clicked signal, so the buttons have to be switched off
    // here. For a press on a row LB_imgClick sets them after the release.
    for (QPushButton* b : {SBrimuovi, SBbackup, SB_imageSize, SBrinomina, SBboot})
        b->setEnabled(false);
}

void TForm1::LB_imgClick(QListWidget* list) {
    const int row = SelectedRow(list);
    if (row < 0) return;
    // The flash entry has no folder under image/, so it can be renamed or made the default, but
    // not deleted, backed up or measured. The boot button is off when the entry is the default
    // already.
    if (list == LB_inflash) {
        SBboot->setEnabled(BootImage != 0);
        SBrinomina->setEnabled(true);
        SBrimuovi->setEnabled(false);
        SBbackup->setEnabled(false);
        SB_imageSize->setEnabled(false);
    } else {
        // BootImage holds an entry number, not a row: with BootImage 2 the button is off for row
        // 1.
        SBboot->setEnabled(row + 1 != BootImage);
        SBrinomina->setEnabled(true);
        SBrimuovi->setEnabled(true);
        SBbackup->setEnabled(true);
        SB_imageSize->setEnabled(true);
    }
    // Rename works on either list and uses this to know which one to ask for the selected row.
    LastClickedList = list;
}

// --- delete ---

void TForm1::SBrimuoviClick() {
    const int k = SelectedRow(LB_img);
    if (k < 0) return; // the buttons may still be enabled after a delete took the selection away
    UiHost::Beep(64);
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(152) + " " + Quoted(LB_img->item(k)->text()) + "?",
                           BoxButtons::YesNoDefaultNo) != BoxResult::Yes)
        return;
    MB_DeleteImage(k);
}

void TForm1::MB_DeleteImage(int k) {
    // The row is tested again because the confirmation box ran its own event loop since it was
    // read. Here k is the zero-based row and also the folder number, while the entry number is k +
    // 1.
    if (qb::OperationBusy::active() || k < 0 || k >= LB_img->count()) return;
    // The image that runs, and those before it (the renumbering would move it), stay.
    auto refusal = [this, k](int running) -> QString {
        // With entry 3 running, k = 2 is the running image itself, k = 0 and 1 lie before it, and
        // k = 3 may go. With 0, the flash image, k + 1 is always larger, so nothing is refused.
        if (k + 1 == running) return GetStr(84) + CR + GetStr(85) + CR + CR + GetStr(86);
        if (k + 1 < running)
            return GetStr(87) + CR + GetStr(88) + CR + CR + GetStr(89) + CR + GetStr(90) + CR + GetStr(91) + CR +
                   CR + GetStr(86);
        return QString();
    };
    // A first test against the last known value, which needs no connection. The same test runs
    // again below with the receiver's fresh answer.
    if (const QString refused = refusal(RunningImage); !refused.isEmpty()) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, refused);
        return;
    }
    if (!MB_ListsWhole()) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, qb::msg::ListNotFromMenu);
        return;
    }
    bool detectAgain = false;
    bool started = false; // the receiver's folders may have changed
    {
        qb::BusyScope busy;
        setEnabled(false);
        SimpleWaitForm->ShowLine(GetStr(92));
        // Undoes the connection, the wait window and the disabled page together. Each way out of
        // the block has to run it once, and before a box is shown, since the page is still
        // disabled until then.
        auto closing = [&] {
            TempDirAndConnect(1);
            SimpleWaitForm->close();
            setEnabled(true);
        };
        try {
            QString refused;
            // When no connection comes about, everything below is skipped and the lists stay as
            // they were.
            const bool open = TempDirAndConnect(0);
            if (open) {
                // What the receiver runs now, not at the detection: a restart since may have
                // started another image.
                int running = 0;
                try {
                    // Finds the running image by comparing names with the lists, so it has to be
                    // asked before any row is taken out.
                    running = ReceiverRunningImage();
                } catch (const std::exception& e) {
                    throw ReceiverError(
                        qb::msg::Detail(qb::msg::DeleteRunningNotRead, QString::fromUtf8(e.what())).toStdString());
                }
                // Negative means a multiboot image runs but matches no listed name. It could be
                // the very one to be deleted, so nothing is removed.
                if (running < 0) throw ReceiverError(qb::msg::DeleteRunningUnknown);
                if (running != RunningImage) {
                    RunningImage = running;
                    LB_inflash->viewport()->update();
                    LB_img->viewport()->update();
                }
                refused = refusal(running);
            }
            if (!refused.isEmpty()) {
                closing();
                UiHost::Beep(16);
                UiHost::MessageBox(BoxKind::Error, refused);
                return;
            }
            if (open) {
                const QString base = MountPoint + "/image/";
                // The plan needs the old count and the old default entry, so it is made before
                // either member changes.
                const qb::ImageDeletePlan plan = qb::PlanImageDelete(k, ImageCount, BootImage);
                // Set before the command goes out: an rm that is cut off may already have removed
                // part of the folder, and the catch block must then detect again.
                started = true;
                // MB_ListsWhole has ruled out an empty MountPoint, with which this path would
                // start at the receiver's root.
                if (RunChecked("rm -rf " + base + QString::number(k), Span::Long) != 0) {
                    detectAgain = true;
                    throw ReceiverError(qb::msg::DeleteRemoveFailed(base + QString::number(k)).toStdString());
                }
                // takeItem() hands the item over to the caller, so it must be deleted here. From
                // now on the rows are numbered as the folders will be after the moves.
                delete LB_img->takeItem(k);
                ImageCount = plan.imageCount;
                BootImage = plan.bootImage;
                // The moves have to run upwards from the gap: with folder 1 removed, 2 becomes 1
                // and only then 3 becomes 2. mv onto a folder that still exists would put the
                // source inside it.
                for (const auto& [from, to] : plan.moves) {
                    if (RunChecked("mv " + base + QString::number(from) + " " + base + QString::number(to)) ==
                        0) {
                        qb::ProcessMessages();
                        continue;
                    }
                    // Stop here, and let the boot menu name only what it can boot: the folders
                    // from 0 that follow each other without a gap.
                    detectAgain = true;
                    GetRemoteDirLIST(base);
                    QList<int> present;
                    for (const QString& name : RemoteList) {
                        bool ok = false;
                        const int n = name.toInt(&ok);
                        // Only a name written exactly as the number counts: "01" converts to 1 but
                        // is not the folder image/1.
                        if (ok && n >= 0 && QString::number(n) == name) present << n;
                    }
                    std::sort(present.begin(), present.end());
                    // Say 1 of the folders 0 to 4 was deleted, 2 went to 1, and 3 to 2 failed.
                    // Then 0, 1, 3 and 4 are present and the count stops at 2, the list is cut to
                    // two rows and ImageCount becomes 3. A default entry of 2 is folder 1 and
                    // stays; 3 or more falls back to 0, the flash image.
                    int contiguous = 0;
                    while (contiguous < LB_img->count() && present.contains(contiguous))
                        ++contiguous;
                    while (LB_img->count() > contiguous)
                        delete LB_img->takeItem(LB_img->count() - 1);
                    ImageCount = LB_img->count() + 1;
                    if (BootImage > contiguous) BootImage = 0;
                    QStringList folders;
                    for (int n : present)
                        folders << "image/" + QString::number(n);
                    const QString inMenu = contiguous == 0 ? QString("none")
                                           : contiguous == 1
                                               ? QString("image/0")
                                               : "image/0 to image/" + QString::number(contiguous - 1);
                    const QString message = qb::msg::DeleteMoveFailed(
                        base + QString::number(from), base + QString::number(to),
                        folders.isEmpty() ? QString("none") : folders.join(", "), inMenu);
                    PrepareAndWriteLcdmenuConf(BootImage, ImageCount, TextAlign, MenuColor);
                    throw ReceiverError(message.toStdString());
                }
                // Written once all folders have their final numbers. Until then the menu file on
                // the receiver still describes the old numbering, so a failure here also goes
                // through the catch block and a new detection.
                PrepareAndWriteLcdmenuConf(BootImage, ImageCount, TextAlign, MenuColor);
                SetCaption(ST_immagini, GetStr(74) + " " + QString::number(ImageCount));
                LB_inflash->viewport()->update();
                LB_img->viewport()->update();
                // The free space after the delete; a failure leaves the old value, silently.
                try {
                    if (!MB_FREE_SPACE(MountPoint).isEmpty()) {
                        SetCaption(ST_MBfreeSpace, GetStr(75) + " " + QString::number(FreeSpaceKb) + " Kb");
                        UiHost::Beep(0);
                    }
                } catch (...) {
                }
            }
        } catch (...) {
            closing();
            // Nothing on the receiver was touched yet, so the lists still hold and the error
            // simply goes on to the caller.
            if (!detectAgain && !started) throw;
            // The message first, then the page shows what the receiver holds.
            try {
                // Thrown again inside its own try to reach the text, which catch (...) does not
                // give. Anything not derived from std::exception leaves the method here.
                throw;
            } catch (const std::exception& e) {
                UiHost::Beep(16);
                UiHost::MessageBox(BoxKind::Error,
                                   detectAgain
                                       ? QString::fromUtf8(e.what())
                                       : qb::msg::Detail(qb::msg::DeleteInterrupted(MountPoint + "/image/" +
                                                                                    QString::number(k)),
                                                         QString::fromUtf8(e.what())));
            }
            detectAgain = true;
        }
        // With detectAgain set, the catch block has already run closing().
        if (!detectAgain) closing();
    }
    // Has to wait until the BusyScope above has ended: SB_MultibootClick starts no detection while
    // an operation is busy.
    if (detectAgain) DetectAfterFailure();
}

// --- rename ---

void TForm1::SBrinominaClick() {
    // LastClickedList stays null until a row has been clicked for the first time.
    if (qb::OperationBusy::active() || !LastClickedList) return;
    QListWidget* list = LastClickedList;
    const int i = SelectedRow(list);
    if (i < 0) return;
    if (!MB_ListsWhole()) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, qb::msg::ListNotFromMenu);
        return;
    }
    qb::BusyScope busy;
    setEnabled(false);
    const QString old = list->item(i)->text();
    const QString name =
        qb::CheckString(qb::LeftChars(WaitAskName(141, 142, qb::CheckString(old)), qb::kImageNameMax));
    bool menuUnknown = false;
    // The list shows the new name only once the receiver's boot menu has it.
    auto keepOld = [&] {
        if (i < list->count()) list->item(i)->setText(old);
    };
    try {
        // The new name goes into the row before the write, because PrepareAndWriteLcdmenuConf
        // takes the names from the lists. Each failure up to the end of that write must therefore
        // call keepOld().
        list->item(i)->setText(name);
        if (!TempDirAndConnect(0)) {
            keepOld();
            setEnabled(true);
            return;
        }
        try {
            PrepareAndWriteLcdmenuConf(BootImage, ImageCount, TextAlign, MenuColor);
        } catch (...) {
            keepOld();
            // Read at once, before the outer handler calls TempDirAndConnect(1) and ends the
            // session.
            menuUnknown = !IdTelnet1.Connected();
            throw;
        }
        // Only images have a folder with an info file; the name of the flash entry stands in the
        // boot menu alone. If this step fails the row keeps the new name, because the boot menu
        // already has it.
        if (list == LB_img) {
            try {
                MB_WriteImageInfo(MountPoint + "/image/" + QString::number(i) + "/", name);
            } catch (const std::exception& e) {
                throw ReceiverError(qb::msg::Detail(qb::msg::RenameInfoFailed, e.what()).toStdString());
            }
        }
    } catch (const std::exception& e) {
        TempDirAndConnect(1);
        if (!menuUnknown) throw;
        MenuUnknownDetectAgain(e);
        return;
    }
    TempDirAndConnect(1);
}

// --- default boot entry ---

void TForm1::SBbootClick() {
    if (qb::OperationBusy::active()) return;
    // -1 stands for no selection, because 0 is a valid answer: the flash entry.
    int e = -1;
    QString name;
    if (const int row = SelectedRow(LB_img); row >= 0) {
        e = row + 1;
        name = LB_img->item(row)->text();
    } else if (SelectedRow(LB_inflash) == 0) {
        e = 0;
        name = LB_inflash->item(0)->text();
    }
    if (e < 0) return;
    if (!MB_ListsWhole()) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, qb::msg::ListNotFromMenu);
        return;
    }
    bool restart = false;
    bool menuUnknown = false;
    {
        qb::BusyScope busy;
        setEnabled(false);
        try {
            if (!TempDirAndConnect(0)) {
                setEnabled(true);
                return;
            }
            // Kept to put the old default back if the write fails, as both lists draw their boot
            // marker from BootImage.
            const int old = BootImage;
            BootImage = e;
            try {
                PrepareAndWriteLcdmenuConf(e, ImageCount, TextAlign, MenuColor);
            } catch (...) {
                // The file on the receiver is still the old one (it is replaced whole), so the page
                // must not show the new default as chosen.
                BootImage = old;
                LB_inflash->viewport()->update();
                LB_img->viewport()->update();
                menuUnknown = !IdTelnet1.Connected();
                throw;
            }
            LB_inflash->viewport()->update();
            LB_img->viewport()->update();
            // Lets the moved boot marker be painted before the question opens.
            qb::ProcessMessages();
            restart = UiHost::MessageBox(BoxKind::Confirmation,
                                         Quoted(name) + " " + GetStr(163) + CR + GetStr(164) + CR + CR +
                                             GetStr(165),
                                         BoxButtons::YesNo) == BoxResult::Yes;
        } catch (const std::exception& ex) {
            TempDirAndConnect(1);
            if (!menuUnknown) throw;
            MenuUnknownDetectAgain(ex);
            return;
        }
        TempDirAndConnect(1);
    }
    // The answer was only noted above, so the restart begins after the session is closed and the
    // busy scope has ended.
    if (restart) RIAVVIASOFT();
}

// --- size ---

void TForm1::SB_imageSizeClick() {
    if (qb::OperationBusy::active()) return;
    const int row = SelectedRow(LB_img);
    if (row < 0) return;
    const QString name = LB_img->item(row)->text();
    // Stays empty both when du failed and when its answer held no size; failure and detail tell
    // the two apart for the box.
    std::optional<qint64> size;
    QString detail;
    QString failure; // a step that failed, worded for the box
    {
        qb::BusyScope busy;
        SimpleWaitForm->ShowLine(GetStr(215));
        try {
            if (TempDirAndConnect(0)) {
                // The folder carries the row number, not the entry number: row 2 is image/2.
                const QString path = MountPoint + "/image/" + QString::number(row);
                const std::string wanted = path.toLatin1().toStdString();
                Watch.armDu(wanted, ShellLine("du -s " + path));
                // The wait ends when the watcher sets DuWait back to 0, or with an exception once
                // the limit has passed or the connection fails.
                WaitUntil([this] { return Watch.DuWait == 0; }, LongCommandLimitMs, 1, "du");
                size = qb::DuFolderSizeKb(Watch.DuLine, wanted);
                // An answer that is no size is kept as the reason for the box, unless it is just
                // the path itself, which explains nothing.
                if (!size && Watch.DuLine != wanted) detail = QString::fromLatin1(Watch.DuLine.c_str());
            }
        } catch (const std::exception& e) {
            // Disarms the watcher, so that a late answer is not taken for that of a later request.
            Watch.DuWait = 0;
            failure = FailureText(e, qb::msg::ImageSizeNothingChanged);
        }
        TempDirAndConnect(1);
        SimpleWaitForm->close();
    }
    UiHost::Beep(0);
    QString answer = QString(qb::msg::ImageSizeUnknown);
    if (size)
        answer = QString::number(*size) + " Kb";
    else if (!failure.isEmpty())
        answer += CR + failure;
    else
        answer = qb::msg::Detail(answer, detail);
    UiHost::MessageBox(BoxKind::Information, name + CR + answer);
}

// --- wiring ---

void TForm1::ConnectListHandlers() {
    // To be called once: a second call would add another filter and another connection to each
    // list, and each click would be handled twice. Mouse presses arrive at the viewport, so the
    // filter is installed there and not on the list.
    for (QListWidget* list : {LB_inflash, LB_img}) {
        list->setItemDelegate(new ImageListDelegate(this, list));
        list->viewport()->installEventFilter(new ListPressFilter(this, list));
        connect(list, &QListWidget::clicked, this, qb::Guarded([this, list] { LB_imgClick(list); }));
    }
    connect(SBrimuovi, &QPushButton::clicked, this, qb::Guarded([this] { SBrimuoviClick(); }));
    connect(SBrinomina, &QPushButton::clicked, this, qb::Guarded([this] { SBrinominaClick(); }));
    connect(SBboot, &QPushButton::clicked, this, qb::Guarded([this] { SBbootClick(); }));
    connect(SB_imageSize, &QPushButton::clicked, this, qb::Guarded([this] { SB_imageSizeClick(); }));
}
