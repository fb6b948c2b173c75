#include "sim_scenarios.h"

namespace qb::sim {

void addPlugin(Scenario& s, bool install, bool setup) {
    const QString dir = "/var/tuxbox/plugins/";
    if (install)
        s.files[dir + "flash_install.so"] = "\x7f"
                                            "ELF plugin flash_install\n";
    if (setup) {
        s.files[dir + "flash_setup.so"] = "\x7f"
                                          "ELF plugin flash_setup\n";
        s.files[dir + "flash_setup.cfg"] = "name=Bootcarrel\ndesc=multiboot\ntype=3\n";
    }
}

QByteArray bootMenuBytes(const QStringList& names, int defaultEntry, int textAlign, int menuColor) {
    QByteArray out = "default_entry=" + QByteArray::number(defaultEntry) + "\n";
    out += "line_spacing=" + QByteArray::number(names.size()) + "\n";
    out += "menu_items=";
    for (const QString& n : names)
        out += n.toLatin1() + ",";
    out += "\ntext_align=" + QByteArray::number(textAlign) + "\n";
    out += "menu_color=" + QByteArray::number(menuColor) + "\n";
    return out;
}

void addMultibootSet(Scenario& s, const QString& mount, const QStringList& names, int defaultEntry,
                     int textAlign, int menuColor) {
    s.files[mount + "/tools/lcdmenu.conf"] = bootMenuBytes(names, defaultEntry, textAlign, menuColor);
    for (int k = 0; k + 1 < names.size(); ++k) {
        const QString folder = mount + "/image/" + QString::number(k);
        s.files[folder + "/Image.info"] = "name=" + names[k + 1].toLatin1() + "\n";
        s.files[folder + "/etc/version"] = "image " + names[k + 1].toLatin1() + "\n";
    }
}

void addRunningImage(Scenario& s, const QString& name) {
    s.files["/Image.info"] = "name=" + name.toLatin1() + "\n";
}

Scenario namedScenario(const QString& name) {
    Scenario s;
    if (name == "plain") return s;
    if (name == "no-stick") {
        s.usbStick = "none";
        return s;
    }
    if (name == "setup-only") {
        addPlugin(s, false, true);
        return s;
    }
    if (name == "install-leftover") {
        addPlugin(s, true, false);
        return s;
    }
    if (name == "set-without-plugin") {
        addMultibootSet(s, "/mnt/usb", kStickSet, 1);
        return s;
    }
    addPlugin(s);
    if (name == "stick-set" || name == "stick-set-running") {
        addMultibootSet(s, "/mnt/usb", kStickSet, 1, 1, 3);
        if (name == "stick-set-running") addRunningImage(s, "Nemesis");
        return s;
    }
    if (name == "disk-set" || name == "disk-set-running") {
        s.usbStick = "none";
        addMultibootSet(s, "/hdd", kDiskSet, 2);
        if (name == "disk-set-running") addRunningImage(s, "Disk two");
        return s;
    }
    if (name == "both-sets") {
        addMultibootSet(s, "/mnt/usb", kStickSet, 1, 1, 3);
        addMultibootSet(s, "/hdd", kDiskSet, 2);
        return s;
    }
    if (name == "disk-set-stick-blank") {
        s.usbStick = "blank";
        addMultibootSet(s, "/hdd", kDiskSet, 2);
        return s;
    }
    throw SimError("no scenario named " + name.toStdString());
}

} // namespace qb::sim
