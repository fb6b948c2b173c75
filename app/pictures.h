#pragma once

#include <QPixmap>

// The program's own small pictures, drawn at run time so that no image file has to travel with it.
namespace qb::pictures {

// Step list icons, 16 x 16: 0 running, 1 done, 2 failed.
QPixmap StepIcon(int index);

// Page selector pictures, 40 x 40: 0 flash, 1 multiboot, 2 configuration.
QPixmap PageSelector(int page);

QPixmap UsbPen();  // 48 x 48
QPixmap HardDisk(); // 48 x 48
QPixmap Refresh(); // 32 x 32

// Markers of the multiboot lists, 13 x 13: the running image and the default boot entry.
QPixmap RunningMarker();
QPixmap BootMarker();

QPixmap MakerLogo();     // 72 x 72
QPixmap PublisherLogo(); // 64 x 48
QPixmap Mail();          // 16 x 16
QPixmap AboutBadge();    // 20 x 20
QPixmap Languages();     // 22 x 22, beside the language list

} // namespace qb::pictures
