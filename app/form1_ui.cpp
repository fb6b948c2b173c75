/*
 * Builds the main window's whole widget tree and supplies the helpers that later change its
 * captions, label styles and step icons. setupControls has to run first: it fills the fields that
 * the other Form1Controls methods read, beginning with the step icon list. The page selectors'
 * button ids are the page indexes of the stacked widget, so the order of the pages and those ids
 * must agree. The label and icon arrays pair up by index, the same order in which the rows are
 * built. Widgets and timers are handed to Qt parents, so nothing here deletes them.
 */
#include "form1_ui.h"

#include "core/links.h"
#include "keeplook.h"
#include "main.h"
#include "pictures.h"

#include "platform/uihost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// Turns a left-button release into a click, but only while the pointer is still over the panel. Qt
// keeps sending mouse events to the widget where the button went down, so the release can arrive
// with a position outside it; dragging off the panel before letting go thus cancels the click.
void TClickPanel::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

namespace {

// List rows of a fixed height, whatever the font.
class FixedRowDelegate : public QStyledItemDelegate {
  public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    // Keeps the width the standard delegate works out and replaces only the height. setupControls
    // depends on this when it fixes a list's height as a number of rows times the row height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(height_);
        return s;
    }

  private:
    int height_;
};

// T needs a constructor that takes the parent widget. The parent owns the result, so callers keep
// the pointer without ever deleting it. The object name is read as Latin-1 and is what findChild
// and style sheets can use to find the widget.
template <typename T> T* Make(QWidget* parent, const char* name) {
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A QLabel guesses by default whether its text is rich text. Forcing plain text makes a file or
// folder name that contains angle brackets appear exactly as it is, instead of being read as
// formatting.
QLabel* MakeLabel(QWidget* parent, const char* name) {
    auto* l = Make<QLabel>(parent, name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The size is taken from the pixmap once, at creation. A larger pixmap set later would be cut off,
// as the label does not grow with it.
QLabel* MakePicture(QWidget* parent, const char* name, const QPixmap& pm) {
    auto* l = Make<QLabel>(parent, name);
    l->setPixmap(pm);
    l->setFixedSize(pm.size());
    return l;
}

// The label is 16 by 16 pixels even without a picture, so the step texts beside it do not shift
// when setImageBitmap and clearImageBitmap show and remove icons.
QLabel* MakeStepImage(QWidget* parent, const char* name) {
    auto* l = Make<QLabel>(parent, name);
    l->setFixedSize(16, 16);
    return l;
}

// An auto-default button in a dialog can be pressed by Enter while another control has the focus.
// Switching the property off rules that out wherever the button is placed.
QPushButton* MakeButton(QWidget* parent, const char* name) {
    auto* b = Make<QPushButton>(parent, name);
    b->setAutoDefault(false);
    return b;
}

// The icon comes from the parent's style, so it follows the desktop's look. The parent is
// dereferenced for that and must not be null.
QToolButton* MakePictureButton(QWidget* parent, const char* name, QStyle::StandardPixmap pixmap) {
    auto* b = Make<QToolButton>(parent, name);
    b->setIcon(parent->style()->standardIcon(pixmap));
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(30, 28);
    return b;
}

QToolButton* MakeHelpButton(QWidget* parent, const char* name) {
    auto* b = Make<QToolButton>(parent, name);
    b->setText("?");
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    b->setFixedSize(22, 22);
    b->setToolTip("HELP!");
    b->setCursor(Qt::WhatsThisCursor);
    return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, bool checked) {
    auto* c = Make<QCheckBox>(parent, name);
    c->setChecked(checked);
    return c;
}

// Works on a copy, so the widget changes only when the caller sets the returned font. A 9-point
// font with a delta of 3 becomes 12 points.
QFont Bold(QFont f, int pointDelta = 0) {
    f.setBold(true);
    // A font sized in pixels reports a point size of -1. Without the check a delta of 3 would turn
    // that into a 2-point font, so such a font only becomes bold.
    if (pointDelta && f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() + pointDelta);
    return f;
}

// A page's head: its title in large bold type, and its help button on the right.
QHBoxLayout* MakePageHead(QWidget* page, QLabel*& title, const char* titleName, QToolButton*& help,
                          const char* helpName) {
    // The title and help parameters are references to the caller's fields and are filled here. The
    // returned layout belongs to nobody until the caller adds it to the page's own layout. The
    // title's stretch of 1 takes the spare width, which pushes the help button to the right edge.
    auto* head = new QHBoxLayout;
    title = MakeLabel(page, titleName);
    title->setFont(Bold(title->font(), 3));
    head->addWidget(title, 1);
    help = MakeHelpButton(page, helpName);
    head->addWidget(help, 0, Qt::AlignTop);
    return head;
}

// Changes one role in a copy of the widget's palette and sets it back, so its other colours stay.
// The default role is the one labels draw their text with. For the Window role the widget must
// also fill its own background, otherwise the colour is not painted; the callers that pass it
// switch that on first.
void SetColour(QWidget* w, const QColor& c, QPalette::ColorRole role = QPalette::WindowText) {
    QPalette pal = w->palette();
    pal.setColor(role, c);
    w->setPalette(pal);
}

// Keeps a blinking or later-shown control's room, so the page does not move when it hides.
void KeepPlace(QWidget* w) {
    QSizePolicy sp = w->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    w->setSizePolicy(sp);
}

QFrame* MakeBox(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

QFrame* MakeRule(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

// One row of a step list: icon, step label and (optionally) the label that follows its right edge.
QHBoxLayout* StepRow(QLabel* image, QLabel* label, QLabel* extra = nullptr, int gap = 0) {
    // Spacing is 0, so the gaps are just the ones added here. The items are the icon at 0, the
    // 6-pixel gap at 1 and the label at 2. Without an extra label a stretch follows at 3 as the
    // last item, and setupControls relies on that when it inserts into the first flash row.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(image);
    row->addSpacing(6);
    // A fixed width policy holds the label to the width of its text, so an extra label begins
    // right behind it and moves along when a translation is longer or shorter.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(label);
    if (extra) {
        // a long byte count or folder name is cut at the page's edge, never the step's own text
        extra->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addSpacing(gap);
        row->addWidget(extra, 1);
        row->addStretch(0); // takes the room only while the extra label is hidden
    } else {
        row->addStretch(1);
    }
    return row;
}

// The timer is returned stopped, with its interval in milliseconds. A QTimer repeats by default,
// so once started it goes on firing until it is stopped or made single shot.
QTimer* MakeTimer(QObject* parent, const char* name, int interval) {
    auto* t = new QTimer(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    return t;
}

// The fixed row height is what makes the uniform-size setting true, and that setting lets the view
// skip measuring each row. The horizontal scroll bar is off because it would take height away from
// lists that are only a few rows high.
QListWidget* MakeList(QWidget* parent, const char* name, int rowHeight) {
    auto* l = Make<QListWidget>(parent, name);
    // setItemDelegate does not take ownership. Making the list the delegate's parent is what frees
    // the delegate, and keeps it alive as long as the list uses it.
    l->setItemDelegate(new FixedRowDelegate(rowHeight, l));
    l->setUniformItemSizes(true);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return l;
}

} // namespace

// Picks the way to set the text from the control's run-time type. A null control falls through
// each cast and the last test, so nothing happens. A widget that is none of the known types is
// taken for a tab page; if it turns out not to be one, the call has no effect either.
void SetCaption(QWidget* control, const QString& text) {
    if (auto* panel = qobject_cast<TDragDropPanel*>(control)) {
        panel->setCaption(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        // Repeated for labels that were not made by MakeLabel, which would otherwise still guess
        // at rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // Buttons and tabs read a single ampersand as the mark of a shortcut key and do not draw
        // it. Doubling it shows it: "Copy & send" is stored as "Copy && send" and appears with one
        // ampersand. The copy is needed because replace changes the string in place and the
        // parameter is const.
        QString escaped = text;
        button->setText(escaped.replace('&', "&&"));
    } else if (control && control->parentWidget()) {
        // a page of a tab control: its caption is the tab's text
        for (QWidget* p = control->parentWidget(); p; p = p->parentWidget()) {
            // QTabWidget keeps its pages inside an inner stacked widget, so the page's direct
            // parent is not the tab widget and the search has to climb.
            if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
                const int i = tabs->indexOf(control);
                if (i >= 0) {
                    QString escaped = text;
                    tabs->setTabText(i, escaped.replace('&', "&&"));
                }
                // Stops at the nearest tab widget even if the control is not one of its pages.
                // Going further up could rename a tab of an outer tab widget.
                break;
            }
        }
    }
}

// The counterpart of SetCaption, testing the types in the same order, so a caption set there reads
// back the same: the button text "Copy && send" comes back as "Copy & send". A null control, an
// unknown type or a widget that is not itself a tab page gives an empty string.
QString CaptionOf(const QWidget* control) {
    if (auto* panel = qobject_cast<const TDragDropPanel*>(control)) return panel->caption();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return QString(button->text()).replace("&&", "&");
    if (control) {
        for (QWidget* p = control->parentWidget(); p; p = p->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
                const int i = tabs->indexOf(const_cast<QWidget*>(control));
                return i >= 0 ? tabs->tabText(i).replace("&&", "&") : QString();
            }
        }
    }
    return QString();
}

// Bold and italic are both overwritten on every call, so pass the full state wanted; font family
// and size are kept. An invalid colour means "leave it": passing QColor() does not bring the
// default back after an earlier call has changed the colour.
void SetLabelStyle(QLabel* label, bool bold, bool italic, const QColor& colour) {
    QFont f = label->font();
    f.setBold(bold);
    f.setItalic(italic);
    label->setFont(f);
    if (colour.isValid()) SetColour(label, colour);
}

// A null label or an index outside the icon list, which holds indexes 0 to 2 after setupControls,
// is ignored and the old picture stays. Passing -1 therefore does not remove an icon;
// clearImageBitmap does that.
void Form1Controls::setImageBitmap(QLabel* image, int index) {
    if (!image || index < 0 || index >= static_cast<int>(ImageList1.size())) return;
    image->setPixmap(ImageList1[static_cast<size_t>(index)]);
    // repaint draws at once, where update would wait for the event loop. The icon is thus visible
    // even if the caller carries on with long work before returning to the loop.
    image->repaint();
}

void Form1Controls::clearImageBitmap(QLabel* image) {
    if (!image) return;
    image->clear();
    image->repaint();
}

// Qt normally defers a layout pass until the event loop runs. Activating the layouts here gives
// the step labels their final positions at once, for instance right after their captions changed.
// It covers the flash page and the install tab, the two pages that hold step lists.
void Form1Controls::placeStepLabels() {
    for (QWidget* page : {TabSheet1, TabSheet5}) {
        if (!page) continue;
        // The search is recursive, so it also reaches the layouts of frames inside the page, such
        // as the box around the steps. The page's own layout is asked once more at the end.
        for (QLayout* l : page->findChildren<QLayout*>())
            l->activate();
        if (page->layout()) page->layout()->activate();
    }
}

// The index is the step number. flashStepImages uses the same order, so entry i of both arrays
// belongs to one row; change the two together.
std::array<QLabel*, 8> Form1Controls::flashStepLabels() const {
    return {LBL_step_0, LBL_step_1, LBL_step_2, LBL_step_3, LBL_step_4, LBL_step_5, LBL_step_6, LBL_step_7};
}
std::array<QLabel*, 8> Form1Controls::flashStepImages() const {
    return {IM_step0, IM_step1, IM_step2, IM_step3, IM_step4, IM_step5, IM_step6, IM_step7};
}
// Here the index is not the number in the name. The extra step 0b takes index 1, so MB_step1 is at
// 2 and MB_step4 at 5. installStepImages follows the same order.
std::array<QLabel*, 6> Form1Controls::installStepLabels() const {
    return {MB_step0, MB_step0b, MB_step1, MB_step2, MB_step3, MB_step4};
}
std::array<QLabel*, 6> Form1Controls::installStepImages() const {
    return {MB_img0, MB_img0b, MB_img1, MB_img2, MB_img3, MB_img4};
}

// Collects the widgets that setupControls hands to KeepLookWhenDisabled: 28 step labels and icons
// plus 14 single ones, 42 in all. The pointers are copied as they are at the moment of the call,
// so the widgets must exist by then. A new progress display has to be added here to be treated
// like the others.
std::vector<QWidget*> Form1Controls::progressDisplays() const {
    std::vector<QWidget*> out;
    for (QLabel* l : flashStepLabels())
        out.push_back(l);
    for (QLabel* l : flashStepImages())
        out.push_back(l);
    for (QLabel* l : installStepLabels())
        out.push_back(l);
    for (QLabel* l : installStepImages())
        out.push_back(l);
    // The list mixes labels and a progress bar type, so its element type has to be spelled out; it
    // cannot be deduced from different pointer types.
    for (QWidget* w : std::initializer_list<QWidget*>{
             LBL_step_0B, LBL_step_2B, LBL_step_7B, PBar_percento, Lab_percento, LB_flash, MB_step4B,
             MB_step5, MB_step6, MB_PBar_percento, MB_LB_percento, LBL_MB_transf, ST_mbinstall, HelpLabel})
        out.push_back(w);
    return out;
}

// Creates everything under one central widget and installs that widget in the form at the end. It
// is meant to run once per form: a second call would build another set and point the fields at it.
// Many captions are left empty here, and hidden or disabled states are set as each control is
// made.
void Form1Controls::setupControls(QMainWindow* form) {
    // The position in this list is the index that setImageBitmap takes, so reordering the icons
    // changes what existing calls show.
    ImageList1 = {qb::pictures::StepIcon(0), qb::pictures::StepIcon(1), qb::pictures::StepIcon(2)};

    auto* central = new QWidget(form);
    central->setObjectName("Form1Client");
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(8, 8, 8, 6);
    outer->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // The stretch of 1 gives all spare height to the selectors and pages; the help line below
    // keeps its own height.
    outer->addLayout(top, 1);

    // --- page selectors ---
    ButtonPanel1 = Make<QFrame>(central, "ButtonPanel1");
    ButtonPanel1->setFrameShape(QFrame::StyledPanel);
    ButtonPanel1->setFrameShadow(QFrame::Raised);
    ButtonPanel1->setFixedWidth(112);
    // The Window colour set next is painted only by a widget that fills its own background.
    ButtonPanel1->setAutoFillBackground(true);
    SetColour(ButtonPanel1, ButtonPanel1->palette().color(QPalette::Midlight), QPalette::Window);
    auto* selectors = new QVBoxLayout(ButtonPanel1);
    selectors->setContentsMargins(6, 10, 6, 10);
    selectors->setSpacing(2);
    PageSelectors = new QButtonGroup(ButtonPanel1);
    PageSelectors->setExclusive(true);
    // Makes one selector button and registers it under its page index. Pages 0 to 2 get an icon
    // and a caption below it. Page 3 gets a hidden button without a caption: it gives the
    // exclusive group something to check while that page is open, so that none of the visible
    // selectors looks pressed.
    auto selector = [&](const char* name, int page, QLabel*& caption, const char* captionName) {
        auto* b = Make<QToolButton>(ButtonPanel1, name);
        b->setCheckable(true);
        b->setAutoRaise(true);
        if (page < 3) {
            b->setIcon(QIcon(qb::pictures::PageSelector(page)));
            b->setIconSize(QSize(40, 40));
            b->setFixedSize(64, 54);
            selectors->addWidget(b, 0, Qt::AlignHCenter);
            caption = MakeLabel(ButtonPanel1, captionName);
            caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            caption->setWordWrap(true);
            caption->setFont(Bold(caption->font()));
            selectors->addWidget(caption);
            selectors->addSpacing(14);
        } else {
            b->setVisible(false);
        }
        PageSelectors->addButton(b, page);
        return b;
    };
    // Only fills the caption parameter for page 3. That branch neither writes the reference nor
    // reads the null caption name.
    QLabel* none = nullptr;
    SB_Flash = selector("SB_Flash", 0, LBL_butt1, "LBL_butt1");
    SB_Multiboot = selector("SB_Multiboot", 1, LBL_butt2, "LBL_butt2");
    SB_configure = selector("SB_configure", 2, LBL_butt3, "LBL_butt3");
    SB_TAB4 = selector("SB_TAB4", 3, none, nullptr);
    selectors->addStretch(1);
    top->addWidget(ButtonPanel1);

    PageControl1 = Make<QStackedWidget>(central, "PageControl1");
    top->addWidget(PageControl1, 1);
    TabSheet1 = Make<QWidget>(PageControl1, "TabSheet1");
    TabSheet2 = Make<QWidget>(PageControl1, "TabSheet2");
    TabSheet3 = Make<QWidget>(PageControl1, "TabSheet3");
    TabSheet4 = Make<QWidget>(PageControl1, "TabSheet4");
    // The order of adding sets the page indexes, 0 for TabSheet1 up to 3 for TabSheet4. They must
    // match the ids given to the selector buttons above.
    for (QWidget* page : {TabSheet1, TabSheet2, TabSheet3, TabSheet4})
        PageControl1->addWidget(page);

    // --- help line and About panel ---
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    HelpLabel = MakeLabel(central, "HelpLabel");
    HelpLabel->setFrameShape(QFrame::StyledPanel);
    HelpLabel->setFrameShadow(QFrame::Sunken);
    HelpLabel->setMinimumHeight(24);
    // An ignored width policy lets the line take whatever width is left. A long help text is cut
    // off instead of making the window wider.
    HelpLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    HelpLabel->setContentsMargins(4, 0, 4, 0);
    bottom->addWidget(HelpLabel, 1);
    AboutPanel = Make<TClickPanel>(central, "AboutPanel");
    AboutPanel->setFrameShape(QFrame::StyledPanel);
    AboutPanel->setFrameShadow(QFrame::Raised);
    AboutPanel->setCursor(Qt::PointingHandCursor);
    auto* aboutRow = new QHBoxLayout(AboutPanel);
    aboutRow->setContentsMargins(6, 2, 8, 2);
    aboutRow->setSpacing(6);
    // The badge and the text beside it are plain labels, which leave mouse events unhandled. Qt
    // then passes the events up to the panel, so a click on either of them counts as a click on
    // the panel.
    auto* badge = new QLabel(AboutPanel);
    badge->setPixmap(qb::pictures::AboutBadge());
    aboutRow->addWidget(badge);
    auto* aboutText = new QLabel("Quillbarrow", AboutPanel);
    aboutText->setFont(Bold(aboutText->font()));
    aboutRow->addWidget(aboutText);
    AboutPanel->setFixedHeight(28);
    bottom->addWidget(AboutPanel);
    outer->addLayout(bottom);

    // ================= flash page =================
    {
        // The grid has four rows: the head, the status line, the two columns and the progress bar.
        // The head, status and progress rows span both columns.
        QWidget* page = TabSheet1;
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(10, 8, 10, 8);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);

        auto* head = MakePageHead(page, ST_flashTitle, "ST_flashTitle", HelpButt_flash, "HelpButt_flash");
        grid->addLayout(head, 0, 0, 1, 2);

        LB_flash = MakeLabel(page, "LB_flash");
        LB_flash->setFont(Bold(LB_flash->font()));
        SetColour(LB_flash, QColor(0, 0, 255));
        // Reserves the height of one text line plus 2 pixels, so the page does not move when the
        // text comes and goes. It is measured after the bold font has been set, as the metrics
        // belong to the current font.
        LB_flash->setMinimumHeight(LB_flash->fontMetrics().height() + 2);
        KeepPlace(LB_flash);
        grid->addWidget(LB_flash, 1, 0, 1, 2);

        // left column: drop panel, open and backup, recent images
        auto* left = new QVBoxLayout;
        left->setSpacing(6);
        DragDropPanel1 = Make<TDragDropPanel>(page, "DragDropPanel1");
        DragDropPanel1->SetActive(true);
        DragDropPanel1->setMinimumSize(200, 120);
        // DragDropPanel1DragOver: an entry of the recent images list may be dropped here
        DragDropPanel1->OnDragOver = [this](QObject* source) { return source == LB_recent; };
        left->addWidget(DragDropPanel1, 1);
        auto* buttons = new QHBoxLayout;
        SB_FlashOpenImage = MakePictureButton(page, "SB_FlashOpenImage", QStyle::SP_DialogOpenButton);
        buttons->addWidget(SB_FlashOpenImage);
        SB_flashBackup = Make<QToolButton>(page, "SB_flashBackup");
        SB_flashBackup->setIcon(page->style()->standardIcon(QStyle::SP_DialogSaveButton));
        SB_flashBackup->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        SB_flashBackup->setMinimumHeight(28);
        buttons->addWidget(SB_flashBackup);
        buttons->addStretch(1);
        left->addLayout(buttons);
        LBL_recent = MakeLabel(page, "LBL_recent");
        LBL_recent->setFont(Bold(LBL_recent->font()));
        left->addSpacing(4);
        left->addWidget(LBL_recent);
        // The drop panel's OnDragOver reads this field when a drag happens, not when the handler
        // is set, so the list may be created after the panel.
        LB_recent = MakeList(page, "LB_recent", 14);
        LB_recent->setDragEnabled(true);
        LB_recent->setDragDropMode(QAbstractItemView::DragOnly);
        // Exactly five rows of 14 pixels, the frame on both sides and 2 pixels of slack: with a
        // frame 1 pixel wide that is 70 + 2 + 2 = 74. The 14 must stay equal to the row height
        // passed to MakeList.
        LB_recent->setFixedHeight(5 * 14 + 2 * LB_recent->frameWidth() + 2);
        LB_recent->setEnabled(false);
        left->addWidget(LB_recent);
        // The list owns the menu and the menu owns the actions that addAction creates, so the two
        // action fields are valid as long as the list lives.
        Popup_Recent = new QMenu(LB_recent);
        Popup_Recent->setObjectName("Popup_Recent");
        Cancella1 = Popup_Recent->addAction("Rimuovi dalla lista");
        Cancella1->setObjectName("Cancella1");
        Aprilacartelladiorigine1 = Popup_Recent->addAction("Apri la cartella di origine");
        Aprilacartelladiorigine1->setObjectName("Aprilacartelladiorigine1");
        grid->addLayout(left, 2, 0);

        // right column: the step list and the settings mode
        auto* right = new QVBoxLayout;
        right->setSpacing(6);
        auto* steps = MakeBox(page);
        auto* stepList = new QVBoxLayout(steps);
        stepList->setContentsMargins(10, 8, 10, 8);
        stepList->setSpacing(5);
        const char* images[8] = {"IM_step0", "IM_step1", "IM_step2", "IM_step3",
                                 "IM_step4", "IM_step5", "IM_step6", "IM_step7"};
        const char* labels[8] = {"LBL_step_0", "LBL_step_1", "LBL_step_2", "LBL_step_3",
                                 "LBL_step_4", "LBL_step_5", "LBL_step_6", "LBL_step_7"};
        // These hold the addresses of the member fields, so the loop below can assign the fields
        // through them. The four tables must keep the same order, or a label would end up beside
        // another step's icon or under another name.
        QLabel** imageFields[8] = {&IM_step0, &IM_step1, &IM_step2, &IM_step3,
                                   &IM_step4, &IM_step5, &IM_step6, &IM_step7};
        QLabel** labelFields[8] = {&LBL_step_0, &LBL_step_1, &LBL_step_2, &LBL_step_3,
                                   &LBL_step_4, &LBL_step_5, &LBL_step_6, &LBL_step_7};
        for (int i = 0; i < 8; ++i) {
            *imageFields[i] = MakeStepImage(steps, images[i]);
            *labelFields[i] = MakeLabel(steps, labels[i]);
        }
        LBL_step_0B = MakeLabel(steps, "LBL_step_0B");
        LBL_step_0B->setFont(Bold(LBL_step_0B->font()));
        LBL_step_0B->setAlignment(Qt::AlignCenter);
        LBL_step_2B = MakeLabel(steps, "LBL_step_2B");
        LBL_step_7B = MakeLabel(steps, "LBL_step_7B");
        // While this label is hidden, the zero stretch at the end of its StepRow takes up the free
        // width, and the step's own text stays at the left.
        LBL_step_7B->setVisible(false);
        auto* row0 = StepRow(IM_step0, LBL_step_0);
        // Both inserts go in front of the stretch that ends the row. The row has 4 items, so the
        // gap goes in at 3; it then has 5 and the label goes in at 4. Label and stretch both have
        // a factor of 1 and share the free width.
        row0->insertSpacing(row0->count() - 1, 10);
        row0->insertWidget(row0->count() - 1, LBL_step_0B, 1);
        stepList->addLayout(row0);
        stepList->addLayout(StepRow(IM_step1, LBL_step_1));
        stepList->addLayout(StepRow(IM_step2, LBL_step_2, LBL_step_2B, 4));
        for (int i = 3; i < 7; ++i)
            stepList->addLayout(StepRow(*imageFields[i], *labelFields[i]));
        stepList->addLayout(StepRow(IM_step7, LBL_step_7, LBL_step_7B, 6));
        right->addWidget(steps);

        auto* settings = MakeBox(page);
        auto* settingsRows = new QVBoxLayout(settings);
        settingsRows->setContentsMargins(10, 8, 10, 8);
        settingsRows->setSpacing(6);
        auto* modeRow = new QHBoxLayout;
        modeRow->setSpacing(6);
        CopiaSettingsCheckBox = MakeCheck(settings, "CopiaSettingsCheckBox", true);
        modeRow->addWidget(CopiaSettingsCheckBox);
        // The buttons are added without ids, so Qt gives them negative ones. Tell them apart by
        // their pointers, not by an id of 0 or 1.
        SettingsModeGroup = new QButtonGroup(settings);
        SettingsModeGroup->setExclusive(true);
        // Each pair holds the address of a field and the object name of the button that goes into
        // it. The names are bound by copy, and the button reaches the member through the copied
        // address.
        for (auto [field, name] :
             {std::pair{&SB_SETTINGS1, "SB_SETTINGS1"}, std::pair{&SB_SETTINGS2, "SB_SETTINGS2"}}) {
            auto* b = Make<QToolButton>(settings, name);
            b->setCheckable(true);
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            b->setMinimumHeight(26);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            SettingsModeGroup->addButton(b);
            modeRow->addWidget(b, 1);
            *field = b;
        }
        // The button exists only after the loop. Checking it here gives the exclusive group its
        // one checked button; from then on a click can move the choice but not clear it.
        SB_SETTINGS1->setChecked(true);
        settingsRows->addLayout(modeRow);
        TimerLbox = MakeCheck(settings, "TimerLbox", true);
        settingsRows->addWidget(TimerLbox);
        settingpanel = Make<QFrame>(settings, "settingpanel");
        auto* panelRow = new QHBoxLayout(settingpanel);
        panelRow->setContentsMargins(0, 0, 0, 0);
        LBL_settingspath = MakeLabel(settingpanel, "LBL_settingspath");
        LBL_settingspath->setWordWrap(true);
        LBL_settingspath->setFrameShape(QFrame::StyledPanel);
        LBL_settingspath->setFrameShadow(QFrame::Sunken);
        LBL_settingspath->setFixedHeight(34);
        // A long path wraps inside the fixed height and is cut beyond that. With the width ignored
        // as well, no path can push the column wider or move the controls below.
        LBL_settingspath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        panelRow->addWidget(LBL_settingspath, 1);
        SB_SETTINGSDIR = MakePictureButton(settingpanel, "SB_SETTINGSDIR", QStyle::SP_DirOpenIcon);
        panelRow->addWidget(SB_SETTINGSDIR);
        // The panel starts hidden but its room is already set aside, so showing it later does not
        // change the size of the settings box.
        KeepPlace(settingpanel);
        settingpanel->setVisible(false);
        settingsRows->addWidget(settingpanel);
        right->addWidget(settings);
        right->addStretch(1);
        grid->addLayout(right, 2, 1);

        auto* progress = new QHBoxLayout;
        PBar_percento = Make<QProgressBar>(page, "PBar_percento");
        PBar_percento->setRange(0, 100);
        PBar_percento->setValue(0);
        // The percentage has its own label next to the bar. That label's fixed width keeps the bar
        // from changing length as the number goes from one digit to three.
        PBar_percento->setTextVisible(false);
        PBar_percento->setFixedHeight(18);
        progress->addWidget(PBar_percento, 1);
        Lab_percento = MakeLabel(page, "Lab_percento");
        Lab_percento->setFixedWidth(48);
        Lab_percento->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Lab_percento->setFont(Bold(Lab_percento->font()));
        progress->addWidget(Lab_percento);
        grid->addLayout(progress, 3, 0, 1, 2);
        // Spare width is shared 5 to 6 between the two columns, and spare height goes to row 2,
        // which holds them. The other rows keep their natural height.
        grid->setColumnStretch(0, 5);
        grid->setColumnStretch(1, 6);
        grid->setRowStretch(2, 1);
    }

    // ================= multiboot page =================
    {
        QWidget* page = TabSheet2;
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(10, 8, 10, 8);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);

        auto* head = MakePageHead(page, ST_MB_TITLE, "ST_MB_TITLE", HelpButt_multiboot, "HelpButt_multiboot");
        grid->addLayout(head, 0, 0, 1, 2);

        auto* left = new QVBoxLayout;
        left->setSpacing(5);
        auto* device = MakeBox(page);
        auto* deviceRow = new QHBoxLayout(device);
        deviceRow->setContentsMargins(8, 6, 8, 6);
        // the two device pictures and the refresh button share one place
        auto* spot = new QWidget(device);
        // This small area has no layout, so its children are placed by coordinates. The pictures
        // sit at 2, 2 and the button fills the full 52 by 52 pixels; a change of size has to be
        // made in both places.
        spot->setFixedSize(52, 52);
        IM_usbpen = MakePicture(spot, "IM_usbpen", qb::pictures::UsbPen());
        IM_hdd = MakePicture(spot, "IM_hdd", qb::pictures::HardDisk());
        IM_usbpen->move(2, 2);
        IM_hdd->move(2, 2);
        IM_usbpen->setVisible(false);
        IM_hdd->setVisible(false);
        MB_RefreshSB = Make<QToolButton>(spot, "MB_RefreshSB");
        MB_RefreshSB->setAutoRaise(true);
        MB_RefreshSB->setGeometry(0, 0, 52, 52);
        MB_RefreshSB->setIconSize(QSize(32, 32));
        MB_RefreshSB->setToolTip("REFRESH");
        // Puts the button above the two pictures, so it receives the clicks even while one of them
        // is shown.
        MB_RefreshSB->raise();
        // This label is hidden and put in no layout; it serves as the holder of the pixmap from
        // which the button's icon is made, so it must exist before setIcon.
        Refresh = MakePicture(page, "Refresh", qb::pictures::Refresh());
        Refresh->setVisible(false);
        MB_RefreshSB->setIcon(QIcon(Refresh->pixmap()));
        deviceRow->addWidget(spot);
        auto* deviceText = new QVBoxLayout;
        deviceText->setSpacing(2);
        ST_bcautodetect = MakeLabel(device, "ST_bcautodetect");
        ST_bcautodetect->setFont(Bold(ST_bcautodetect->font()));
        ST_bcautodetect->setWordWrap(true);
        KeepPlace(ST_bcautodetect);
        ST_immagini = MakeLabel(device, "ST_immagini");
        ST_MBfreeSpace = MakeLabel(device, "ST_MBfreeSpace");
        deviceText->addWidget(ST_bcautodetect);
        deviceText->addWidget(ST_immagini);
        deviceText->addWidget(ST_MBfreeSpace);
        deviceText->addStretch(1);
        deviceRow->addLayout(deviceText, 1);
        left->addWidget(device);

        QFont listFont("Arial");
        // The size is given in pixels because the rows are a fixed 16 pixels high. A point size
        // would grow with the screen's resolution setting and could be cut off.
        listFont.setPixelSize(13);
        listFont.setBold(true);
        Label3 = MakeLabel(page, "Label3");
        left->addWidget(Label3);
        LB_inflash = MakeList(page, "LB_inflash", 16);
        LB_inflash->setFont(listFont);
        LB_inflash->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Room for a single row: 16 pixels plus the frame on both sides, 18 with a frame 1 pixel
        // wide. Both scroll bars are off, as either would cover part of that one row.
        LB_inflash->setFixedHeight(16 + 2 * LB_inflash->frameWidth());
        Label2 = MakeLabel(page, "Label2");
        LB_img = MakeList(page, "LB_img", 16);
        LB_img->setFont(listFont);
        for (QListWidget* list : {LB_inflash, LB_img}) {
            QPalette pal = list->palette();
            // Paints the list's background in the button colour, so that it looks like part of the
            // page and not like an entry field.
            pal.setColor(QPalette::Base, pal.color(QPalette::Button));
            list->setPalette(pal);
        }
        left->addWidget(LB_inflash);
        left->addSpacing(2);
        left->addWidget(Label2);
        left->addWidget(LB_img, 1);
        Image3 = MakePicture(page, "Image3", qb::pictures::RunningMarker());
        Image4 = MakePicture(page, "Image4", qb::pictures::BootMarker());
        // Neither marker is in a layout or visible here. The labels only hold their pixmaps, which
        // can be read back from them.
        Image3->setVisible(false);
        Image4->setVisible(false);

        auto* listButtons = new QGridLayout;
        listButtons->setHorizontalSpacing(6);
        listButtons->setVerticalSpacing(4);
        SBrimuovi = MakeButton(page, "SBrimuovi");
        SBrinomina = MakeButton(page, "SBrinomina");
        SBboot = MakeButton(page, "SBboot");
        SB_imageSize = MakeButton(page, "SB_imageSize");
        SBbackup = MakeButton(page, "SBbackup");
        listButtons->addWidget(SBrimuovi, 0, 0);
        listButtons->addWidget(SBrinomina, 0, 1);
        listButtons->addWidget(SBboot, 1, 0);
        listButtons->addWidget(SB_imageSize, 1, 1);
        listButtons->addWidget(SBbackup, 2, 0, 1, 2);
        // Both image lists are still empty, so the buttons that go with them start disabled.
        for (QPushButton* b : {SBrimuovi, SBrinomina, SBboot, SB_imageSize, SBbackup})
            b->setEnabled(false);
        left->addLayout(listButtons);
        grid->addLayout(left, 1, 0);

        PageControl2 = Make<QTabWidget>(page, "PageControl2");
        TabSheet5 = Make<QWidget>(PageControl2, "TabSheet5");
        TabSheet6 = Make<QWidget>(PageControl2, "TabSheet6");
        // The tabs get no text yet. SetCaption on TabSheet5 or TabSheet6 finds the tab through
        // this widget and sets it, so callers need not know the tab's index.
        PageControl2->addTab(TabSheet5, QString());
        PageControl2->addTab(TabSheet6, QString());
        grid->addWidget(PageControl2, 1, 1);
        grid->setColumnStretch(0, 4);
        grid->setColumnStretch(1, 6);
        grid->setRowStretch(1, 1);

        // --- install page ---
        {
            QWidget* tab = TabSheet5;
            auto* cols = new QHBoxLayout(tab);
            cols->setContentsMargins(8, 8, 8, 8);
            cols->setSpacing(10);
            auto* main = new QVBoxLayout;
            main->setSpacing(5);
            auto* dropRow = new QHBoxLayout;
            DragDropPanel2 = Make<TDragDropPanel>(tab, "DragDropPanel2");
            DragDropPanel2->SetActive(true);
            DragDropPanel2->setMinimumHeight(84);
            dropRow->addWidget(DragDropPanel2, 1);
            SB_MBopenImage = MakePictureButton(tab, "SB_MBopenImage", QStyle::SP_DialogOpenButton);
            dropRow->addWidget(SB_MBopenImage, 0, Qt::AlignBottom);
            main->addLayout(dropRow);
            ST_mbinstall = MakeLabel(tab, "ST_mbinstall");
            ST_mbinstall->setFont(Bold(ST_mbinstall->font()));
            SetColour(ST_mbinstall, QColor(0, 0, 255));
            ST_mbinstall->setMinimumHeight(ST_mbinstall->fontMetrics().height() + 2);
            KeepPlace(ST_mbinstall);
            main->addWidget(ST_mbinstall);

            const char* labels[6] = {"MB_step0", "MB_step0b", "MB_step1", "MB_step2", "MB_step3", "MB_step4"};
            const char* images[6] = {"MB_img0", "MB_img0b", "MB_img1", "MB_img2", "MB_img3", "MB_img4"};
            // Like the flash page's tables, these are filled through the addresses of the fields.
            // The order must also match installStepLabels and installStepImages.
            QLabel** labelFields[6] = {&MB_step0, &MB_step0b, &MB_step1, &MB_step2, &MB_step3, &MB_step4};
            QLabel** imageFields[6] = {&MB_img0, &MB_img0b, &MB_img1, &MB_img2, &MB_img3, &MB_img4};
            auto* steps = MakeBox(tab);
            auto* stepList = new QVBoxLayout(steps);
            stepList->setContentsMargins(8, 6, 8, 6);
            stepList->setSpacing(4);
            for (int i = 0; i < 6; ++i) {
                *imageFields[i] = MakeStepImage(steps, images[i]);
                *labelFields[i] = MakeLabel(steps, labels[i]);
            }
            // Created between the two loops because the second one needs it for its third row, and
            // with all six labels and icons in place the rows can be built in one pass.
            LBL_MB_transf = MakeLabel(steps, "LBL_MB_transf");
            for (int i = 0; i < 6; ++i) {
                // Index 2 is MB_step1, as step 0b comes before it. It is the only install row with
                // an extra label behind its text.
                if (i == 2)
                    stepList->addLayout(StepRow(MB_img1, MB_step1, LBL_MB_transf, 4));
                else
                    stepList->addLayout(StepRow(*imageFields[i], *labelFields[i]));
            }
            auto* stepsAndBar = new QHBoxLayout;
            stepsAndBar->setSpacing(8);
            stepsAndBar->addWidget(steps, 1);
            auto* bar = new QVBoxLayout;
            bar->setSpacing(2);
            MB_PBar_percento = Make<QProgressBar>(tab, "MB_PBar_percento");
            // The bar stands beside the step box and takes the height that the percentage label
            // below it leaves. The label's fixed width keeps the step box from being resized as
            // the number changes.
            MB_PBar_percento->setOrientation(Qt::Vertical);
            MB_PBar_percento->setRange(0, 100);
            MB_PBar_percento->setValue(0);
            MB_PBar_percento->setTextVisible(false);
            MB_PBar_percento->setFixedWidth(18);
            bar->addWidget(MB_PBar_percento, 1, Qt::AlignHCenter);
            MB_LB_percento = MakeLabel(tab, "MB_LB_percento");
            MB_LB_percento->setAlignment(Qt::AlignCenter);
            MB_LB_percento->setFixedWidth(44);
            MB_LB_percento->setFont(Bold(MB_LB_percento->font()));
            bar->addWidget(MB_LB_percento);
            stepsAndBar->addLayout(bar);
            main->addLayout(stepsAndBar);

            auto* options = new QGridLayout;
            options->setHorizontalSpacing(6);
            options->setVerticalSpacing(3);
            MB_chkboxCOPY = MakeCheck(tab, "MB_chkboxCOPY", true);
            MB_step4B = MakeLabel(tab, "MB_step4B");
            MB_chkbox5 = MakeCheck(tab, "MB_chkbox5", true);
            MB_step5 = MakeLabel(tab, "MB_step5");
            MB_chkbox6 = MakeCheck(tab, "MB_chkbox6", false);
            MB_step6 = MakeLabel(tab, "MB_step6");
            int r = 0;
            // The pairs copy the pointers, so the boxes and labels have to be created before this
            // loop. Each pair takes one grid row.
            for (auto [box, label] : {std::pair{MB_chkboxCOPY, MB_step4B}, std::pair{MB_chkbox5, MB_step5},
                                      std::pair{MB_chkbox6, MB_step6}}) {
                // As the box's buddy, the label turns an ampersand in its text into a shortcut
                // that goes to the box. The text is a separate label because a check box does not
                // wrap its own.
                label->setBuddy(box);
                label->setWordWrap(true);
                // Aligned to the top, the box stays level with the first line when the label wraps
                // onto several.
                options->addWidget(box, r, 0, Qt::AlignTop);
                options->addWidget(label, r, 1);
                ++r;
            }
            options->setColumnStretch(1, 1);
            main->addLayout(options);
            main->addStretch(1);
            cols->addLayout(main, 1);
        }

        // --- plugin and USB stick page ---
        {
            QWidget* tab = TabSheet6;
            auto* rows = new QVBoxLayout(tab);
            rows->setContentsMargins(10, 10, 10, 10);
            rows->setSpacing(8);
            auto* plugin = new QGridLayout;
            plugin->setHorizontalSpacing(10);
            plugin->setVerticalSpacing(10);
            InstallBootcarrel = MakeButton(tab, "InstallBootcarrel");
            LB_MB_inserisciBC = MakeLabel(tab, "LB_MB_inserisciBC");
            RemoveBootcarrel = MakeButton(tab, "RemoveBootcarrel");
            LB_MB_rimuoviBC = MakeLabel(tab, "LB_MB_rimuoviBC");
            for (QPushButton* b : {InstallBootcarrel, RemoveBootcarrel}) {
                b->setMinimumWidth(130);
                b->setMinimumHeight(28);
            }
            for (QLabel* l : {LB_MB_inserisciBC, LB_MB_rimuoviBC}) {
                l->setWordWrap(true);
                l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            }
            plugin->addWidget(InstallBootcarrel, 0, 0, Qt::AlignTop);
            plugin->addWidget(LB_MB_inserisciBC, 0, 1);
            plugin->addWidget(RemoveBootcarrel, 1, 0, Qt::AlignTop);
            plugin->addWidget(LB_MB_rimuoviBC, 1, 1);
            // The text column takes all spare width, so the descriptions wrap as late as possible
            // while the buttons keep their size.
            plugin->setColumnStretch(1, 1);
            rows->addLayout(plugin);
            rows->addWidget(MakeRule(tab));
            Label7 = MakeLabel(tab, "Label7");
            Label7->setWordWrap(true);
            rows->addWidget(Label7);
            auto* usb = new QHBoxLayout;
            FormatUsbStick = MakeButton(tab, "FormatUsbStick");
            MountUsbStick = MakeButton(tab, "MountUsbStick");
            for (QPushButton* b : {FormatUsbStick, MountUsbStick}) {
                b->setMinimumWidth(130);
                b->setMinimumHeight(28);
                usb->addWidget(b);
            }
            usb->addStretch(1);
            rows->addLayout(usb);
            rows->addStretch(1);
        }
    }

    // ================= configuration page =================
    {
        QWidget* page = TabSheet3;
        auto* rows = new QVBoxLayout(page);
        rows->setContentsMargins(10, 8, 10, 8);
        rows->setSpacing(8);

        auto* head = MakePageHead(page, ST_connTitle, "ST_connTitle", HelpButt_config, "HelpButt_config");
        rows->addLayout(head);

        auto* connection = MakeBox(page);
        auto* form = new QGridLayout(connection);
        form->setContentsMargins(10, 8, 10, 8);
        form->setHorizontalSpacing(8);
        form->setVerticalSpacing(6);
        ST_conn1 = MakeLabel(connection, "ST_conn1");
        ST_conn2 = MakeLabel(connection, "ST_conn2");
        ST_conn3 = MakeLabel(connection, "ST_conn3");
        ST_Conn4 = MakeLabel(connection, "ST_Conn4");
        ST_Conn4->setWordWrap(true);
        SetColour(ST_Conn4, QColor(90, 90, 90));
        IP = Make<QLineEdit>(connection, "IP");
        Login = Make<QLineEdit>(connection, "Login");
        Password = Make<QLineEdit>(connection, "Password");
        // Only the display is masked; text() still returns what was typed.
        Password->setEchoMode(QLineEdit::Password);
        ST_conn1->setBuddy(IP);
        ST_conn2->setBuddy(Login);
        ST_conn3->setBuddy(Password);
        for (QLineEdit* e : {IP, Login, Password})
            e->setMinimumWidth(170);
        form->addWidget(ST_conn1, 0, 0);
        form->addWidget(IP, 0, 1);
        form->addWidget(ST_conn2, 1, 0);
        form->addWidget(Login, 1, 1);
        form->addWidget(ST_conn3, 2, 0);
        form->addWidget(Password, 2, 1);
        form->addWidget(ST_Conn4, 3, 0, 1, 2);
        auto* restart = new QVBoxLayout;
        restart->setSpacing(6);
        SpeedButton2 = MakeButton(connection, "SpeedButton2");
        SpeedButton1 = MakeButton(connection, "SpeedButton1");
        for (QPushButton* b : {SpeedButton2, SpeedButton1}) {
            b->setMinimumSize(130, 28);
            restart->addWidget(b);
        }
        restart->addStretch(1);
        // Column 2 holds no widget. Its minimum width of 16 pixels is the gap between the input
        // fields and the restart buttons.
        form->setColumnMinimumWidth(2, 16);
        // The arguments are row 0, column 3, 4 rows and 1 column, so the two buttons stand beside
        // the whole form. The stretch at the end of their layout keeps them at the top.
        form->addLayout(restart, 0, 3, 4, 1);
        form->setColumnStretch(1, 1);
        rows->addWidget(connection);

        // This row is filled here but added to the page only after the settings box, so it appears
        // below that box.
        auto* pair = new QHBoxLayout;
        pair->setSpacing(8);
        auto* language = MakeBox(page);
        auto* lrows = new QVBoxLayout(language);
        lrows->setContentsMargins(10, 8, 10, 8);
        lrows->setSpacing(4);
        auto* choice = new QHBoxLayout;
        choice->setSpacing(6);
        auto* globe = new QLabel(language);
        globe->setPixmap(qb::pictures::Languages());
        choice->addStretch(1);
        choice->addWidget(globe);
        LinguaComboBox = Make<QComboBox>(language, "LinguaComboBox");
        LinguaComboBox->setMinimumWidth(170);
        choice->addWidget(LinguaComboBox);
        choice->addStretch(1);
        lrows->addLayout(choice);
        LABEL_TESTODI = MakeLabel(language, "LABEL_TESTODI");
        LABEL_URL = MakeLabel(language, "LABEL_URL");
        for (QLabel* l : {LABEL_TESTODI, LABEL_URL}) {
            l->setAlignment(Qt::AlignCenter);
            l->setWordWrap(true);
            lrows->addWidget(l);
        }
        LABEL_URL->setCursor(Qt::PointingHandCursor);
        lrows->addStretch(1);
        pair->addWidget(language, 1);

        auto* update = MakeBox(page);
        auto* urows = new QVBoxLayout(update);
        urows->setContentsMargins(10, 8, 10, 8);
        urows->setSpacing(6);
        ST_Aggiornam = MakeLabel(update, "ST_Aggiornam");
        ST_Aggiornam->setFont(Bold(ST_Aggiornam->font()));
        urows->addWidget(ST_Aggiornam);
        SB_checkupdate = MakeButton(update, "SB_checkupdate");
        SB_checkupdate->setMinimumSize(130, 28);
        urows->addWidget(SB_checkupdate, 0, Qt::AlignLeft);
        urows->addStretch(1);
        pair->addWidget(update, 1);

        auto* settings = MakeBox(page);
        auto* sgrid = new QGridLayout(settings);
        sgrid->setContentsMargins(10, 8, 10, 8);
        sgrid->setHorizontalSpacing(8);
        sgrid->setVerticalSpacing(6);
        ST_ConfSettings = MakeLabel(settings, "ST_ConfSettings");
        ST_ConfSettings->setFont(Bold(ST_ConfSettings->font()));
        sgrid->addWidget(ST_ConfSettings, 0, 0, 1, 4);
        LB_scegliCartella = MakeLabel(settings, "LB_scegliCartella");
        SB_ScegliSettings = MakePictureButton(settings, "SB_ScegliSettings", QStyle::SP_DirOpenIcon);
        LB_cartellaSettings = MakeLabel(settings, "LB_cartellaSettings");
        LB_cartellaSettings->setFrameShape(QFrame::StyledPanel);
        LB_cartellaSettings->setFrameShadow(QFrame::Sunken);
        LB_cartellaSettings->setMinimumHeight(24);
        // A long folder path is cut at the label's edge and cannot widen the window.
        LB_cartellaSettings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        sgrid->addWidget(LB_scegliCartella, 1, 0);
        sgrid->addWidget(SB_ScegliSettings, 1, 1);
        sgrid->addWidget(LB_cartellaSettings, 1, 2, 1, 2);
        SB_inviaSettings = MakeButton(settings, "SB_inviaSettings");
        SB_inviaSettings->setEnabled(false); // enabled once a settings folder is known
        CB_Tlist1 = MakeCheck(settings, "CB_Tlist1", true);
        SB_riceviSettings = MakeButton(settings, "SB_riceviSettings");
        CB_Tlist2 = MakeCheck(settings, "CB_Tlist2", true);
        for (QPushButton* b : {SB_inviaSettings, SB_riceviSettings})
            b->setMinimumHeight(28);
        // Spans the two columns that hold the folder text and its button in the row above, so the
        // send and receive buttons line up under both.
        sgrid->addWidget(SB_inviaSettings, 2, 0, 1, 2);
        sgrid->addWidget(CB_Tlist1, 2, 2);
        sgrid->addWidget(SB_riceviSettings, 3, 0, 1, 2);
        sgrid->addWidget(CB_Tlist2, 3, 2);
        // Column 3 takes the spare width; the folder label reaches into it, while the check boxes
        // stay next to their buttons.
        sgrid->setColumnStretch(3, 1);
        rows->addWidget(settings);

        rows->addLayout(pair);
        rows->addStretch(1);
    }

    // ================= About page =================
    {
        QWidget* page = TabSheet4;
        auto* cols = new QHBoxLayout(page);
        cols->setContentsMargins(0, 0, 10, 8);
        cols->setSpacing(16);
        auto* side = new QFrame(page);
        side->setFixedWidth(150);
        // As with the selector panel, the colour set next shows only because the frame fills its
        // own background.
        side->setAutoFillBackground(true);
        SetColour(side, QColor(135, 206, 235), QPalette::Window); // sky blue
        auto* sideRows = new QVBoxLayout(side);
        sideRows->setContentsMargins(10, 24, 10, 16);
        sideRows->setSpacing(10);
        IMAGE_tline = MakePicture(side, "IMAGE_tline", qb::pictures::MakerLogo());
        StaticText7 = MakeLabel(side, "StaticText7");
        StaticText7->setText("Tessaline Software");
        StaticText7->setFont(Bold(StaticText7->font(), 1));
        StaticText7->setAlignment(Qt::AlignCenter);
        StaticText7->setWordWrap(true);
        SetColour(StaticText7, Qt::white);
        for (QWidget* w : {static_cast<QWidget*>(IMAGE_tline), static_cast<QWidget*>(StaticText7)}) {
            w->setCursor(Qt::PointingHandCursor);
            w->setToolTip("Tessaline homepage");
        }
        sideRows->addWidget(IMAGE_tline, 0, Qt::AlignHCenter);
        sideRows->addWidget(StaticText7);
        sideRows->addStretch(1);
        cols->addWidget(side);

        auto* body = new QVBoxLayout;
        body->setContentsMargins(0, 18, 0, 0);
        body->setSpacing(8);
        auto* nameRow = new QHBoxLayout;
        auto* name = new QLabel("Quillbarrow", page);
        QFont big = name->font();
        big.setBold(true);
        // Scales the normal label font instead of using a fixed size, so the title follows the
        // desktop's setting: 10 points become 24.
        big.setPointSizeF(big.pointSizeF() * 2.4);
        name->setFont(big);
        nameRow->addWidget(name, 0, Qt::AlignBottom);
        ST_version = MakeLabel(page, "ST_version");
        ST_version->setFont(Bold(ST_version->font(), 2));
        nameRow->addWidget(ST_version, 0, Qt::AlignBottom);
        nameRow->addStretch(1);
        body->addLayout(nameRow);
        auto* credit = new QLabel("Written by Tessaline Software", page);
        SetColour(credit, QColor(80, 80, 80));
        body->addWidget(credit);
        body->addWidget(MakeRule(page));
        DescLabel = MakeLabel(page, "DescLabel");
        DescLabel->setWordWrap(true);
        DescLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The description takes the spare height, which keeps the link and the contact lines at
        // the bottom of the page.
        body->addWidget(DescLabel, 1);
        StaticText1 = MakeLabel(page, "StaticText1");
        StaticText1->setText("Go to Tessaline home page");
        StaticText1->setAlignment(Qt::AlignCenter);
        // A copy of the label's font with underlining added. The contact label below uses the same
        // copy, so both links look alike.
        QFont link = StaticText1->font();
        link.setUnderline(true);
        StaticText1->setFont(link);
        SetColour(StaticText1, Qt::red);
        StaticText1->setCursor(Qt::PointingHandCursor);
        StaticText1->setToolTip("Tessaline homepage");
        body->addWidget(StaticText1);
        body->addWidget(MakeRule(page));
        auto* contacts = new QHBoxLayout;
        auto* contactText = new QVBoxLayout;
        contactText->setSpacing(3);
        contactText->addWidget(new QLabel("For contacts, ideas and suggestions, or bug reports:", page));
        auto* mailRow = new QHBoxLayout;
        Image1 = MakePicture(page, "Image1", qb::pictures::Mail());
        Image1->setCursor(Qt::PointingHandCursor);
        mailRow->addWidget(Image1);
        Label1 = MakeLabel(page, "Label1");
        // The text comes from the shared link table, so what is shown changes with the table and
        // not here.
        Label1->setText(qb::PublisherLinks().contact);
        Label1->setFont(link);
        SetColour(Label1, Qt::red);
        Label1->setCursor(Qt::PointingHandCursor);
        Label1->setToolTip("write to Tessaline");
        mailRow->addWidget(Label1);
        mailRow->addStretch(1);
        contactText->addLayout(mailRow);
        contacts->addLayout(contactText, 1);
        auto* powered = new QVBoxLayout;
        powered->setSpacing(2);
        auto* poweredBy = new QLabel("powered by", page);
        poweredBy->setAlignment(Qt::AlignCenter);
        SetColour(poweredBy, QColor(80, 80, 80));
        powered->addWidget(poweredBy);
        Image2 = MakePicture(page, "Image2", qb::pictures::PublisherLogo());
        Image2->setCursor(Qt::PointingHandCursor);
        Image2->setToolTip("Publisher's home page");
        powered->addWidget(Image2, 0, Qt::AlignHCenter);
        contacts->addLayout(powered);
        body->addLayout(contacts);
        cols->addLayout(body, 1);
    }

    // --- timers, all off until their workflow starts them ---
    Timer1 = MakeTimer(form, "Timer1", 1000);
    // Giving a QTimer an interval does not start it. The timers are children of the form and end
    // with it; this one, once started, fires twice a second.
    flashtimer = MakeTimer(form, "flashtimer", 500);
    MbImagesTimer = MakeTimer(form, "MbImagesTimer", 250);
    MBFlashTimer = MakeTimer(form, "MBFlashTimer", 500);
    TaroccoTimer1 = MakeTimer(form, "TaroccoTimer1", 880);

    // A page selector shows its page; the page's own handler, connected by its area, adds its work.
    QObject::connect(PageSelectors, &QButtonGroup::idClicked, PageControl1, &QStackedWidget::setCurrentIndex);
    // A main window of another class still gets all the controls, but its About panel does
    // nothing. The form is also the connection's context object, so Qt drops the connection when
    // the form is destroyed and the captured pointer is not used after that.
    if (auto* f = qobject_cast<TForm1*>(form))
        QObject::connect(AboutPanel, &TClickPanel::clicked, f, qb::Guarded([f] { f->AboutPanelClick(); }));

    // Must come after all pages are built, because progressDisplays copies the field values at
    // this moment.
    qb::KeepLookWhenDisabled(progressDisplays(), form);

    // Opens on the About page with the hidden selector checked, so no visible one looks pressed.
    // Checking a button from code does not emit idClicked, which is why the page has to be set
    // separately on the next line.
    SB_TAB4->setChecked(true);
    PageControl1->setCurrentIndex(3);
    // The main window takes ownership of the central widget and deletes it, with all the controls
    // below it, when it is destroyed itself.
    form->setCentralWidget(central);
    form->resize(840, 600);
}
