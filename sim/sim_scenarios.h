#pragma once

// Receivers a test can ask for by name: the multiboot plugin's files, boot menu files and image
// folders on the USB stick or the hard disk, a running multiboot image, the stick's state.

#include "sim_receiver.h"

#include <QStringList>

namespace qb::sim {

// The plugin's files in /var/tuxbox/plugins: flash_install.so (what the detection takes for the
// installed plugin), flash_setup.so and flash_setup.cfg (what the plugin install uploads).
void addPlugin(Scenario& s, bool install = true, bool setup = true);
// A boot menu file as the plugin and the program write it (entry 0, the flash entry, first).
QByteArray bootMenuBytes(const QStringList& names, int defaultEntry, int textAlign = 0, int menuColor = 0);
// A multiboot set below mount ("/mnt/usb" or "/hdd"): tools/lcdmenu.conf naming names (the flash
// entry first), image folder k with its Image.info for every image, a file in each folder.
void addMultibootSet(Scenario& s, const QString& mount, const QStringList& names, int defaultEntry,
                     int textAlign = 0, int menuColor = 0);
// The receiver runs a multiboot image: the root's Image.info names it.
void addRunningImage(Scenario& s, const QString& name);

// The sets of the named scenarios.
inline const QStringList kStickSet = {"Flash image", "Gemini", "Nemesis"};
inline const QStringList kDiskSet = {"Disk flash", "Disk one", "Disk two", "Disk three"};

// A receiver by name:
//   plain                  no plugin, an empty stick with one partition, mounted
//   stick-set              plugin; kStickSet on the stick (default entry 1)
//   disk-set               plugin; kDiskSet on the hard disk (default entry 2); no stick
//   both-sets              plugin; kStickSet on the stick and kDiskSet on the hard disk
//   disk-set-stick-blank   plugin; kDiskSet on the hard disk; a stick without a file system
//   disk-set-running       disk-set, the receiver running "Disk two" (entry 2)
//   stick-set-running      stick-set, the receiver running "Nemesis" (entry 2)
//   setup-only             only the plugin's flash_setup.so, no boot menu anywhere
//   install-leftover       only flash_install.so, no boot menu anywhere
//   set-without-plugin     kStickSet on the stick, no plugin file
//   no-stick               no plugin, no stick
// Throws SimError for another name.
Scenario namedScenario(const QString& name);

} // namespace qb::sim
