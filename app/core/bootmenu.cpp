#include "core/bootmenu.h"

#include "core/messages.h"

namespace qb {

namespace {

struct Key {
    const char* text;
    std::optional<int> BootMenu::*field;
};

// The Part's order of the keys; "menu_items=" is handled apart.
const Key kNumberKeys[] = {
    {"default_entry=", &BootMenu::defaultEntry},
    {"line_spacing=", &BootMenu::entryCount},
    {"text_align=", &BootMenu::textAlign},
    {"menu_color=", &BootMenu::menuColor},
};
const QString kItemsKey = QStringLiteral("menu_items=");

// A decimal whole number with an optional sign and leading blanks, nothing after it.
std::optional<int> wholeNumber(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const QString rest = text.mid(i);
    if (rest.isEmpty()) return std::nullopt;
    int start = (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
    if (start >= rest.size()) return std::nullopt;
    for (int k = start; k < rest.size(); ++k)
        if (rest[k] < '0' || rest[k] > '9') return std::nullopt;
    bool ok = false;
    const int v = rest.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

QString shown(const QString& line) {
    return line.size() > 60 ? line.left(60) + "..." : line;
}

} // namespace

std::optional<QStringList> SplitMenuItems(const QString& menuText, int count, bool* cut) {
    if (cut) *cut = false;
    QStringList names;
    if (count <= 0) return names;
    QStringList pieces = menuText.split(',');
    // Every name is followed by a comma, so the piece after the last one is no name when empty.
    if (!pieces.isEmpty() && pieces.last().isEmpty()) pieces.removeLast();
    if (pieces.size() < count) return std::nullopt;
    for (int i = 0; i < count; ++i) {
        QString name = pieces[i];
        if (name.size() > kBootMenuNameLimit) {
            name.truncate(kBootMenuNameLimit);
            if (cut) *cut = true;
        }
        names << name;
    }
    return names;
}

BootMenu ReadBootMenu(const QByteArray& bytes, const QString& fileName,
                      const std::function<void(const QString&)>& log) {
    BootMenu menu;
    QList<QByteArray> lines = bytes.split('\n');
    // A final line end closes the last line; it opens no new one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    int itemsLine = 0;
    int lineNo = 0;
    for (QByteArray raw : lines) {
        ++lineNo;
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromLatin1(raw);
        if (log) log(line);
        auto takeItems = [&] {
            // The value starts where it would if the key began the line.
            QString text = line.mid(kItemsKey.size());
            if (text.size() > kBootMenuTextLimit) {
                text.truncate(kBootMenuTextLimit);
                if (log)
                    log(QString("WARN: menu text of %1 cut to %2 characters")
                            .arg(fileName)
                            .arg(kBootMenuTextLimit));
            }
            menu.menuText = text;
            itemsLine = lineNo;
        };
        if (line.startsWith(kItemsKey)) {
            // A name may hold any other key's text: this line is only the menu text.
            takeItems();
            continue;
        }
        for (const Key& key : kNumberKeys) {
            const QString k = QString::fromLatin1(key.text);
            if (!line.contains(k)) continue;
            // The value starts where it would if the key began the line.
            const std::optional<int> v = wholeNumber(line.mid(k.size()));
            if (!v)
                throw BootMenuError(
                    QString(msg::BootMenuNotNumber).arg(fileName).arg(lineNo).arg(shown(line)).toStdString());
            if (key.field == &BootMenu::entryCount && (*v < 0 || *v > kBootMenuEntryLimit))
                throw BootMenuError(
                    QString(msg::BootMenuBadCount).arg(fileName).arg(*v).arg(lineNo).toStdString());
            menu.*(key.field) = v;
        }
        if (line.contains(kItemsKey)) takeItems();
    }
    if (menu.entryCount && *menu.entryCount > 0) {
        if (!menu.menuText)
            throw BootMenuError(
                QString(msg::BootMenuNoNames).arg(fileName).arg(*menu.entryCount).toStdString());
        bool cut = false;
        const std::optional<QStringList> names = SplitMenuItems(*menu.menuText, *menu.entryCount, &cut);
        if (!names)
            throw BootMenuError(QString(msg::BootMenuFewNames)
                                    .arg(fileName)
                                    .arg(itemsLine)
                                    .arg(*menu.entryCount)
                                    .toStdString());
        if (cut && log)
            log(QString("WARN: a menu name of %1 cut to %2 characters")
                    .arg(fileName)
                    .arg(kBootMenuNameLimit));
        menu.names = *names;
    }
    return menu;
}

QByteArray WriteBootMenu(int defaultEntry, int entryCount, const QString& flashName,
                         const QStringList& imageNames, int textAlign, int menuColor) {
    QStringList all{flashName};
    all << imageNames;
    QByteArray out;
    out += "default_entry=" + QByteArray::number(defaultEntry) + '\n';
    out += "line_spacing=" + QByteArray::number(entryCount) + '\n';
    out += "menu_items=";
    for (const QString& name : all) {
        if (name.contains(',') || name.contains('\n') || name.contains('\r'))
            throw BootMenuError(QString(msg::BootMenuBadName).arg(name).toStdString());
        out += name.toLatin1() + ',';
    }
    out += '\n';
    out += "text_align=" + QByteArray::number(textAlign) + '\n';
    out += "menu_color=" + QByteArray::number(menuColor) + '\n';
    return out;
}

QString ImageInfoFirstLine(const QByteArray& bytes) {
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromLatin1(line);
}

std::optional<QString> ImageInfoName(const QString& line) {
    if (!line.startsWith("name=")) return std::nullopt;
    return line.mid(5);
}

QByteArray ImageInfoText(const QString& name) {
    return "name=" + name.toLatin1() + '\n';
}

int RunningEntry(const QStringList& names, const QString& infoLine) {
    if (infoLine.isEmpty()) return 0;
    // The substring test alone names the wrong image when one name is a piece of another ("Disk"
    // and "Disk two": the later one wins whichever runs; a name like "ame" matches every line), and
    // the delete and the plugin removal refuse by this entry: a name that equals the line's name
    // is the running image.
    if (const std::optional<QString> name = ImageInfoName(infoLine)) {
        int equal = -1;
        for (int i = 0; i < names.size(); ++i)
            if (names[i] == *name) equal = i;
        if (equal >= 0) return equal;
    }
    int running = 0;
    for (int i = 0; i < names.size(); ++i)
        if (!names[i].isEmpty() && infoLine.contains(names[i], Qt::CaseSensitive)) running = i;
    return running;
}

} // namespace qb
