// The help line's table, the addresses the program opens and the version text of the update check.
#include "core/helpline.h"
#include "core/links.h"

#include <gtest/gtest.h>

namespace {
// Stands in for the language table: text n comes back as "T" and its number, so an expected "T251"
// tells which text was looked up, whatever its wording is.
QString T(int n) {
    return QString("T%1").arg(n);
}
} // namespace

TEST(HelpLine, EachControlGivesItsTextTheEmptyingOnesClearTheOthersKeep) {
    struct Case {
        const char* control;
        // Each list goes by its own count. The row for LB_img with 0 images but an inflash of 5
        // must still give T157, and LB_inflash with 3 images but an inflash of 0 must give T159,
        // so a mix-up of the two counts shows.
        int images, inflash;
        // An empty string clears the line, while nullopt means that the control has no text of its
        // own and the line keeps what it shows. The two results must stay distinct.
        std::optional<QString> expected;
    } cases[] = {
        {"SB_Flash", 0, 0, "T7"},
        {"SB_Multiboot", 0, 0, "T8"},
        {"SB_configure", 0, 0, "T9"},
        {"AboutPanel", 0, 0, "T10"},
        {"DragDropPanel1", 0, 0, "T26"},
        {"LB_recent", 0, 0, "T27"},
        {"SB_flashBackup", 0, 0, "T251"},
        {"SBrimuovi", 0, 0, "T153"},
        {"SBrinomina", 0, 0, "T154"},
        {"DragDropPanel2", 0, 0, "T155"},
        {"LB_img", 0, 5, "T157"},
        {"LB_img", 2, 0, "T156 usb stick."},
        {"LB_inflash", 3, 0, "T159"},
        {"LB_inflash", 0, 1, "T158"},
        {"SBboot", 0, 0, "T160"},
        {"MB_RefreshSB", 0, 0, "T161"},
        {"SB_imageSize", 0, 0, "T216"},
        {"SBbackup", 0, 0, "T217"},
        {"Form1", 0, 0, ""},
        {"TabSheet1", 0, 0, ""},
        {"TabSheet2", 0, 0, ""},
        {"TabSheet3", 0, 0, ""},
        {"TabSheet5", 0, 0, ""},
        {"ButtonPanel1", 0, 0, ""},
        {"LBL_butt1", 0, 0, ""},
        {"LBL_butt2", 0, 0, ""},
        {"LBL_butt3", 0, 0, ""},
        {"TabSheet4", 0, 0, std::nullopt}, // the About page
        {"IP", 0, 0, std::nullopt},        // a control of the configuration page
        {"FormatUsbStick", 0, 0, std::nullopt},
        {"", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        qb::HelpContext context{c.images, c.inflash, "usb stick"};
        EXPECT_EQ(qb::HelpLineFor(c.control, context, T), c.expected) << c.control;
    }
}

TEST(HelpLine, TextsAreLookedUpAtEachMove) {
    QString word = "old";
    // Holds word by reference, so the assignment below changes what the same lookup returns. A
    // HelpLineFor that stored its first result would still give "old" at the second call.
    auto lookup = [&](int) { return word; };
    EXPECT_EQ(qb::HelpLineFor("SB_Flash", {}, lookup), "old");
    word = "new";
    EXPECT_EQ(qb::HelpLineFor("SB_Flash", {}, lookup), "new");
}

TEST(Links, OnlyWebAndMailAddressesAreOpened) {
    struct Case {
        const char* address;
        // In the mail rows a subject and a body pass, while a repeated subject, other query keys
        // and a second recipient do not. Escapes count by what they decode to and where:
        // a@b%2Cother@c hides a comma between two recipients and is refused, but
        // subject=x%26attach=y is one subject whose value holds an ampersand, so it passes.
        bool openable;
    } cases[] = {
        {"https://quillbarrow.example/", true},
        {"http://www.tessaline.example/ricevitori/dreambox/quillbarrow/index.shtml", true},
        {"mailto:info@tessaline.example", true},
        {" https://quillbarrow.example/ ", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"mailto:", false},
        {"ftp://example.org/x", false},
        {"quillbarrow.example", false},
        {"mailto:info@tessaline.example?subject=Quillbarrow", true},
        {"mailto:info@tessaline.example?subject=Hi&body=Hello%20there", true},
        {"mailto:a@b?attach=/etc/passwd", false},
        {"mailto:a@b?subject=x&attach=/etc/passwd", false},
        {"mailto:a@b?Attachment=%2Fetc%2Fpasswd", false},
        {"mailto:a@b?cc=other@c", false},
        {"mailto:a@b?bcc=other@c", false},
        {"mailto:a@b,other@c", false},
        {"mailto:a@b%2Cother@c", false},
        {"mailto:a@b?subject=x&subject=y", false},
        {"mailto:a@b#frag", false},
        {"mailto:?to=a@b", false},
        {"mailto:a@b?to=other@c", false},
        {"mailto:a@b?subject=x%26attach=y", true},
        {"mailto://a@b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::IsOpenableAddress(c.address), c.openable) << c.address;
}

TEST(Links, AddressesAreBuiltFromTheSettings) {
    qb::PublisherLinks links;
    links.webServer = "host.example";
    links.contact = "me@host.example";
    // The two web paths differ in upper and lower case (Ricevitori/DreamBox here,
    // ricevitori/dreambox below). URL paths are case-sensitive, so neither may be adapted to the
    // other.
    EXPECT_EQ(links.versionFileUrl(),
              "http://host.example/Ricevitori/DreamBox/Software/Quillbarrow/QBversion");
    EXPECT_EQ(links.homePageUrl(), "http://host.example/ricevitori/dreambox/quillbarrow/index.shtml");
    EXPECT_EQ(links.mailUrl(), "mailto:me@host.example");
}

TEST(UpdateCheck, VersionTextOfTheBody) {
    struct Case {
        QByteArray body;
        // White space around the text is dropped first; what is left must be one line starting
        // with v and at least one character more. An error page, two lines, or a lone "v" give the
        // empty string, which stands for no version.
        QString version;
    } cases[] = {
        {"v2.0", "v2.0"},
        {"v2.0\r\n", "v2.0"},
        {"  v2.1\n", "v2.1"},
        {"v3", "v3"},
        {"v2.1b", "v2.1b"},
        {"", ""},
        {"\n", ""},
        {"<html>404</html>", ""},
        {"v2.0\nv2.1", ""},
        {"2.0", ""},
        {"v", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::VersionTextOf(c.body), c.version) << c.body.toStdString();
}
