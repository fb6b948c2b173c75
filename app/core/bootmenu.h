#pragma once

// The multiboot plugin's boot menu file "lcdmenu.conf", the image folders' "Image.info", and
// which menu entry the receiver runs. No widgets.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace qb {

// A boot menu file the program will not take: the message names the file and the line.
class BootMenuError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What one boot menu file says. A key the file lacks stays empty, so the caller keeps its own
// value for it.
struct BootMenu {
    std::optional<int> defaultEntry; // "default_entry="
    std::optional<int> entryCount;   // "line_spacing=": the number of entries, flash entry included
    std::optional<int> textAlign;    // "text_align="
    std::optional<int> menuColor;    // "menu_color="
    std::optional<QString> menuText; // "menu_items=", the last such line
    // The entry names, entry 0 (the flash entry) first: exactly entryCount of them; none when the
    // file has no "line_spacing=".
    QStringList names;
};

inline constexpr int kBootMenuNameLimit = 29;  // characters of a name read from the file
inline constexpr int kBootMenuTextLimit = 599; // characters of the menu text
// A count beyond it is a damaged file, not a menu: the lists would be built (and written back)
// from thousands of empty names.
inline constexpr int kBootMenuEntryLimit = 100;

// Reads the file's bytes (Latin-1; LF line ends, a CR before the LF dropped). Every line goes to
// log; a name or menu text cut to its limit gives a "WARN: " line there too. Throws BootMenuError
// for a value that is not a whole number, an entry count below 0 or above 100, or fewer names
// than the count announces.
BootMenu ReadBootMenu(const QByteArray& bytes, const QString& fileName,
                      const std::function<void(const QString&)>& log);

// The entry names of a menu text: name i follows the i-th ",". Exactly count names; an empty
// optional when the text holds fewer. Each name cut to kBootMenuNameLimit (cut set when one was).
std::optional<QStringList> SplitMenuItems(const QString& menuText, int count, bool* cut = nullptr);

// The whole file as the program writes it: five lines, LF only, Latin-1. Throws BootMenuError for
// a name that would break the file (a "," or a line end in it).
QByteArray WriteBootMenu(int defaultEntry, int entryCount, const QString& flashName,
                         const QStringList& imageNames, int textAlign, int menuColor);

// The first line of an "Image.info" (CR before the LF dropped); empty for an empty file.
QString ImageInfoFirstLine(const QByteArray& bytes);
// The image name of an "Image.info" line: the text after "name=" at its start; empty optional
// when the line does not begin so.
std::optional<QString> ImageInfoName(const QString& line);
// The file an image folder gets: "name=" + name + LF, Latin-1.
QByteArray ImageInfoText(const QString& name);

// The menu entry the receiver runs, from the entry names (entry 0 first) and the first line of the
// root's "Image.info" (empty: none, the flash entry runs). An entry whose name equals the
// line's name wins; otherwise the last non-empty name that occurs in the line.
int RunningEntry(const QStringList& names, const QString& infoLine);

} // namespace qb
