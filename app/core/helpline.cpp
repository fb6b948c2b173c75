#include "core/helpline.h"

#include <QStringList>

#include <iterator>

namespace qb {

namespace {

struct HelpRow {
    const char* control;
    int text;
};

// The controls with a help text of their own. LB_img and LB_inflash are chosen by their entries.
constexpr HelpRow Rows[] = {
    {"SB_Flash", 7},        {"SB_Multiboot", 8},     {"SB_configure", 9},     {"AboutPanel", 10},
    {"DragDropPanel1", 26}, {"LB_recent", 27},       {"SB_flashBackup", 251}, {"SBrimuovi", 153},
    {"SBrinomina", 154},    {"DragDropPanel2", 155}, {"SBboot", 160},         {"MB_RefreshSB", 161},
    {"SB_imageSize", 216},  {"SBbackup", 217},
};

// The main window's free area, the flash and configuration pages, the page button panel and its
// labels, the multiboot and install pages.
const char* const Emptying[] = {"Form1",     "TabSheet1", "TabSheet3", "ButtonPanel1", "LBL_butt1",
                                "LBL_butt2", "LBL_butt3", "TabSheet2", "TabSheet5"};

} // namespace

std::optional<QString> HelpLineFor(const QString& controlName, const HelpContext& context,
                                   const std::function<QString(int)>& text) {
    if (controlName == QLatin1String("LB_img"))
        return context.imageCount > 0 ? text(156) + " " + context.mountDevice + "." : text(157);
    if (controlName == QLatin1String("LB_inflash")) return context.inflashCount > 0 ? text(158) : text(159);
    for (const HelpRow& row : Rows)
        if (controlName == QLatin1String(row.control)) return text(row.text);
    for (const char* name : Emptying)
        if (controlName == QLatin1String(name)) return QString();
    return std::nullopt;
}

const QStringList& HelpLineControls() {
    static const QStringList names = [] {
        QStringList n{"LB_img", "LB_inflash"};
        for (const HelpRow& row : Rows)
            n << row.control;
        return n;
    }();
    return names;
}

const QStringList& HelpLineEmptyingControls() {
    static const QStringList names(std::begin(Emptying), std::end(Emptying));
    return names;
}

} // namespace qb
